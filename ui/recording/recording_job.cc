#include "recording_job.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace zantik::ui {
namespace {

// Samples per block: half a second at 8 kHz, so Cancel is obeyed within a few milliseconds.
constexpr std::size_t kBlockSamples = 4096;

}  // namespace

RecordingJob::RecordingJob(std::unique_ptr<cw::AudioFileSource> source,
                           std::optional<double> toneHz)
    : source_(std::move(source)),
      tone_hz_(toneHz),
      waterfall_(std::make_shared<cw::RecordingWaterfall>()) {}

RecordingJob::~RecordingJob() = default;

void RecordingJob::run() {
  cw::Demodulator demodulator(source_->sample_rate(), [this](const cw::TranscriptLine& line) {
    if (!cancelled_.load(std::memory_order_relaxed)) emit lineHeard(line);
  });
  if (tone_hz_) demodulator.SetTone(*tone_hz_);
  // The tone is drawn where it stood out of the noise, not where the tracker wandered between
  // passes.
  demodulator.set_working_rate_tap([this, &demodulator](std::span<const float> samples) {
    waterfall_->Process(samples, demodulator.tone_heard() ? demodulator.tone_hz() : 0);
  });
  const std::int64_t total = source_->frames();
  std::int64_t read = 0;
  int shownPercent = -1;
  std::vector<float> block(kBlockSamples);
  while (!cancelled_.load(std::memory_order_relaxed)) {
    const std::size_t n = source_->Read(block);
    if (n == 0) break;
    demodulator.Process(std::span<const float>(block.data(), n));
    read += static_cast<std::int64_t>(n);
    if (total > 0) {
      // A header may claim less than the file holds: 99 until the end is really reached.
      const int percent = static_cast<int>(std::min<std::int64_t>(99, read * 100 / total));
      if (percent != shownPercent) {
        shownPercent = percent;
        emit progressed(percent);
      }
    }
  }
  if (cancelled_.load(std::memory_order_relaxed)) return;
  demodulator.Finish();  // the last line, cut off by the end of the recording
  emit finished();
}

}  // namespace zantik::ui
