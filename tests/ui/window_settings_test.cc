// What the window remembers between runs (window.ini in the configuration folder): kept by one
// window, found by the next; defaults when there is nothing; each damaged value its default, the
// others kept; forgotten on request.

#include "window_settings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <memory>

#include "beacon_frames.h"
#include "channel_chart.h"
#include "history_window.h"
#include "listen_window.h"
#include "main_window.h"
#include "temporary_home.h"

using zantik::ui::ChartXAxis;
using zantik::ui::FolderChoices;
using zantik::ui::HistoryChoices;
using zantik::ui::LayoutChoices;
using zantik::ui::ListenChoices;
using zantik::ui::ListenWindow;
using zantik::ui::MainWindow;
using zantik::ui::WindowSettings;
using namespace zantik::ui::testing;

namespace {

// Every value read from the file, one "key=value" row each, so that a comparison names the one
// that differs.
QStringList Described(const WindowSettings& settings) {
  const LayoutChoices layout = settings.layout();
  const ListenChoices listen = settings.listen();
  const HistoryChoices history = settings.history();
  const FolderChoices folders = settings.folders();
  return {
      QStringLiteral("geometry=%1").arg(layout.geometry.isEmpty() ? "none" : "some"),
      QStringLiteral("chartChannel=%1").arg(layout.chart_channel),
      QStringLiteral("chartXAxis=%1").arg(static_cast<int>(layout.chart_x_axis)),
      QStringLiteral("source=") + listen.source,
      QStringLiteral("address=") + listen.address,
      QStringLiteral("port=%1").arg(listen.port),
      QStringLiteral("rate=%1").arg(listen.rate),
      QStringLiteral("tone=%1").arg(listen.tone_hz ? QString::number(*listen.tone_hz) : "search"),
      QStringLiteral("historyChannel=%1").arg(history.channel),
      QStringLiteral("historyExport=") + history.export_folder,
      QStringLiteral("open=") + folders.open,
      QStringLiteral("exportCsv=") + folders.export_csv,
      QStringLiteral("follow=") + folders.follow,
      QStringLiteral("recent=") + settings.recentFiles().join(QLatin1Char('|')),
  };
}

// A file of good values, every one other than its default.
const char kGoodFile[] =
    "[MainWindow]\n"
    "chartChannel=0\n"
    "chartXAxis=Received\n"
    "[Listen]\n"
    "source=USB Audio Device\n"
    "address=0.0.0.0\n"
    "port=7400\n"
    "rate=96000\n"
    "tone=1234.5\n"
    "[History]\n"
    "channel=3\n"
    "exportFolder=/srv/csv\n"
    "[Folders]\n"
    "open=/srv/logs\n"
    "exportCsv=/srv/out\n"
    "follow=/srv/live\n"
    "[RecentFiles]\n"
    "files=/srv/logs/b.txt, /srv/logs/a.txt\n";

quint16 FreePort() {
  QUdpSocket probe;
  probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.localPort();
}

}  // namespace

class WindowSettingsTest : public QObject {
  Q_OBJECT

  // Made first: window.ini of every window of the run goes there.
  TemporaryHome home_;

 private slots:
  void initTestCase() { QLocale::setDefault(QLocale::c()); }
  // Every test starts as the first run did.
  void init() { QFile::remove(WindowSettings::DefaultPath()); }

  void keptInTheConfigurationFolder() {
    QCOMPARE(WindowSettings::DefaultPath(),
             home_.configHome() + QStringLiteral("/zantik/window.ini"));
  }

  // The operator sets things up, quits, starts again: the window comes back as it was left, with
  // an empty box.
  void secondRunFindsWhatTheFirstLeft() {
    QTemporaryDir dir;
    QStringList logs;
    for (const char* name : {"first.txt", "second.txt"}) {
      QFile file(dir.filePath(QLatin1String(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(PassText(3).toUtf8());
      logs << file.fileName();
    }
    const quint16 port = FreePort();
    QSize size;
    {
      MainWindow first;
      first.show();
      QVERIFY(QTest::qWaitForWindowExposed(&first));
      first.resize(first.size() + QSize(200, 120));
      QTRY_VERIFY(first.width() > 700);
      size = first.size();
      QVERIFY(first.loadFile(logs[0], nullptr));
      QVERIFY(first.loadFile(logs[1], nullptr));
      QTest::mouseClick(first.findChild<QRadioButton*>(QStringLiteral("Option1(0)")),
                        Qt::LeftButton);
      QTest::mouseClick(first.findChild<QRadioButton*>(QStringLiteral("ChartXReceived")),
                        Qt::LeftButton);
      zantik::ui::HistoryWindow* history = first.showHistory();
      history->setChannel(3);
      history->resize(700, 500);
      QTRY_COMPARE(history->size(), QSize(700, 500));

      ListenWindow* listen = ListenWindow::ShowInstance(&first);
      listen->findChild<QLineEdit*>(QStringLiteral("AddressBox"))
          ->setText(QStringLiteral("0.0.0.0"));
      listen->findChild<QSpinBox*>(QStringLiteral("PortBox"))->setValue(port);
      listen->findChild<QComboBox*>(QStringLiteral("RateBox"))->setCurrentText("96000");
      first.station()->setTone(1234.5);
      listen->startOrStop();
      QVERIFY(first.isListening());
      // Kept as listening starts, before the window closes: a crash now loses none of it.
      QCOMPARE(WindowSettings().listen().port, int(port));
      QCOMPARE(WindowSettings().listen().address, QStringLiteral("0.0.0.0"));
      QVERIFY(first.close());
    }
    // File > Open starts where the last file was opened.
    QCOMPARE(WindowSettings().folders().open, QFileInfo(logs[1]).absolutePath());

    MainWindow second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.size(), size);
    QVERIFY(second.findChild<QPlainTextEdit*>(QStringLiteral("Text8"))->toPlainText().isEmpty());
    auto* chart = second.findChild<zantik::ui::ChannelChart*>(QStringLiteral("Frame1"));
    QCOMPARE(chart->xAxis(), ChartXAxis::kReceived);
    QCOMPARE(chart->title(), QStringLiteral("Bus Voltage [V]"));
    // A text opened now is charted on that channel, as every change of the text charts it.
    QVERIFY(second.loadFile(logs[0], nullptr));
    QCOMPARE(chart->title(), QStringLiteral("Bus Voltage [V]"));
    QCOMPARE(second.showHistory()->channel(), 3);
    QCOMPARE(second.historyWindow()->size(), QSize(700, 500));
    QVERIFY(second.station()->setToneHz() == std::optional<double>(1234.5));
    ListenWindow* listen = ListenWindow::ShowInstance(&second);
    QCOMPARE(listen->findChild<QComboBox*>(QStringLiteral("SourceBox"))->currentText(), "UDP");
    QCOMPARE(listen->findChild<QLineEdit*>(QStringLiteral("AddressBox"))->text(), "0.0.0.0");
    QCOMPARE(listen->findChild<QSpinBox*>(QStringLiteral("PortBox"))->value(), int(port));
    QCOMPARE(listen->findChild<QComboBox*>(QStringLiteral("RateBox"))->currentText(), "96000");
    // Newest first, each once: first.txt was opened again just now.
    QCOMPARE(second.recentFiles(), QStringList({logs[0], logs[1]}));
    auto* recent = second.findChild<QMenu*>(QStringLiteral("MenuFileOpenRecent"));
    QVERIFY(recent->isEnabled());
    QCOMPARE(recent->actions().front()->text(), QStringLiteral("&1 ") + logs[0]);
    QCOMPARE(recent->actions().back()->text(), QStringLiteral("&Clear Recent Files"));
  }

  // The first run, or the file gone: the defaults, and nothing written by merely starting.
  void noFileGivesTheFirstStart() {
    {
      MainWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QCOMPARE(window.clientArea()->size(), QSize(664, 582));
      const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
      QVERIFY((window.geometry().center() - screen.center()).manhattanLength() <= 2);
      auto* chart = window.findChild<zantik::ui::ChannelChart*>(QStringLiteral("Frame1"));
      QCOMPARE(chart->xAxis(), ChartXAxis::kRecord);
      QVERIFY(chart->title().isEmpty());
      QVERIFY(window.recentFiles().isEmpty());
      QVERIFY(!window.findChild<QMenu*>(QStringLiteral("MenuFileOpenRecent"))->isEnabled());
      QVERIFY(!window.station()->setToneHz());
      QCOMPARE(ListenWindow::ShowInstance(&window)->choices().port, 7355);
    }
    QVERIFY(!QFile::exists(WindowSettings::DefaultPath()));
    QCOMPARE(Described(WindowSettings()),
             Described(WindowSettings(QStringLiteral("/nonexistent"))));
  }

  // A damaged value is its default; every other value is kept; the file stays as it was until
  // the window saves.
  void eachDamagedValueIsItsDefault_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("fallsBackTo");  // the row of Described()
    QTest::newRow("port out of range") << "Listen/port"
                                       << "99999"
                                       << "port=7355";
    QTest::newRow("port zero") << "Listen/port"
                               << "0"
                               << "port=7355";
    QTest::newRow("port as text") << "Listen/port"
                                  << "seven"
                                  << "port=7355";
    QTest::newRow("port a fraction") << "Listen/port"
                                     << "7400.5"
                                     << "port=7355";
    QTest::newRow("rate too low") << "Listen/rate"
                                  << "100"
                                  << "rate=48000";
    QTest::newRow("address none") << "Listen/address"
                                  << "localhost!"
                                  << "address=127.0.0.1";
    QTest::newRow("tone outside the band") << "Listen/tone"
                                           << "5000"
                                           << "tone=search";
    QTest::newRow("tone not a number") << "Listen/tone"
                                       << "nan"
                                       << "tone=search";
    QTest::newRow("source empty") << "Listen/source"
                                  << ""
                                  << "source=UDP";
    QTest::newRow("channel past the last") << "MainWindow/chartChannel"
                                           << "15"
                                           << "chartChannel=6";
    QTest::newRow("channel negative") << "MainWindow/chartChannel"
                                      << "-1"
                                      << "chartChannel=6";
    QTest::newRow("axis unknown") << "MainWindow/chartXAxis"
                                  << "Sideways"
                                  << "chartXAxis=0";
    QTest::newRow("history channel") << "History/channel"
                                     << "99"
                                     << "historyChannel=6";
    QTest::newRow("folder relative") << "Folders/open"
                                     << "logs"
                                     << "open=";
    QTest::newRow("recent files relative") << "RecentFiles/files"
                                           << "a.txt, b.txt"
                                           << "recent=";
  }
  void eachDamagedValueIsItsDefault() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, fallsBackTo);
    const QString path = WindowSettings::DefaultPath();
    const WindowSettings settings;
    WriteFile(path, kGoodFile);
    QStringList expected = Described(settings);
    const QString name = fallsBackTo.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
    for (QString& row : expected) {
      if (row.startsWith(name)) row = fallsBackTo;
    }
    // The good file with the one line changed.
    QByteArray text(kGoodFile);
    const QByteArray field = key.section(QLatin1Char('/'), 1).toUtf8();
    const qsizetype at = text.indexOf('\n' + field + '=');
    QVERIFY(at >= 0);
    text = text.left(at + 1) + field + '=' + value.toUtf8() + text.mid(text.indexOf('\n', at + 1));
    WriteFile(path, text);
    QCOMPARE(Described(settings), expected);

    // A window started on it shows the defaults without a word, and writes nothing yet.
    { MainWindow window; }
    QCOMPARE(ReadFile(path), text);
  }

  // Not settings at all (a binary file, a half-written one): every value its default; the
  // window still starts, and what it saves replaces the file.
  void fileOfNoUseGivesDefaults() {
    const QString path = WindowSettings::DefaultPath();
    QDir().mkpath(QFileInfo(path).path());
    const char bytes[] = "\x00\xff[MainWindow\ngeometry=@ByteArray(\x01\x02)\nport=\"\n=\n[[";
    const QByteArray garbage(bytes, sizeof bytes - 1);
    WriteFile(path, garbage);
    QCOMPARE(Described(WindowSettings()),
             Described(WindowSettings(QStringLiteral("/nonexistent"))));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.clientArea()->size(), QSize(664, 582));
    QCOMPARE(ReadFile(path), garbage);
    QTest::mouseClick(window.findChild<QRadioButton*>(QStringLiteral("ChartXReceived")),
                      Qt::LeftButton);
    QVERIFY(window.close());
    QCOMPARE(WindowSettings().layout().chart_x_axis, ChartXAxis::kReceived);
  }

  // A place left on a screen that is gone: the window opens where it opens at first.
  void placeOffEveryScreenIsNotTaken() {
    QSize first;
    {
      MainWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      first = window.size();
      window.move(-5000, 4000);
      QTRY_COMPARE(window.pos(), QPoint(-5000, 4000));
      QVERIFY(window.close());
    }
    MainWindow window;
    QCOMPARE(window.size(), first);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred, as at first; not pushed to the nearest edge.
    QVERIFY((window.geometry().center() - screen.center()).manhattanLength() <= 2);
  }

  // File > Open Recent: a file gone since is said when chosen, and taken off the list; Clear
  // empties it.
  void recentFileGoneIsSaidAndDropped() {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.txt"));
    const QString gone = dir.filePath(QStringLiteral("gone.txt"));
    WriteFile(kept, PassText(2).toUtf8());
    WriteFile(gone, PassText(2).toUtf8());
    MainWindow window;
    QVERIFY(window.loadFile(kept, nullptr));
    QVERIFY(window.loadFile(gone, nullptr));
    for (int i = 0; i < WindowSettings::kRecentFiles + 2; ++i) {
      WindowSettings().addRecentFile(dir.filePath(QStringLiteral("log%1.txt").arg(i)));
    }
    QCOMPARE(WindowSettings().recentFiles().size(), WindowSettings::kRecentFiles);
    QCOMPARE(WindowSettings().recentFiles().front(), dir.filePath(QStringLiteral("log11.txt")));
    WindowSettings().clearRecentFiles();
    QVERIFY(window.loadFile(kept, nullptr));
    QVERIFY(window.loadFile(gone, nullptr));
    QVERIFY(QFile::remove(gone));

    QString error;
    QVERIFY(!window.openRecentFile(gone, &error));
    QVERIFY2(error.contains(gone) && error.contains(QStringLiteral("no longer there")),
             qPrintable(error));
    QCOMPARE(window.recentFiles(), QStringList{kept});
    QCOMPARE(WindowSettings().recentFiles(), QStringList{kept});
    QVERIFY(window.openRecentFile(kept, &error));
    QCOMPARE(window.records().size(), std::size_t(2));

    window.findChild<QAction*>(QStringLiteral("MenuFileRecentClear"))->trigger();
    QVERIFY(window.recentFiles().isEmpty());
    QVERIFY(WindowSettings().recentFiles().isEmpty());
    QVERIFY(!window.findChild<QMenu*>(QStringLiteral("MenuFileOpenRecent"))->isEnabled());
  }

  // View > Reset Window Layout and Settings: the window as at the first start, the file gone;
  // the text stays.
  void resetGivesTheFirstStart() {
    WriteFile(WindowSettings::DefaultPath(), kGoodFile);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize first = window.size();
    window.resize(first + QSize(150, 90));
    QTRY_VERIFY(window.size() != first);
    window.findChild<QPlainTextEdit*>(QStringLiteral("Text8"))->setPlainText(PassText(3));
    auto* chart = window.findChild<zantik::ui::ChannelChart*>(QStringLiteral("Frame1"));
    QCOMPARE(chart->title(), QStringLiteral("Bus Voltage [V]"));
    QCOMPARE(chart->xAxis(), ChartXAxis::kReceived);
    QCOMPARE(window.showHistory()->channel(), 3);
    ListenWindow* listen = ListenWindow::ShowInstance(&window);
    QCOMPARE(listen->choices().port, 7400);

    window.resetWindowSettings();
    QVERIFY(!QFile::exists(WindowSettings::DefaultPath()));
    QTRY_COMPARE(window.size(), first);
    QCOMPARE(chart->xAxis(), ChartXAxis::kRecord);
    QCOMPARE(chart->title(), QStringLiteral("TX1 Temp [C]"));
    QCOMPARE(window.records().size(), std::size_t(3));
    QCOMPARE(window.historyWindow()->channel(), zantik::kTx1TempChannel);
    QVERIFY(window.recentFiles().isEmpty());
    QVERIFY(!window.station()->setToneHz());
    const ListenChoices shown = listen->choices();
    QCOMPARE(shown.port, 7355);
    QCOMPARE(shown.address, QStringLiteral("127.0.0.1"));
    QCOMPARE(shown.rate, 48000);

    // What the window saves after it are the defaults again.
    QVERIFY(window.close());
    QStringList expected = Described(WindowSettings(QStringLiteral("/nonexistent")));
    expected.front() = QStringLiteral("geometry=some");
    QCOMPARE(Described(WindowSettings()), expected);
  }

 private:
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.flush();
    // Qt keeps a settings file read until its size or time changes: a file of the same size
    // written within the same tick must be seen as new.
    static int written = 0;
    file.setFileTime(QDateTime::currentDateTime().addSecs(++written),
                     QFileDevice::FileModificationTime);
  }
  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
