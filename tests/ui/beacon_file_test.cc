// Reading a CW decoder's log from disk: what is read as text, and what is refused and why.

#include "beacon_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using zantik::ui::kMaxBeaconFileBytes;
using zantik::ui::LoadBeaconFile;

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
  }
  void readsText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = Write("log.txt", bytes);
    const auto file = LoadBeaconFile(path);
    QVERIFY2(file.ok, qPrintable(file.error));
    QCOMPARE(file.text, text);
  }

  void refuses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.txt"
                             << "does not exist";
    QTest::newRow("binary") << "capture.wav"
                            << "not a text file";
    QTest::newRow("too large") << "huge.txt"
                               << "larger than 64 MiB";
    QTest::newRow("folder") << "logs"
                            << "folder";
  }
  void refuses() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    if (name == QLatin1String("capture.wav")) {
      Write(name, QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    } else if (name == QLatin1String("huge.txt")) {
      // A sparse file: only its size matters.
      QFile huge(dir_.filePath(name));
      QVERIFY(huge.open(QIODevice::WriteOnly));
      QVERIFY(huge.resize(kMaxBeaconFileBytes + 1));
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

  void exactlyTheLimitIsRead() {
    QFile file(dir_.filePath("limit.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(kMaxBeaconFileBytes, 'e')) == kMaxBeaconFileBytes);
    file.close();
    const auto loaded = LoadBeaconFile(file.fileName());
    QVERIFY2(loaded.ok, qPrintable(loaded.error));
    QCOMPARE(loaded.text.size(), kMaxBeaconFileBytes);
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
