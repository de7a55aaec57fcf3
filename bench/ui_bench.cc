// How much the window adds to a paste: the toolkit's own cost of taking a long log into a text
// box, against our whole change handling for that text (decode, record view, chart).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QString>
#include <cstdint>
#include <map>
#include <utility>

#include "beacon_text.h"
#include "main_window.h"

namespace {

// The benchmarks share one executable with the decoder's, whose main() knows nothing of Qt.
void EnsureApplication() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "zantik-bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

// Two different passes of the same length, so that a paste really replaces every record.
const QString& PassText(std::size_t frames, std::uint32_t seed = 1) {
  static std::map<std::pair<std::size_t, std::uint32_t>, QString> texts;
  QString& text = texts[{frames, seed}];
  if (text.isEmpty()) text = QString::fromStdString(zantik::bench::MakeBeaconText(frames, seed));
  return text;
}

void BM_QtSetPlainText(benchmark::State& state) {
  EnsureApplication();
  const QString& text = PassText(static_cast<std::size_t>(state.range(0)));
  QPlainTextEdit edit;
  edit.resize(649, 89);  // the input box's size
  edit.show();
  for (auto _ : state) {
    edit.setPlainText(text);
    benchmark::DoNotOptimize(edit.document()->blockCount());
  }
  state.counters["lines"] = edit.document()->blockCount();
}
BENCHMARK(BM_QtSetPlainText)->Arg(10000)->Unit(benchmark::kMillisecond);

// The text is put into the box with the box's signals held back, so that only our handling is
// timed; each iteration gets the other pass, so every record and every chart point changes.
void BM_RefreshAfterPaste(benchmark::State& state) {
  EnsureApplication();
  const auto frames = static_cast<std::size_t>(state.range(0));
  zantik::ui::MainWindow window;
  window.show();
  auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
  std::uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    seed = 3 - seed;
    {
      const QSignalBlocker quiet(input);
      input->setPlainText(PassText(frames, seed));
    }
    state.ResumeTiming();
    window.refreshFromInput();
    benchmark::DoNotOptimize(window.records().data());
  }
  state.counters["records"] = static_cast<double>(window.records().size());
}
BENCHMARK(BM_RefreshAfterPaste)->Arg(10000)->Unit(benchmark::kMillisecond);

// A keystroke on a line that is not a frame: the text is decoded again, but the records and the
// chart stay the same.
void BM_RefreshAfterKeystroke(benchmark::State& state) {
  EnsureApplication();
  zantik::ui::MainWindow window;
  window.show();
  auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
  input->setPlainText(PassText(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    window.refreshFromInput();
    benchmark::DoNotOptimize(window.records().data());
  }
}
BENCHMARK(BM_RefreshAfterKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

// What a keystroke costs the operator in all: the change handling, then drawing the whole window
// (input box, record view and the chart of 10,000 points) as the screen would.
void BM_KeystrokeAndRedraw(benchmark::State& state) {
  EnsureApplication();
  zantik::ui::MainWindow window;
  window.show();
  auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
  input->setPlainText(PassText(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    window.refreshFromInput();
    benchmark::DoNotOptimize(window.grab());
  }
}
BENCHMARK(BM_KeystrokeAndRedraw)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
