// How fast the decoder reads a long log, against the fastest anything can walk its lines.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "beacon_text.h"
#include "zantik/beacon_decoder.h"

namespace {

// About 10 MB: an evening of passes logged by a CW decoder. Built once, shared by the benchmarks.
const std::string& LongBeaconLog() {
  static const std::string text = zantik::bench::MakeBeaconTextOfSize(10u << 20);
  return text;
}

void BM_DecodeBeaconText(benchmark::State& state) {
  const std::string& text = LongBeaconLog();
  std::size_t records = 0;
  for (auto _ : state) {
    const zantik::DecodeResult result = zantik::DecodeBeaconText(text);
    records = result.records.size();
    benchmark::DoNotOptimize(result.records.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_DecodeBeaconText)->Unit(benchmark::kMillisecond);

// Counts the lines with memchr and nothing else: no decoder can go faster than this.
void BM_LineScanFloor(benchmark::State& state) {
  const std::string& text = LongBeaconLog();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* pos = text.data();
    const char* const end = pos + text.size();
    while (const void* hit = std::memchr(pos, '\n', static_cast<std::size_t>(end - pos))) {
      ++lines;
      pos = static_cast<const char*>(hit) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_LineScanFloor)->Unit(benchmark::kMillisecond);

}  // namespace
