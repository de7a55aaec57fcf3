// The History window on a year of a station's passes (six a day, 200,000 frames): from the
// window made to its list and its chart of every pass drawn, the archive read on the window's
// thread as the operator gets it; and the chart alone, given the points. The goal: well under a
// second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "beacon_text.h"
#include "chart_view.h"
#include "history_chart.h"
#include "history_window.h"
#include "zantik/archive/archive.h"
#include "zantik/beacon_decoder.h"
#include "zantik/channel_table.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFirstPass = 1797157231.0;  // 2026-12-13T10:20:31Z
constexpr std::size_t kFrames = 200000;
constexpr std::size_t kPasses = 365 * 6;

QApplication* Application() {
  // The benchmarks share one executable with the decoder's, whose main() knows nothing of Qt.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "zantik-bench";
  static char* argv[] = {name, nullptr};
  return new QApplication(argc, argv);
}

// When frame n of the year was heard: pass after pass four hours apart, frames 6 s apart.
template <typename Fn>
void ForEachFrameOfTheYear(Fn fn) {
  std::size_t n = 0;
  for (std::size_t pass = 0; pass < kPasses; ++pass) {
    const std::size_t frames = kFrames / kPasses + (pass < kFrames % kPasses ? 1 : 0);
    const double start = kFirstPass + static_cast<double>(pass) * 4.0 * 3600.0;
    for (std::size_t i = 0; i < frames; ++i, ++n) fn(n, pass, start + 6.0 * static_cast<double>(i));
  }
}

// The year in an archive of the benchmark's own, removed when the program ends.
const fs::path& YearArchive() {
  static const struct Year {
    Year()
        : folder(fs::temp_directory_path() /
                 ("zantik_history_bench_" + std::to_string(::getpid()))) {
      fs::remove_all(folder);
      fs::create_directories(folder);
      path = folder / "telemetry.sqlite";
      zantik::archive::Archive archive(path);
      static const char kDigits[] = "0123456789ABCDEF";
      std::vector<zantik::archive::Frame> batch;
      ForEachFrameOfTheYear([&](std::size_t n, std::size_t, double utc) {
        std::string line = zantik::bench::KeyedFrameText();
        line[zantik::bench::KeyedDigitAt(0, 2)] = kDigits[n % 16];
        line[zantik::bench::KeyedDigitAt(1, 2)] = kDigits[(n / 16) % 16];
        line[zantik::bench::KeyedDigitAt(zantik::kTx1TempChannel, 1)] = kDigits[(n / 256) % 16];
        zantik::archive::Frame frame;
        frame.text = line;
        frame.record = zantik::DecodeBeaconText(line).records.at(0);
        frame.record.line = n + 1;
        frame.record.received = utc;
        frame.record.received_clock = zantik::ReceivedClock::kUtc;
        frame.source = {zantik::archive::SourceKind::kUdp, "127.0.0.1:7355"};
        frame.station = "DL1ABC";
        batch.push_back(std::move(frame));
        if (batch.size() == 4096) {
          archive.Store(batch);
          batch.clear();
        }
      });
      archive.Store(batch);
    }
    ~Year() { fs::remove_all(folder); }
    fs::path folder;
    fs::path path;
  } year;
  return year.path;
}

// The window made, shown, its passes listed and TX1 Temp of all of them drawn.
void BM_HistoryWindowYear(benchmark::State& state) {
  Application();
  const fs::path& path = YearArchive();
  std::size_t points = 0;
  for (auto _ : state) {
    zantik::ui::HistoryWindow window(path);
    window.resize(860, 640);
    window.show();
    QEventLoop loop;
    QObject::connect(&window, &zantik::ui::HistoryWindow::loaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const QPixmap drawn = window.chart()->view()->grab();
    benchmark::DoNotOptimize(drawn.cacheKey());
    points = window.chart()->pointCount();
  }
  state.counters["frames"] = static_cast<double>(points);
}
BENCHMARK(BM_HistoryWindowYear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The chart alone: a year of points given and drawn.
void BM_HistoryChartYear(benchmark::State& state) {
  Application();
  std::vector<zantik::archive::ChartPoint> points;
  std::vector<zantik::archive::Pass> passes(kPasses);
  std::vector<int> numbers;
  ForEachFrameOfTheYear([&](std::size_t n, std::size_t pass, double utc) {
    points.push_back({utc, 20.0 + static_cast<double>(n % 97) / 10.0,
                      static_cast<std::uint32_t>(pass), n % 1000 == 0});
    passes[pass].end = utc;
    if (passes[pass].frames++ == 0) passes[pass].start = utc;
  });
  for (std::size_t i = 0; i < kPasses; ++i) numbers.push_back(static_cast<int>(i) + 1);
  zantik::ui::HistoryChart chart;
  chart.resize(840, 360);
  chart.show();
  for (auto _ : state) {
    chart.setPoints(zantik::kTx1TempChannel, points, passes, numbers);
    const QPixmap drawn = chart.view()->grab();
    benchmark::DoNotOptimize(drawn.cacheKey());
  }
  state.counters["frames"] = static_cast<double>(points.size());
}
BENCHMARK(BM_HistoryChartYear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
