// File > History... on a small archive built here: the passes listed, the chart of the passes
// chosen (gaps between passes, doubtful values marked), zoom and hover as the operator uses
// them, Export CSV of what is chosen, and an archive that cannot be read.

#include "history_window.h"

#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "beacon_frames.h"
#include "chart_view.h"
#include "history_chart.h"
#include "temporary_home.h"
#include "zantik/archive/archive.h"
#include "zantik/beacon_decoder.h"
#include "zantik/channel_table.h"
#include "zantik/record_export.h"

using zantik::archive::Archive;
using zantik::archive::Frame;
using zantik::archive::SourceKind;
using zantik::ui::HistoryChart;
using zantik::ui::HistoryWindow;
using namespace zantik::ui::testing;

namespace {

constexpr double kPassStart = 1797157231.0;  // 2026-12-13T10:20:31Z
constexpr int kTimeout = 20000;

// A frame of `fields` heard over UDP at `utc` by DL1ABC; `suspect` writes its TX1 field as
// "T0D", a copy error.
Frame Heard(const NormalFields& fields, double utc, bool suspect = false) {
  QString line = NormalFrame(fields);
  if (suspect) line.replace(29 - 1, 3, QStringLiteral("t0d"));
  const std::string text = line.toStdString();
  const zantik::DecodeResult decoded = zantik::DecodeBeaconText(text);
  if (decoded.records.size() != 1) qFatal("the frame does not decode");
  Frame frame;
  frame.text = text;
  frame.record = decoded.records.front();
  frame.record.received = utc;
  frame.record.received_clock = zantik::ReceivedClock::kUtc;
  frame.source = {SourceKind::kUdp, "127.0.0.1:7355"};
  frame.station = "DL1ABC";
  return frame;
}

// Pass 1: three frames a minute apart, the second with its TX1 field in doubt; pass 2 an hour
// later, two frames; pass 3 a day later, one frame. And a frame without a time, in no pass.
std::vector<Frame> Passes() {
  std::vector<Frame> frames;
  for (int i = 1; i <= 3; ++i) {
    frames.push_back(Heard(PassFields(i), kPassStart + 60.0 * (i - 1), i == 2));
  }
  for (int i = 4; i <= 5; ++i) frames.push_back(Heard(PassFields(i), kPassStart + 3600.0 + i));
  frames.push_back(Heard(PassFields(6), kPassStart + 86400.0));
  Frame untimed = Heard(PassFields(7), 0);
  untimed.record.received.reset();
  untimed.source = {SourceKind::kText, ""};
  frames.push_back(untimed);
  return frames;
}

}  // namespace

class HistoryWindowTest : public QObject {
  Q_OBJECT

  TemporaryHome home_;
  QString archive_path_;
  std::unique_ptr<HistoryWindow> window_;

  void Open(const QString& path) {
    window_ = std::make_unique<HistoryWindow>(QFile::encodeName(path).toStdString());
    window_->resize(900, 640);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->loading(), kTimeout);
    QCoreApplication::processEvents();  // the chart lays out its plot area when it gets to it
  }

  void ChooseAndWait(const std::vector<int>& passes) {
    window_->choosePasses(passes);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->loading(), kTimeout);
    QCoreApplication::processEvents();
  }

 private slots:
  void initTestCase() {
    archive_path_ = home_.dataHome() + QStringLiteral("/history/telemetry.sqlite");
    Archive archive(QFile::encodeName(archive_path_).toStdString());
    const zantik::archive::StoreResult stored = archive.Store(Passes());
    QVERIFY2(stored.ok(), stored.error.c_str());
  }

  void init() { Open(archive_path_); }
  void cleanup() { window_.reset(); }

  // Each pass a row: start (UTC), length, frames, source, station; all chosen at first.
  void passesAreListed() {
    QTableWidget* table = window_->passTable();
    QCOMPARE(table->rowCount(), 3);
    const QStringList first = {table->item(0, 0)->text(), table->item(0, 1)->text(),
                               table->item(0, 2)->text(), table->item(0, 3)->text(),
                               table->item(0, 4)->text()};
    QCOMPARE(first, (QStringList{"2026-12-13 10:20:31", "2 min 0 s", "3", "udp:127.0.0.1:7355",
                                 "DL1ABC"}));
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("2"));
    QCOMPARE(table->item(2, 0)->text(), QStringLiteral("2026-12-14 10:20:31"));
    QCOMPARE(table->item(2, 1)->text(), QStringLiteral("0 s"));
    QCOMPARE(window_->chosenPasses(), (std::vector<int>{0, 1, 2}));
    QVERIFY2(window_->statusText().startsWith(QStringLiteral("3 passes, 6 frames; 3 passes chosen: "
                                                             "6 values of TX1 Temp [C]")),
             qPrintable(window_->statusText()));
  }

  // One line per pass (the time between passes is a gap), every point a value heard at its
  // time, the doubtful one marked; the axis gives dates across days.
  void chartShowsTheChosenPassesApart() {
    HistoryChart* chart = window_->chart();
    QCOMPARE(window_->channel(), zantik::kTx1TempChannel);
    const std::vector<QList<QPointF>> lines = chart->lines();
    QCOMPARE(lines.size(), std::size_t(3));
    // The doubtful one as read: "t0d" by its leading digits, none, so 0, a temperature far off.
    const std::vector<Frame> frames = Passes();
    const auto tx1 = [&frames](int i) {
      return frames[static_cast<std::size_t>(i - 1)].record.value[zantik::kTx1TempChannel];
    };
    QCOMPARE(lines[0],
             (QList<QPointF>{
                 {kPassStart, tx1(1)}, {kPassStart + 60.0, tx1(2)}, {kPassStart + 120.0, tx1(3)}}));
    QVERIFY(std::abs(tx1(2) - tx1(1)) > 50.0);
    QCOMPARE(lines[1].size(), 2);
    QCOMPARE(lines[2], (QList<QPointF>{{kPassStart + 86400.0, tx1(6)}}));
    QCOMPARE(chart->suspectPoints().size(), 1);
    QCOMPARE(chart->suspectPoints().front().x(), kPassStart + 60.0);
    QVERIFY2(chart->xLabels().contains(QStringLiteral("12-14 00:00")),
             qPrintable(chart->xLabels().join(QLatin1Char('|'))));

    // The last two passes, then another channel: nothing of the first pass is charted.
    ChooseAndWait({1, 2});
    QCOMPARE(chart->lines().size(), std::size_t(2));
    QVERIFY(chart->suspectPoints().isEmpty());
    window_->findChild<QComboBox*>(QStringLiteral("HistoryChannel"))->setCurrentIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->loading(), kTimeout);
    QCOMPARE(chart->channel(), 0);
    const QByteArray bus = NormalFrame(PassFields(6)).toUtf8();
    const double busVoltage =
        zantik::DecodeBeaconText(std::string_view(bus.constData(), std::size_t(bus.size())))
            .records.at(0)
            .value[0];
    QCOMPARE(chart->lines().back().front().y(), busVoltage);
  }

  // A drag zooms into the first pass, the hover names the value, its pass and its time, and a
  // double-click or Escape shows everything again.
  void zoomAndHoverAsTheOperatorDoes() {
    HistoryChart* chart = window_->chart();
    QWidget* viewport = chart->view()->viewport();
    // Around the first pass, its doubtful value (read as 0, a temperature far off) included.
    QCOMPARE(chart->suspectPoints().size(), 1);
    const std::vector<QList<QPointF>> lines = chart->lines();
    const double doubtfulValue = chart->suspectPoints().front().y();
    double low = doubtfulValue;
    double high = doubtfulValue;
    for (const QPointF& point : lines.front()) {
      low = std::min(low, point.y());
      high = std::max(high, point.y());
    }
    // Half an hour either side: a few dozen pixels of a chart that spans a day.
    const QPoint from = chart->viewPositionOf({kPassStart - 1800.0, high + 1.0});
    const QPoint to = chart->viewPositionOf({kPassStart + 1800.0, low - 1.0});
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, (from + to) / 2);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QVERIFY(chart->zoomed());
    const auto [shownFrom, shownTo] = chart->xRange();
    QVERIFY2(shownFrom > kPassStart - 2400.0 && shownTo < kPassStart + 2400.0,
             qPrintable(
                 QStringLiteral("%1 .. %2").arg(shownFrom - kPassStart).arg(shownTo - kPassStart)));
    QCOMPARE(chart->lines().size(), std::size_t(1));

    const QPoint doubtful = chart->viewPositionOf({kPassStart + 60.0, doubtfulValue});
    QTest::mouseMove(viewport, doubtful + QPoint(2, 1));
    QTRY_VERIFY(!chart->hoverText().isEmpty());
    const QString hover = chart->hoverText();
    QVERIFY2(hover.contains(QStringLiteral("doubtful")), qPrintable(hover));
    QVERIFY2(hover.contains(QStringLiteral("at 2026-12-13 10:21:31.0 UTC")), qPrintable(hover));
    QVERIFY2(hover.contains(QStringLiteral("Pass 1, from 2026-12-13 10:20:31.0 UTC")),
             qPrintable(hover));

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, doubtful);
    QVERIFY(!chart->zoomed());
    chart->zoomTo(QRectF(chart->chart()->plotArea().center(), QSizeF(40, 40)));
    QVERIFY(chart->zoomed());
    // Escape in the chart's view, which a click gave the focus.
    QTest::keyClick(chart->view(), Qt::Key_Escape);
    QVERIFY(!chart->zoomed());
  }

  // The frames of the passes chosen, as zantik-decode --history writes them.
  void exportWritesTheChosenPasses() {
    ChooseAndWait({0, 2});
    const QString path = home_.dataHome() + QStringLiteral("/chosen.csv");
    QSignalSpy exported(window_.get(), &HistoryWindow::exported);
    window_->exportCsv(path);
    QVERIFY(exported.wait(kTimeout));
    QCOMPARE(exported.front().front().toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    QCOMPARE(rows.size(), 1 + 4 + 1);  // header, four frames, the end of the last line
    std::string header;
    zantik::AppendHeader(zantik::ExportFormat::kCsv, &header);
    QCOMPARE(rows[0] + '\n', QByteArray::fromStdString(header));
    QVERIFY2(rows[1].startsWith("1,udp:127.0.0.1:7355,1,G3,"), rows[1].constData());
    QVERIFY2(rows[2].contains(",TX1 Temp,2026-12-13T10:21:31.0Z"), rows[2].constData());
    QVERIFY2(rows[4].endsWith(",2026-12-14T10:20:31.0Z"), rows[4].constData());
    QVERIFY2(window_->statusText().contains(QStringLiteral("4 frames exported to")),
             qPrintable(window_->statusText()));
  }

  // What the operator chose is found by the next run's window, through window.ini: the channel,
  // the passes (by their start, once they are read again) and the export folder. A remembered
  // pass that is gone leaves all of them chosen, as at first.
  void choicesAreRememberedAcrossRuns() {
    const zantik::ui::WindowSettings settings(home_.configHome() + QStringLiteral("/history.ini"));
    window_->setChannel(0);
    ChooseAndWait({0, 2});
    settings.saveHistory(window_->choices());

    window_ = std::make_unique<HistoryWindow>(QFile::encodeName(archive_path_).toStdString());
    window_->showChoices(settings.history());
    window_->show();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->loading(), kTimeout);
    QCOMPARE(window_->channel(), 0);
    QCOMPARE(window_->chosenPasses(), (std::vector<int>{0, 2}));
    QCOMPARE(window_->chart()->lines().size(), std::size_t(2));

    zantik::ui::HistoryChoices gone = settings.history();
    gone.pass_starts = {12345.0};
    window_ = std::make_unique<HistoryWindow>(QFile::encodeName(archive_path_).toStdString());
    window_->showChoices(gone);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->loading(), kTimeout);
    QCOMPARE(window_->chosenPasses(), (std::vector<int>{0, 1, 2}));
    // All chosen is remembered as all: new passes will be chosen too.
    QVERIFY(window_->choices().pass_starts.empty());
  }

  // A file that is no archive: said under the chart, nothing listed, nothing changed.
  void unreadableArchiveIsSaid() {
    const QString path = home_.dataHome() + QStringLiteral("/not-an-archive.sqlite");
    QFile other(path);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(4096, 'x'));
    other.close();
    Open(path);
    QCOMPARE(window_->passTable()->rowCount(), 0);
    QVERIFY2(window_->statusText().startsWith(QStringLiteral("Cannot read the archive ") + path),
             qPrintable(window_->statusText()));
    QFile check(path);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray(4096, 'x'));
  }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
