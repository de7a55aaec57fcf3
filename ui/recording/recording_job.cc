#include "recording_job.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "archive_keeper.h"
#include "zantik/archive/archive_sink.h"
#include "zantik/live/receiver.h"

namespace zantik::ui {
namespace {

// Samples per block: half a second at 8 kHz, so Cancel is obeyed within a few milliseconds.
constexpr std::size_t kBlockSamples = 4096;

}  // namespace

RecordingJob::RecordingJob(std::unique_ptr<cw::AudioFileSource> source,
                           std::optional<double> toneHz, std::optional<double> start)
    : source_(std::move(source)),
      tone_hz_(toneHz),
      start_(start),
      waterfall_(std::make_shared<cw::RecordingWaterfall>()) {}

RecordingJob::~RecordingJob() = default;

void RecordingJob::run() {
  // The live library's receiver on the recording road: its lines for the box, its frames, dated
  // from the recording's start, for the archive.
  live::ReceiverOptions options;
  options.tone_hz = tone_hz_;
  options.recording_start = start_;
  live::LineCollector heard;
  std::vector<live::ReceiverSink*> sinks = {&heard};
  std::vector<archive::Frame> frames;
  std::optional<archive::ArchiveSink> stored;
  std::optional<live::DecodeSinkAdapter> archived;
  if (archive_ != nullptr) {
    stored.emplace([&frames](archive::Frame frame) { frames.push_back(std::move(frame)); },
                   archive_source_, std::string());
    archived.emplace(&*stored, false);
    sinks.push_back(&*archived);
  }
  // Each line goes on with the frames read in it, once they are.
  const auto handOn = [&] {
    for (live::ReceivedLine& line : heard.Take()) {
      if (line.heard && !cancelled_.load(std::memory_order_relaxed)) emit lineHeard(line);
    }
    if (!stored) return;
    stored->Flush();
    if (frames.empty()) return;
    archive_->store(std::move(frames));
    frames.clear();
  };
  live::Receiver receiver(live::Road::kRecording, source_->sample_rate(), nullptr, options,
                          std::move(sinks));
  // The tone is drawn where it stood out of the noise, not where the tracker wandered between
  // passes.
  receiver.set_working_rate_tap([this, &receiver](std::span<const float> samples) {
    waterfall_->Process(samples, receiver.tone_heard() ? receiver.tone_hz() : 0);
  });
  const std::int64_t total = source_->frames();
  std::int64_t read = 0;
  int shownPercent = -1;
  std::vector<float> block(kBlockSamples);
  while (!cancelled_.load(std::memory_order_relaxed)) {
    const std::size_t n = source_->Read(block);
    if (n == 0) break;
    receiver.Audio(std::span<const float>(block.data(), n));
    impulsive_noise_ = impulsive_noise_ || receiver.impulsive_noise();
    handOn();  // frames go as they are heard, even if the operator cancels later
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
  receiver.Finish();  // the last line, cut off by the end of the recording (or by a break)
  handOn();
  emit finished();
}

}  // namespace zantik::ui
