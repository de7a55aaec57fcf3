// The texts of the value boxes: numbers with the regional decimal separator, status codes,
// satellite time.

#include "value_text.h"

#include <QLocale>
#include <QTest>

#include "zantik/channel_table.h"

using zantik::ui::DecimalSeparator;
using zantik::ui::UptimeText;
using zantik::ui::ValueText;

// QTest runs each slot once per row of its matching _data table, fetching the row's columns by
// name.
class ValueTextTest : public QObject {
  Q_OBJECT

 private slots:
  void numbers_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    // Two decimals, rounded; one decimal for the satellite time.
    QTest::newRow("bus voltage") << "C" << 0 << 3.126220703125 << "3.13";
    QTest::newRow("rounds half away") << "C" << 13 << 0.1356 << "0.14";
    QTest::newRow("negative") << "C" << 11 << -0.1356 << "-0.14";
    QTest::newRow("zero") << "C" << 12 << 0.0 << "0.00";
    QTest::newRow("time") << "C" << 8 << 10718.7 << "10718.7";
    // A value that rounds to zero is shown as zero, without a sign.
    QTest::newRow("tiny negative") << "C" << 2 << -0.001 << "0.00";
    // -0.0 carries a sign bit yet equals zero, so the text must still drop the minus and show
    // "0.00".
    QTest::newRow("negative zero") << "C" << 9 << -0.0 << "0.00";
    // -0.04 rounds to zero at channel 8's one decimal, so the text is "0.0" with no sign.
    QTest::newRow("tiny negative time") << "C" << 8 << -0.04 << "0.0";
    // The locale's decimal separator, and never a group separator.
    QTest::newRow("comma locale") << "de_DE" << 0 << 3.126220703125 << "3,13";
    // en_US would group 10718.7 as "10,718.7"; the box keeps the plain digits.
    QTest::newRow("no grouping, time") << "en_US" << 8 << 10718.7 << "10718.7";
    QTest::newRow("no grouping, current") << "en_US" << 1 << 9997.55859375 << "9997.56";
    // de_DE gives a comma as the decimal separator, and 21474836,4 gets no dot grouping.
    QTest::newRow("no grouping, comma locale") << "de_DE" << 8 << 21474836.4 << "21474836,4";
  }
  void numbers() {
    QFETCH(QString, locale);
    QFETCH(int, channel);
    QFETCH(double, value);
    QFETCH(QString, expected);
    // The locale is built from the row's name, and "C" names the C locale.
    QCOMPARE(ValueText(channel, value, QLocale(locale)), expected);
  }

  // Whatever the regional settings, only the decimal separator is theirs: digits stay 0-9, the
  // minus sign an ASCII "-", and no grouping or direction mark gets into a box.
  void onlyTheDecimalSeparatorIsRegional_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("separator");
    QTest::newRow("de_DE") << "de_DE"
                           << ",";
    QTest::newRow("sv_SE (U+2212 minus)") << "sv_SE"
                                          << ",";
    QTest::newRow("fr_FR (narrow no-break space groups)") << "fr_FR"
                                                          << ",";
    QTest::newRow("en_US") << "en_US"
                           << ".";
    // Arabic-Indic locales expect U+066B as the separator. Their own digits, minus and marks must
    // still stay out, as the loop below checks.
    QTest::newRow("ar_EG (Arabic-Indic digits, marks)") << "ar_EG" << QStringLiteral("\u066B");
    QTest::newRow("fa_IR (Persian digits)") << "fa_IR" << QStringLiteral("\u066B");
    QTest::newRow("C") << "C"
                       << ".";
  }
  void onlyTheDecimalSeparatorIsRegional() {
    QFETCH(QString, locale);
    QFETCH(QString, separator);
    const QLocale regional(locale);
    // The separator is checked first, because every expected text in the loop is built from it.
    QCOMPARE(DecimalSeparator(regional), separator);
    struct Case {
      int channel;
      double value;
      const char* text;  // with "." where the separator goes
    };
    const Case cases[] = {
        {6, -2.17, "-2.17"},
        {11, -0.1356, "-0.14"},
        {2, -0.001, "0.00"},
        {8, 10718.7, "10718.7"},
        {8, -214748364.8, "-214748364.8"},
        {1, 9997.55859375, "9997.56"},
        {4, 1.5, "UNKNOWN (1.5)"},
        {5, -1.0, "UNKNOWN (-1)"},
    };
    for (const Case& c : cases) {
      // Only '.' is swapped. So "UNKNOWN (1.5)" also takes the regional separator, while the ASCII
      // minus and digits of the other cases stay as written.
      const QString expected = QString::fromLatin1(c.text).replace(QLatin1Char('.'), separator);
      QCOMPARE(ValueText(c.channel, c.value, regional), expected);
    }
  }

  void statusTexts_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("shunt 0") << 4 << 0.0 << "SHUNT1 OFF - SHUNT2 OFF";
    QTest::newRow("shunt 2") << 4 << 2.0 << "SHUNT1 ON - SHUNT2 OFF";
    QTest::newRow("shunt 3") << 4 << 3.0 << "SHUNT1 ON - SHUNT2 ON";
    // Only mission codes 0, 3, 6 and 7 have texts here. Code 8 below is unknown.
    QTest::newRow("mission 0") << 5 << 0.0 << "CAM1 OFF - CAM3 OFF - ADC OFF";
    QTest::newRow("mission 3") << 5 << 3.0 << "CAM1 OFF - CAM3 OFF - ADC ON";
    QTest::newRow("mission 6") << 5 << 6.0 << "CAM1 ON - CAM3 ON - ADC OFF";
    QTest::newRow("mission 7") << 5 << 7.0 << "CAM1 ON - CAM3 ON - ADC ON";
    // Codes without a text say so, with the code, instead of repeating an older text.
    QTest::newRow("shunt 5") << 4 << 5.0 << "UNKNOWN (5)";
    QTest::newRow("shunt 15") << 4 << 15.0 << "UNKNOWN (15)";
    QTest::newRow("mission 8") << 5 << 8.0 << "UNKNOWN (8)";
    QTest::newRow("negative code") << 5 << -1.0 << "UNKNOWN (-1)";
    // A code must be a whole number: 1.5 is shown as unknown, with its value.
    QTest::newRow("fraction") << 4 << 1.5 << "UNKNOWN (1.5)";
  }
  void statusTexts() {
    QFETCH(int, channel);
    QFETCH(double, value);
    QFETCH(QString, expected);
    // Status texts are checked in the C locale, so a fractional code prints with '.'.
    QCOMPARE(ValueText(channel, value, QLocale::c()), expected);
  }

  void uptime_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    // 10718.7 rounds to 10719 s, which is 2 h (7200 s), then 58 min (3480 s), then 39 s.
    QTest::newRow("worked example") << 10718.7 << "0d 02:58:39";
    // Halves round to even: 12.5 goes down to 12, and 13.5 below goes up to 14.
    QTest::newRow("tie to even down") << 12.5 << "0d 00:00:12";
    QTest::newRow("tie to even up") << 13.5 << "0d 00:00:14";
    // 90061 = 86400 + 3600 + 60 + 1, so one of each unit.
    QTest::newRow("a day") << 90061.0 << "1d 01:01:01";
    // Days are floored: -1 s is -1 day plus 86399 s, that is 23:59:59.
    QTest::newRow("negative") << -1.0 << "-1d 23:59:59";
    // 3e9 lies above 2^31 − 1 (2147483647), and the text is then empty.
    QTest::newRow("beyond 32 bits") << 3e9 << "";
  }
  void uptime() {
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(UptimeText(seconds), expected);
  }
};

QTEST_GUILESS_MAIN(ValueTextTest)
#include "value_text_test.moc"
