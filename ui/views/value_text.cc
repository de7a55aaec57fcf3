#include "value_text.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "zantik/channel_table.h"
#include "zantik/uptime.h"

namespace zantik::ui {
namespace {

// Puts the locale's separator into a number written with ".".
QString WithDecimalSeparator(QString text, const QLocale& locale) {
  const qsizetype point = text.indexOf(QLatin1Char('.'));
  if (point >= 0) text.replace(point, 1, DecimalSeparator(locale));
  return text;
}

}  // namespace

QString DecimalSeparator(const QLocale& locale) {
  QString separator = locale.decimalPoint();
  // Arabic locales mark the direction of numbers; in a box of plain digits a mark only gets in
  // the way of copying the value out.
  separator.removeIf([](QChar c) { return c.category() == QChar::Other_Format; });
  return separator.isEmpty() ? QStringLiteral(".") : separator;
}

QString NumberText(double value, int decimals, const QLocale& locale) {
  // The C formatting gives digits 0-9, an ASCII minus and no grouping, whatever the regional
  // settings: the operator compares these numbers with the log, the CSV export and other
  // stations' reports, and grouping would turn 10718.7 into "10,718.7", two numbers in a small box.
  QString text = QString::number(value, 'f', decimals);
  // -0.001 would read "-0.00": a sign on a shown zero only makes the operator look twice.
  const bool shownZero = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
    return c >= QLatin1Char('1') && c <= QLatin1Char('9');
  });
  if (shownZero && text.startsWith(QLatin1Char('-'))) text.remove(0, 1);
  return WithDecimalSeparator(text, locale);
}

QString ValueText(int channel, double value, const QLocale& locale) {
  if (channel == kShuntInfoChannel || channel == kMissionSystemChannel) {
    if (const auto status = StatusText(channel, value)) {
      return QString::fromUtf8(status->data(), static_cast<qsizetype>(status->size()));
    }
    // Codes come from one hexadecimal digit, so they are whole numbers; show anything else as is.
    const QString code =
        value == std::trunc(value) && std::abs(value) < 1e15
            ? QString::number(static_cast<qint64>(value))
            : WithDecimalSeparator(QString::number(value, 'g', QLocale::FloatingPointShortest),
                                   locale);
    return QStringLiteral("UNKNOWN (%1)").arg(code);
  }
  if (channel == kSatelliteTimeChannel) return NumberText(value, 1, locale);
  return NumberText(value, 2, locale);
}

QString ReceivedText(double seconds, bool utc) {
  if (!utc) return QStringLiteral("%1 s into the recording").arg(NumberText(seconds, 1));
  // Tenths, as the time lines of a transcript give them.
  const qint64 tenths = std::llround(seconds * 10.0);
  const qint64 whole = tenths >= 0 ? tenths / 10 : -((-tenths + 9) / 10);
  const QDateTime time = QDateTime::fromSecsSinceEpoch(whole, QTimeZone::utc());
  return QStringLiteral("%1.%2 UTC")
      .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
      .arg(tenths - whole * 10);
}

QString UptimeText(double seconds) {
  const auto whole = UptimeSeconds(seconds);
  if (!whole) return QString();
  return QString::fromStdString(FormatUptime(*whole));
}

}  // namespace zantik::ui
