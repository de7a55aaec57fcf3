// File > Export CSV...: the same file as zantik-decode writes for the same text, written whole or
// not at all.

#include "csv_export.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "beacon_frames.h"
#include "main_window.h"
#include "temporary_home.h"

using zantik::ui::DefaultExportName;
using zantik::ui::MainWindow;
using zantik::ui::WithCsvSuffix;
using namespace zantik::ui::testing;

namespace {

// What `zantik-decode -` writes for this text on its standard input.
QByteArray DecodeOnCommandLine(const QByteArray& text) {
  QProcess decode;
  decode.start(QStringLiteral(ZANTIK_DECODE_PATH), {QStringLiteral("-")});
  if (!decode.waitForStarted()) qFatal("zantik-decode did not start");
  decode.write(text);
  decode.closeWriteChannel();
  if (!decode.waitForFinished(30000) || decode.exitCode() != 0) qFatal("zantik-decode failed");
  return decode.readAllStandardOutput();
}

// What `zantik-decode FILE...` writes, run in `folder`.
QByteArray DecodeFilesOnCommandLine(const QString& folder, const QStringList& files) {
  QProcess decode;
  decode.setWorkingDirectory(folder);
  decode.start(QStringLiteral(ZANTIK_DECODE_PATH), files);
  if (!decode.waitForFinished(30000) || decode.exitCode() != 0) qFatal("zantik-decode failed");
  return decode.readAllStandardOutput();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  return file.readAll();
}

}  // namespace

class CsvExportTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

 private slots:
  void initTestCase() { QLocale::setDefault(QLocale::c()); }

  void init() {
    window_ = new MainWindow;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    input_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    status_ = window_->findChild<QLineEdit*>(QStringLiteral("Text7"));
    QVERIFY(input_ && status_);
  }
  void cleanup() { delete window_; }

  // An opened file's rows name it, as zantik-decode's rows for that file do; several files
  // opened at once give each row the file it came from.
  void openedFilesAreTheSource() {
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QString& text) {
      QFile file(dir.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(text.toUtf8());
    };
    write(QStringLiteral("rx-2026-12-13.txt"), PassText(3) + QStringLiteral("\n"));
    write(QStringLiteral("rx-2026-12-14.txt"), PassText(2) + QStringLiteral("\n"));
    const QString csv = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    QVERIFY2(window_->loadFile(dir.filePath(QStringLiteral("rx-2026-12-13.txt")), &error),
             qPrintable(error));
    QVERIFY2(window_->exportCsv(csv, &error), qPrintable(error));
    QCOMPARE(ReadFile(csv), DecodeFilesOnCommandLine(dir.path(), {"rx-2026-12-13.txt"}));

    QVERIFY2(window_->loadFiles({dir.filePath(QStringLiteral("rx-2026-12-14.txt")),
                                 dir.filePath(QStringLiteral("rx-2026-12-13.txt"))},
                                &error),
             qPrintable(error));
    QVERIFY2(window_->exportCsv(csv, &error), qPrintable(error));
    // The lines differ (each file follows a line naming it); the records and sources do not.
    const QList<QByteArray> rows = ReadFile(csv).split('\n');
    const QList<QByteArray> expected =
        DecodeFilesOnCommandLine(dir.path(), {"rx-2026-12-13.txt", "rx-2026-12-14.txt"})
            .split('\n');
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
      const QList<QByteArray> cells = rows[i].split(',');
      const QList<QByteArray> want = expected[i].split(',');
      QCOMPARE(cells.mid(0, 2), want.mid(0, 2));  // record and source
      QCOMPARE(cells.mid(3), want.mid(3));        // the values
    }
  }

  void equalsTheCommandLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("records");
    NormalFields cold = PassFields(3);
    cold.batt1 = 0x123;
    cold.panelPlusY = 0x8000;
    QStringList pass = {QStringLiteral("CQ CQ DE QZ0ZZ K \u00B0"),
                        NormalFrame(),
                        QStringLiteral("QX0Z QXZANTIK G3 ") + NormalFrame(cold).mid(14).toUpper(),
                        NormalFrame().chopped(1),
                        CustomFrame(0xa01),
                        QStringLiteral("DE ") + CustomFrame(0x7ff),
                        NormalFrame() + CustomFrame(1),
                        CustomFrame(0x000),
                        NormalFrame().replace(17, 3, QStringLiteral("T0D")),
                        QStringLiteral("73")};
    QTest::newRow("pass with near misses, CR LF") << pass.join(QStringLiteral("\r\n")) << 5;
    // More than one block of rows on their way to the file.
    QTest::newRow("long log") << QStringList(5, PassText(90)).join(QLatin1Char('\n')) << 450;
    QTest::newRow("no frame") << QStringLiteral("CQ CQ DE QZ0ZZ K\n") + NormalFrame().chopped(2)
                              << 0;
  }
  void equalsTheCommandLine() {
    QFETCH(QString, text);
    QFETCH(int, records);
    QApplication::clipboard()->setText(text);
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(int(window_->records().size()), records);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pass.csv"));
    QString error;
    QVERIFY2(window_->exportCsv(path, &error), qPrintable(error));
    const QByteArray written = ReadFile(path);
    QCOMPARE(written, DecodeOnCommandLine(text.toUtf8()));
    QCOMPARE(written.count('\n'), records + 1);  // the column titles, then one row a record
    QCOMPARE(status_->text(), QDir::toNativeSeparators(path) + QStringLiteral(" exported"));
  }

  // A file that cannot be written: nothing is left behind, the reason names the file, and the
  // status line does not claim an export.
  void failsCleanly_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing folder") << QStringLiteral("no such folder/pass.csv");
    QTest::newRow("name of a folder") << QStringLiteral("taken.csv");
  }
  void failsCleanly() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.csv")));
    input_->setPlainText(PassText(3));
    const QString statusBefore = status_->text();
    const QString path = dir.filePath(name);

    QString error;
    QVERIFY(!window_->exportCsv(path, &error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("taken.csv")});
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken.csv"))).isDir());
    QCOMPARE(status_->text(), statusBefore);
  }

  // An export over an earlier one replaces it whole.
  void replacesAnEarlierExport() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pass.csv"));
    input_->setPlainText(PassText(40));
    QString error;
    QVERIFY2(window_->exportCsv(path, &error), qPrintable(error));
    input_->setPlainText(PassText(2));
    QVERIFY2(window_->exportCsv(path, &error), qPrintable(error));
    QCOMPARE(ReadFile(path), DecodeOnCommandLine(PassText(2).toUtf8()));
  }

  void fileNames() {
    QCOMPARE(DefaultExportName(QDate(2024, 3, 7)), QStringLiteral("zantik_07032024.csv"));
    QCOMPARE(WithCsvSuffix(QStringLiteral("/tmp/pass")), QStringLiteral("/tmp/pass.csv"));
    QCOMPARE(WithCsvSuffix(QStringLiteral("/tmp/pass.CSV")), QStringLiteral("/tmp/pass.CSV"));
    QCOMPARE(WithCsvSuffix(QStringLiteral("/tmp/pass.txt")), QStringLiteral("/tmp/pass.txt.csv"));
    QCOMPARE(WithCsvSuffix(QStringLiteral("/tmp/x.csv/pass")),
             QStringLiteral("/tmp/x.csv/pass.csv"));
  }

 private:
  MainWindow* window_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QLineEdit* status_ = nullptr;
};

QTEST_MAIN(CsvExportTest)
#include "csv_export_test.moc"
