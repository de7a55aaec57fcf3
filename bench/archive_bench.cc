// The telemetry archive: what storing a frame costs when frames come in batches (a recording, a
// log, a busy pass), and how fast the history chart of a year of passes loads. The goals: well
// under a millisecond a frame, and well under a second for the year.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "beacon_text.h"
#include "zantik/archive/archive.h"
#include "zantik/archive/history.h"
#include "zantik/beacon_decoder.h"

namespace {

namespace fs = std::filesystem;
using zantik::archive::Archive;
using zantik::archive::Frame;

constexpr double kFirstPass = 1797157231.0;  // 2026-12-13T10:20:31Z

// A folder of the benchmark's own, removed when the program ends.
const fs::path& BenchFolder() {
  static const struct Folder {
    Folder()
        : path(fs::temp_directory_path() / ("zantik_archive_bench_" + std::to_string(::getpid()))) {
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
  } folder;
  return folder.path;
}

// A frame as heard live: the decoder's record of a real-looking line, every field varying.
Frame LiveFrame(std::size_t n, double received) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string line = zantik::bench::KeyedFrameText();
  line[zantik::bench::KeyedDigitAt(0, 2)] = kDigits[n % 16];
  line[zantik::bench::KeyedDigitAt(1, 2)] = kDigits[(n / 16) % 16];
  line[zantik::bench::KeyedDigitAt(zantik::kSatelliteTimeChannel, 1)] = kDigits[(n / 256) % 16];
  const zantik::DecodeResult decoded = zantik::DecodeBeaconText(line);
  Frame frame;
  frame.text = line;
  frame.record = decoded.records.at(0);
  frame.record.line = n + 1;
  frame.record.received = received;
  frame.record.received_clock = zantik::ReceivedClock::kUtc;
  frame.source = {zantik::archive::SourceKind::kUdp, "127.0.0.1:7355"};
  frame.station = "DL1ABC";
  return frame;
}

// Stores batches of `state.range(0)` frames, each its own transaction, into an archive that grows.
void BM_ArchiveStoreFrame(benchmark::State& state) {
  const auto batch_size = static_cast<std::size_t>(state.range(0));
  const fs::path path = BenchFolder() / ("store_" + std::to_string(batch_size) + ".sqlite");
  fs::remove(path);
  Archive archive(path);
  std::vector<Frame> batch;
  std::size_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (std::size_t i = 0; i < batch_size; ++i, ++stored) {
      batch.push_back(LiveFrame(stored, kFirstPass + 6.0 * static_cast<double>(stored)));
    }
    state.ResumeTiming();
    const zantik::archive::StoreResult result = archive.Store(batch);
    if (!result.ok() || result.added != batch_size) state.SkipWithError(result.error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArchiveStoreFrame)
    ->Arg(1)
    ->Arg(64)
    ->Arg(512)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A year of a station's passes: six a day, each of about 91 frames 6 s apart, 200,000 frames.
const fs::path& YearArchive() {
  static const fs::path path = [] {
    const fs::path year = BenchFolder() / "year.sqlite";
    Archive archive(year);
    constexpr std::size_t kFrames = 200000;
    constexpr std::size_t kPasses = 365 * 6;
    std::vector<Frame> batch;
    std::size_t n = 0;
    for (std::size_t pass = 0; pass < kPasses; ++pass) {
      const std::size_t frames = kFrames / kPasses + (pass < kFrames % kPasses ? 1 : 0);
      const double start = kFirstPass + static_cast<double>(pass) * 4.0 * 3600.0;
      for (std::size_t i = 0; i < frames; ++i, ++n) {
        batch.push_back(LiveFrame(n, start + 6.0 * static_cast<double>(i)));
      }
      if (batch.size() >= 4096) {
        archive.Store(batch);
        batch.clear();
      }
    }
    archive.Store(batch);
    return year;
  }();
  return path;
}

// What the history window does to open: list the passes, then load a channel over all of them.
void BM_ArchiveYearChart(benchmark::State& state) {
  const fs::path& path = YearArchive();
  std::size_t points_loaded = 0;
  std::size_t passes_found = 0;
  for (auto _ : state) {
    Archive archive(path);
    std::vector<zantik::archive::Pass> passes;
    std::vector<zantik::archive::ChartPoint> points;
    std::string error;
    if (!zantik::archive::ListPasses(archive, {}, &passes, &error) ||
        !zantik::archive::LoadChannel(archive, passes, zantik::kTx1TempChannel, &points, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    passes_found = passes.size();
    points_loaded = points.size();
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["passes"] = static_cast<double>(passes_found);
  state.counters["frames"] = static_cast<double>(points_loaded);
}
BENCHMARK(BM_ArchiveYearChart)->Unit(benchmark::kMillisecond);

// The passes alone: the list the history window shows first.
void BM_ArchiveYearPasses(benchmark::State& state) {
  const fs::path& path = YearArchive();
  Archive archive(path);
  std::vector<zantik::archive::Pass> passes;
  std::string error;
  for (auto _ : state) {
    if (!zantik::archive::ListPasses(archive, {}, &passes, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(passes.data());
  }
  state.counters["passes"] = static_cast<double>(passes.size());
}
BENCHMARK(BM_ArchiveYearPasses)->Unit(benchmark::kMillisecond);

}  // namespace
