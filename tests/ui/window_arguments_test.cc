// zantik-decoder's command line: what it asks for, and the FILE it opens at start.

#include "window_arguments.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "beacon_frames.h"
#include "main_window.h"
#include "temporary_home.h"

using zantik::ui::MainWindow;
using zantik::ui::OpenFileArgument;
using zantik::ui::ParseWindowArguments;
using zantik::ui::WindowArguments;
using Action = zantik::ui::WindowArguments::Action;
using namespace zantik::ui::testing;

class WindowArgumentsTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

 private slots:
  void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7")); }

  void parses_data() {
    QTest::addColumn<QStringList>("arguments");  // after the program's name
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");  // a piece of it
    const int window = int(Action::kShowWindow);
    const int wrong = int(Action::kWrongUsage);
    const QStringList none;
    QTest::newRow("nothing") << QStringList{} << window << none << "";
    QTest::newRow("a file") << QStringList{"pass.txt"} << window << QStringList{"pass.txt"} << "";
    QTest::newRow("a file named like an option")
        << QStringList{"--", "-pass.txt"} << window << QStringList{"-pass.txt"} << "";
    QTest::newRow("help") << QStringList{"--help"} << int(Action::kPrintHelp) << none
                          << "Usage: zantik-decoder [OPTION]... [FILE]...";
    QTest::newRow("-h") << QStringList{"-h", "pass.txt"} << int(Action::kPrintHelp) << none
                        << "--version";
    QTest::newRow("version") << QStringList{"--version"} << int(Action::kPrintVersion) << none
                             << "zantik-decoder 9.8.7\n";
    QTest::newRow("two files") << QStringList{"b.txt", "a.txt"} << window
                               << QStringList{"b.txt", "a.txt"} << "";
    QTest::newRow("unknown option") << QStringList{"--format", "csv"} << wrong << none
                                    << "zantik-decoder: Unknown option 'format'.";
  }
  void parses() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    const WindowArguments parsed =
        ParseWindowArguments(QStringList{QStringLiteral("zantik-decoder")} + arguments);
    QCOMPARE(int(parsed.action), action);
    QCOMPARE(parsed.files, files);
    QVERIFY2(parsed.message.contains(message), qPrintable(parsed.message));
    // A wrong command line says how to use the program.
    if (parsed.action == Action::kWrongUsage) QVERIFY(parsed.message.contains("--help"));
  }

  // A readable FILE comes up in the box with its records; one that cannot be read leaves an empty
  // window and a reason that names it.
  void opensTheFileArgument() {
    QTemporaryDir dir;
    QFile log(dir.filePath("pass.txt"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(PassText(3).toUtf8());
    log.close();

    MainWindow filled;
    const WindowArguments readable =
        ParseWindowArguments({QStringLiteral("zantik-decoder"), log.fileName()});
    QCOMPARE(OpenFileArgument(&filled, readable), QString());
    QCOMPARE(filled.findChild<QPlainTextEdit*>("Text8")->toPlainText(), PassText(3));
    QCOMPARE(filled.records().size(), std::size_t(3));
    QCOMPARE(filled.findChild<QLineEdit*>("Text2")->text(), QStringLiteral("#1 / 3"));

    MainWindow empty;
    const WindowArguments missing =
        ParseWindowArguments({QStringLiteral("zantik-decoder"), dir.filePath("missing.txt")});
    const QString error = OpenFileArgument(&empty, missing);
    QVERIFY2(error.contains(QStringLiteral("missing.txt")) &&
                 error.contains(QStringLiteral("does not exist")),
             qPrintable(error));
    QVERIFY(empty.findChild<QPlainTextEdit*>("Text8")->toPlainText().isEmpty());
    QVERIFY(empty.records().empty());
    QVERIFY(empty.findChild<QLineEdit*>("Text7")->text().isEmpty());

    // No FILE: nothing to open, nothing to tell.
    MainWindow plain;
    QCOMPARE(OpenFileArgument(&plain, ParseWindowArguments({QStringLiteral("zantik-decoder")})),
             QString());
    QVERIFY(plain.records().empty());
  }
};

QTEST_MAIN(WindowArgumentsTest)
#include "window_arguments_test.moc"
