// How fast the decoder reads a long log, against the fastest anything can walk its lines.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Counts what a stream decode finds, and nothing else.
class CountingSink : public zantik::DecodeSink {
 public:
  void OnRecord(const zantik::TelemetryRecord& /*record*/) override { ++records; }
  void OnDiagnostic(const zantik::Diagnostic& /*diagnostic*/) override { ++diagnostics; }
  std::size_t records = 0;
  std::size_t diagnostics = 0;
};

// Feeds `text` to a stream decoder in blocks of 64 KiB, as zantik-decode reads a file.
CountingSink StreamDecode(const std::string& text) {
  constexpr std::size_t kBlock = 64 * 1024;
  CountingSink sink;
  zantik::StreamDecoder decoder(&sink);
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    decoder.Feed(std::string_view(text).substr(at, kBlock));
  }
  decoder.Finish();
  return sink;
}

// The command line's road through the same log.
void BM_StreamDecoder(benchmark::State& state) {
  const std::string& text = LongBeaconLog();
  std::size_t records = 0;
  for (auto _ : state) records = StreamDecode(text).records;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_StreamDecoder)->Unit(benchmark::kMillisecond);

// 64 MiB without a line break (/dev/zero, a binary file): skipped as it comes, holding no more
// of the line than a few times kLongestLine bytes.
void BM_StreamDecoderWithoutLineBreaks(benchmark::State& state) {
  const std::string text(64u << 20, '\0');
  std::size_t notes = 0;
  for (auto _ : state) notes = StreamDecode(text).diagnostics;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_StreamDecoderWithoutLineBreaks)->Unit(benchmark::kMillisecond);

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
