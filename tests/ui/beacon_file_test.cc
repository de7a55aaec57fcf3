// Reading a CW decoder's log from disk: what is read as text, and what is refused and why.

#include "beacon_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <string_view>

#include "box_text.h"

using zantik::ui::BeaconTextReader;
using zantik::ui::BoxTextOf;
using zantik::ui::kMaxBoxCharacters;
using zantik::ui::LoadBeaconFile;
using zantik::ui::TextForm;

class BeaconFileTest : public QObject {
  Q_OBJECT

 private slots:
  void readsText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString frame = QStringLiteral("QX0Z QXZANTIK G7 A01");
    QTest::newRow("UTF-8 with CR LF") << QByteArray("73\r\nQX0Z QXZANTIK G7 A01\r\n")
                                      << QStringLiteral("73\r\n%1\r\n").arg(frame);
    QTest::newRow("UTF-8 byte-order mark") << QByteArray(
                                                  "\xEF\xBB\xBF"
                                                  "73 \xC2\xB0")
                                           << QStringLiteral("73 \u00B0");
    // A Windows CW decoder writes its log in the ANSI code page: read as Latin-1, not refused.
    QTest::newRow("Latin-1") << QByteArray("R 5NN \xB0 ") + frame.toLatin1()
                             << QStringLiteral("R 5NN \u00B0 ") + frame;
    QTest::newRow("UTF-16 little-endian") << QByteArray(
                                                 "\xFF\xFE"
                                                 "7\0"
                                                 "3\0",
                                                 6)
                                          << QStringLiteral("73");
    QTest::newRow("empty") << QByteArray() << QString();
    // As zantik-decode counts characters: a valid sequence is one, and so is every other byte.
    QTest::newRow("UTF-8 beside a stray byte")
        << QByteArray("\xC2\xB0 \xB0 \xE2\x82") << QStringLiteral("\u00B0 \u00B0 \u00E2\u0082");
    QTest::newRow("four-byte sequence")
        << QByteArray("\xF0\x9F\x93\xA1 73") << QStringLiteral("\U0001F4E1 73");
    // A crashed decoder's log: each NUL is one visible character where it stood.
    QTest::newRow("NUL bytes") << QByteArray("73\0 R\n\0\0", 8)
                               << QStringLiteral("73\u2400 R\n\u2400\u2400");
    QTest::newRow("UTF-16 NUL and lone surrogate") << QByteArray(
                                                          "\xFF\xFE"
                                                          "7\0\0\0\x00\xD8",
                                                          8)
                                                   << QStringLiteral("7\u2400\uFFFD");
    // Line ends of every kind: the large text view's form makes each a line, as the box does.
    QTest::newRow("lone CR, CR LF, CR at the end")
        << QByteArray("a\rb\r\n\rc\r") << QStringLiteral("a\rb\r\n\rc\r");
    QTest::newRow("paragraph separator, Latin-1 beside CR") << QByteArray(
                                                                   "a\xE2\x80\xA9"
                                                                   "b\xB0\r\n")
                                                            << QStringLiteral("a\u2029b\u00B0\r\n");
    QTest::newRow("UTF-16 CR LF") << QByteArray(
                                         "\xFF\xFE"
                                         "7\0\r\0\n\0"
                                         "3\0",
                                         10)
                                  << QStringLiteral("7\r\n3");
  }
  void readsText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = Write("log.txt", bytes);
    const auto file = LoadBeaconFile(path);
    QVERIFY2(file.ok, qPrintable(file.error));
    QCOMPARE(file.text, text);
    QCOMPARE(file.nulBytes, qint64(text.count(QChar(0x2400))));
    // Blocks may end anywhere, inside a UTF-8 sequence or a UTF-16 unit.
    BeaconTextReader reader;
    QString fed;
    for (const char byte : bytes) reader.Feed(std::string_view(&byte, 1), &fed);
    reader.Finish(&fed);
    QCOMPARE(fed, text);

    // As the large text view holds it: the box's text, read whole or a byte at a time.
    const std::string lines = BoxTextOf(text);
    const auto asLines = LoadBeaconFile(path, {}, kMaxBoxCharacters, TextForm::kLines);
    QVERIFY2(asLines.ok, qPrintable(asLines.error));
    QCOMPARE(asLines.lines, lines);
    QCOMPARE(asLines.nulBytes, file.nulBytes);
    BeaconTextReader lineReader;
    std::string fedLines;
    for (const char byte : bytes) lineReader.Feed(std::string_view(&byte, 1), &fedLines);
    lineReader.Finish(&fedLines);
    QCOMPARE(fedLines, lines);
  }

  void refuses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.txt"
                             << "does not exist";
    QTest::newRow("binary") << "capture.wav"
                            << "not a text file";
    QTest::newRow("picture") << "waterfall.png"
                             << "not a text file";
    QTest::newRow("more than the box holds") << "huge.txt"
                                             << "more than the text box can show";
    QTest::newRow("folder") << "logs"
                            << "folder";
  }
  void refuses() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    if (name == QLatin1String("capture.wav")) {
      Write(name, QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    } else if (name == QLatin1String("waterfall.png")) {
      Write(name, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    } else if (name == QLatin1String("huge.txt")) {
      // A sparse file: only its size matters, refused before a byte of it is read.
      QFile huge(dir_.filePath(name));
      QVERIFY(huge.open(QIODevice::WriteOnly));
      QVERIFY(huge.resize(2 * kMaxBoxCharacters + 2));
    } else if (name == QLatin1String("logs")) {
      QVERIFY(QDir(dir_.path()).mkpath(name));
    }
    const auto file = LoadBeaconFile(dir_.filePath(name));
    QVERIFY(!file.ok);
    QVERIFY(file.text.isEmpty());
    // The operator's message names the file and the reason.
    QVERIFY2(file.error.contains(name), qPrintable(file.error));
    QVERIFY2(file.error.contains(reason), qPrintable(file.error));
  }

  // A log larger than 64 MiB is read whole, as zantik-decode reads it.
  void largeLogIsRead() {
    const qint64 size = (qint64{64} << 20) + 1;
    QFile file(dir_.filePath("season.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(size, 'e')) == size);
    file.close();
    const auto loaded = LoadBeaconFile(file.fileName());
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    QCOMPARE(loaded.text.size(), size);
  }

  // The box holds so many characters: a text of exactly that many is read, one more refused.
  void textUpToWhatTheBoxHoldsIsRead() {
    const QString path = Write("pass.log", QByteArray("73 \xB0 de"));
    const auto atLimit = LoadBeaconFile(path, {}, 7);
    QVERIFY2(atLimit.ok, qPrintable(atLimit.error));
    QCOMPARE(atLimit.text, QStringLiteral("73 \u00B0 de"));
    const auto over = LoadBeaconFile(path, {}, 6);
    QVERIFY(!over.ok);
    QVERIFY(over.text.isEmpty());
    QVERIFY2(over.error.contains(QStringLiteral("pass.log")), qPrintable(over.error));
    QVERIFY2(over.error.contains(QStringLiteral("more than 6 characters")), qPrintable(over.error));
  }

  // The reader's caller may stop it after any block: nothing is given, and nothing is refused.
  void readingCanBeStopped() {
    const QString path = Write("pass.log", QByteArray(3 << 20, 'e'));
    qint64 lastRead = 0;
    const auto stopped = LoadBeaconFile(path, [&](qint64 read, qint64 size) {
      lastRead = read;
      return read < size / 2;
    });
    QVERIFY(!stopped.ok);
    QVERIFY(stopped.stopped);
    QVERIFY(stopped.text.isEmpty());
    QVERIFY(stopped.error.isEmpty());
    QVERIFY(lastRead > 0 && lastRead < 3 << 20);
  }

 private:
  QString Write(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
      qFatal("cannot write test file");
    }
    return file.fileName();
  }

  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(BeaconFileTest)
#include "beacon_file_test.moc"
