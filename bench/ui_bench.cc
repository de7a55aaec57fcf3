// How much the window adds to a paste and to a keystroke in a long log: the toolkit's own cost of
// taking the text into a bare text box, the same box with the line marks (frame headers, near
// misses), and the whole window (marks, decode, record view, chart, status line).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QString>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <cstdint>
#include <map>
#include <utility>

#include "beacon_highlighter.h"
#include "beacon_text.h"
#include "large_text_view.h"
#include "main_window.h"
#include "zantik/beacon_decoder.h"
#include "zantik/live/receiver.h"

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

// A block of `document` holding a frame the decoder reads, about halfway down: where the
// keystroke benchmarks type.
QTextBlock FrameBlock(QTextDocument* document) {
  const QByteArray text = document->toPlainText().toUtf8();
  const zantik::DecodeResult decoded =
      zantik::DecodeBeaconText(std::string_view(text.constData(), std::size_t(text.size())));
  const std::size_t line = decoded.records[decoded.records.size() / 2].line;
  return document->findBlockByNumber(static_cast<int>(line) - 1);
}

// One keystroke at the end of a frame line, taken back at the next: the frame turns into a near
// miss (one character too many) and back, so each one changes the line's marks and the records.
class FrameLineTyping {
 public:
  explicit FrameLineTyping(QPlainTextEdit* box)
      : FrameLineTyping(box, FrameBlock(box->document())) {}
  FrameLineTyping(QPlainTextEdit* /*box*/, const QTextBlock& block) : cursor_(block) {
    cursor_.movePosition(QTextCursor::EndOfBlock);
  }
  void Keystroke() {
    if (typed_) {
      cursor_.deletePreviousChar();
    } else {
      cursor_.insertText(QStringLiteral("0"));
    }
    typed_ = !typed_;
  }

 private:
  QTextCursor cursor_;
  bool typed_ = false;
};

// The main window as the operator has it, with its input box at hand.
// What the process holds in memory now, in bytes.
double ResidentBytes() {
  QFile status(QStringLiteral("/proc/self/statm"));
  if (!status.open(QIODevice::ReadOnly)) return 0.0;
  const QList<QByteArray> fields = status.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * 4096.0 : 0.0;
}

struct ShownWindow {
  explicit ShownWindow(const QString& text = {})
      : input(window.findChild<QPlainTextEdit*>(QStringLiteral("Text8"))) {
    window.show();
    if (!text.isEmpty()) input->setPlainText(text);
  }
  zantik::ui::MainWindow window;
  QPlainTextEdit* input;
};

// Pastes the log into a bare box of the input box's size, with or without the line marks.
void PasteIntoBareBox(benchmark::State& state, bool marked) {
  EnsureApplication();
  const QString& text = PassText(static_cast<std::size_t>(state.range(0)));
  QPlainTextEdit edit;
  edit.resize(649, 89);  // the input box's size
  if (marked) new zantik::ui::BeaconHighlighter(&edit);
  edit.show();
  for (auto _ : state) {
    edit.setPlainText(text);
    benchmark::DoNotOptimize(edit.document()->blockCount());
  }
  state.counters["lines"] = edit.document()->blockCount();
}

// The toolkit alone.
void BM_QtSetPlainText(benchmark::State& state) { PasteIntoBareBox(state, false); }
BENCHMARK(BM_QtSetPlainText)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same box with the line marks: every line is decoded and marked as it comes in. The
// difference to BM_QtSetPlainText is what marking a long log costs.
void BM_HighlightAfterPaste(benchmark::State& state) { PasteIntoBareBox(state, true); }
BENCHMARK(BM_HighlightAfterPaste)->Arg(10000)->Unit(benchmark::kMillisecond);

// A keystroke in a long log in a bare box, and in the same box with the marks: only the line
// typed in is marked again, so the two should hardly differ.
void BM_QtKeystroke(benchmark::State& state) {
  EnsureApplication();
  QPlainTextEdit edit;
  edit.resize(649, 89);
  if (state.range(1) != 0) new zantik::ui::BeaconHighlighter(&edit);
  edit.show();
  edit.setPlainText(PassText(static_cast<std::size_t>(state.range(0))));
  FrameLineTyping typing(&edit);
  for (auto _ : state) typing.Keystroke();
}
BENCHMARK(BM_QtKeystroke)->Args({10000, 0})->Unit(benchmark::kMicrosecond);
void BM_HighlightAfterKeystroke(benchmark::State& state) { BM_QtKeystroke(state); }
BENCHMARK(BM_HighlightAfterKeystroke)->Args({10000, 1})->Unit(benchmark::kMicrosecond);

// The window's change handling for a pasted log already in the box: decode, record view,
// chart, status line. The text goes in (with its line marks) before the clock runs. Each
// iteration has the other pass, so every record and every chart point changes. Set against
// BM_QtSetPlainText: what we add to the toolkit's own cost of a paste.
void BM_RefreshAfterPaste(benchmark::State& state) {
  EnsureApplication();
  const auto frames = static_cast<std::size_t>(state.range(0));
  ShownWindow shown;
  zantik::ui::MainWindow& window = shown.window;
  QPlainTextEdit* input = shown.input;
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

// The whole paste into the window as the operator waits for it: the toolkit takes the text in,
// every line is marked, then the change handling runs.
void BM_PasteIntoWindow(benchmark::State& state) {
  EnsureApplication();
  const auto frames = static_cast<std::size_t>(state.range(0));
  ShownWindow shown;
  zantik::ui::MainWindow& window = shown.window;
  QPlainTextEdit* input = shown.input;
  std::uint32_t seed = 1;
  for (auto _ : state) {
    seed = 3 - seed;
    input->setPlainText(PassText(frames, seed));
    benchmark::DoNotOptimize(window.records().data());
  }
  state.counters["records"] = static_cast<double>(window.records().size());
}
BENCHMARK(BM_PasteIntoWindow)->Arg(10000)->Unit(benchmark::kMillisecond);

// The change handling alone after a keystroke on a line that is not a frame: the text is decoded
// again, but the records and the chart stay the same.
void BM_RefreshAfterKeystroke(benchmark::State& state) {
  EnsureApplication();
  ShownWindow shown(PassText(static_cast<std::size_t>(state.range(0))));
  zantik::ui::MainWindow& window = shown.window;
  for (auto _ : state) {
    window.refreshFromInput();
    benchmark::DoNotOptimize(window.records().data());
  }
}
BENCHMARK(BM_RefreshAfterKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

// A keystroke in the window's box that breaks a frame or mends it again: the toolkit's edit, the
// marks of that line, and the change handling with one record fewer or more.
void BM_TypingInWindow(benchmark::State& state) {
  EnsureApplication();
  ShownWindow shown(PassText(static_cast<std::size_t>(state.range(0))));
  zantik::ui::MainWindow& window = shown.window;
  FrameLineTyping typing(shown.input);
  for (auto _ : state) {
    typing.Keystroke();
    benchmark::DoNotOptimize(window.records().data());
  }
}
BENCHMARK(BM_TypingInWindow)->Arg(10000)->Unit(benchmark::kMillisecond);

// What a keystroke costs the operator in all: the change handling, then drawing the whole window
// (input box with its marks, record view and the chart of 10,000 points) as the screen would.
void BM_KeystrokeAndRedraw(benchmark::State& state) {
  EnsureApplication();
  ShownWindow shown(PassText(static_cast<std::size_t>(state.range(0))));
  zantik::ui::MainWindow& window = shown.window;
  for (auto _ : state) {
    window.refreshFromInput();
    benchmark::DoNotOptimize(window.grab());
  }
}
BENCHMARK(BM_KeystrokeAndRedraw)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A file of one long line without spaces (a CW decoder's garbage, or a binary dump read as
// text) put into the window and drawn: the text box must not take seconds to lay it out.
void BM_LongLineIntoWindow(benchmark::State& state) {
  EnsureApplication();
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("garbage.txt")));
  if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the file");
  file.write(QByteArray(static_cast<qsizetype>(state.range(0)), 'E'));
  file.close();
  ShownWindow shown;
  QString error;
  for (auto _ : state) {
    if (!shown.window.loadFile(file.fileName(), &error)) state.SkipWithError("cannot open it");
    benchmark::DoNotOptimize(shown.window.grab());
    shown.input->setPlainText(QString());
  }
}
BENCHMARK(BM_LongLineIntoWindow)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(3 << 20)
    ->Unit(benchmark::kMillisecond);

// A season's log opened from disk (File > Open) as the operator waits for it: read and converted
// on the worker thread under the progress dialog, shown in the large text view with its marks,
// decoded, charted, and the window drawn once. The window is cleared before the clock runs.
// rss_per_file_byte: what the process holds afterwards, beyond what it held before the first
// opening, per byte of the file.
void BM_OpenLargeLog(benchmark::State& state) {
  EnsureApplication();
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("season.log")));
  const std::string text =
      zantik::bench::MakeBeaconTextOfSize(static_cast<std::size_t>(state.range(0)));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != qint64(text.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  file.close();
  ShownWindow shown;
  auto* clear = shown.window.findChild<QPushButton*>(QStringLiteral("Command2"));
  QString error;
  const double before = ResidentBytes();
  for (auto _ : state) {
    state.PauseTiming();
    clear->click();
    state.ResumeTiming();
    if (!shown.window.loadFile(file.fileName(), &error)) state.SkipWithError("cannot open it");
    while (shown.window.records().empty()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    benchmark::DoNotOptimize(shown.window.grab());
  }
  state.counters["lines"] = static_cast<double>(shown.window.largeTextView()->lineCount());
  state.counters["rss_per_file_byte"] = (ResidentBytes() - before) / double(text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_OpenLargeLog)
    ->Arg(16 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A keystroke at the end of such a line, and the window drawn again.
void BM_LongLineKeystroke(benchmark::State& state) {
  EnsureApplication();
  ShownWindow shown;
  shown.input->setLineWrapMode(QPlainTextEdit::NoWrap);  // as the window has it for such a line
  shown.input->setPlainText(QString(static_cast<qsizetype>(state.range(0)), QLatin1Char('E')));
  FrameLineTyping typing(shown.input, shown.input->document()->firstBlock());
  for (auto _ : state) {
    typing.Keystroke();
    benchmark::DoNotOptimize(shown.window.grab());
  }
}
BENCHMARK(BM_LongLineKeystroke)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A line heard while listening, appended to a box that already holds a long log (a day of
// listening): the box's edit, its marks, the records, the record view, the chart and the status
// line, as the station hands the line on. It should cost about what one line costs, however
// much the box holds.
void BM_AppendHeardLine(benchmark::State& state) {
  EnsureApplication();
  ShownWindow shown(PassText(static_cast<std::size_t>(state.range(0))));
  zantik::ui::MainWindow& window = shown.window;
  // Read once, as the station's receiver reads it on its own thread: the window's part is
  // what is measured.
  zantik::live::LineCollector collector;
  {
    zantik::live::Receiver receiver(zantik::live::Road::kLiveText, 0, nullptr, {},
                                    std::vector<zantik::live::ReceiverSink*>{&collector});
    receiver.EndOfFirstRead();
    receiver.Text(zantik::bench::KeyedFrameText() + "\n");
  }
  const QList<zantik::live::ReceivedLine> heard = {collector.Take().front()};
  for (auto _ : state) {
    window.appendHeardLines(heard);
    benchmark::DoNotOptimize(window.records().data());
  }
  state.counters["records"] = static_cast<double>(window.records().size());
}
BENCHMARK(BM_AppendHeardLine)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
