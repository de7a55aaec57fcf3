#include "zantik/live/receiver.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zantik/cw/recording_decoder.h"
#include "zantik/live/clock.h"
#include "zantik/live/sample_clock.h"
#include "zantik/live/transcript_writer.h"

namespace zantik::live {
namespace {

// The level meter falls by half (6 dB) in about a third of a second.
constexpr double kLevelHalfLife = 0.33;

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

// Stamps each record with when it was received, by the road's rule, on its way to the sinks.
class Receiver::Dating final : public DecodeSink {
 public:
  explicit Dating(Receiver* receiver) : receiver_(receiver) {}

  void OnFrameLine(std::string_view line) override {
    for (ReceiverSink* sink : receiver_->sinks_) {
      if (sink->TakesRecords()) sink->OnFrameLine(line);
    }
  }
  void OnRecord(const TelemetryRecord& record) override {
    TelemetryRecord dated = record;
    const Receiver& r = *receiver_;
    const bool on_recording_clock =
        record.received && record.received_clock == ReceivedClock::kRecording;
    undated_backlog_ = false;
    switch (r.road_) {
      case Road::kText:
        break;
      case Road::kLiveText:
        if (!record.received) {
          if (!r.first_read_ || r.options_.date_lines_before_following) {
            dated.received = r.clock_->Now();
            dated.received_clock = ReceivedClock::kUtc;
          }
          undated_backlog_ = r.first_read_;
        }
        break;
      case Road::kRecording:
        if (on_recording_clock && r.options_.recording_start) {
          dated.received = *r.options_.recording_start + *record.received;
          dated.received_clock = ReceivedClock::kUtc;
        }
        break;
      case Road::kLiveAudio:
        if (on_recording_clock) {
          dated.received = r.samples_->ToUtc(*record.received);
          dated.received_clock = ReceivedClock::kUtc;
        }
        break;
    }
    for (ReceiverSink* sink : receiver_->sinks_) {
      if (Takes(*sink)) sink->OnRecord(dated);
    }
    receiver_->handed_on_ = true;
  }
  void OnDiagnostic(const Diagnostic& diagnostic) override {
    for (ReceiverSink* sink : receiver_->sinks_) {
      if (sink->TakesRecords()) sink->OnDiagnostic(diagnostic);
    }
    receiver_->handed_on_ = true;
  }
  void OnUnreadableField(const UnreadableField& field) override {
    for (ReceiverSink* sink : receiver_->sinks_) {
      if (Takes(*sink)) sink->OnUnreadableField(field);
    }
  }

 private:
  // The last record, and its fields, go to this sink.
  bool Takes(const ReceiverSink& sink) const {
    return sink.TakesRecords() && (!undated_backlog_ || sink.TakesUndatedBacklog());
  }

  Receiver* receiver_;
  bool undated_backlog_ = false;  // the last record is a followed log's, undated, from before
};

namespace {

std::vector<std::unique_ptr<ReceiverSink>> Adapt(ReceiverSinks sinks) {
  std::vector<std::unique_ptr<ReceiverSink>> adapted;
  if (sinks.rows != nullptr) adapted.push_back(std::make_unique<DecodeSinkAdapter>(sinks.rows, true));
  if (sinks.archive != nullptr) {
    adapted.push_back(std::make_unique<DecodeSinkAdapter>(sinks.archive, false));
  }
  if (sinks.transcript != nullptr) {
    adapted.push_back(std::make_unique<TranscriptSink>(sinks.transcript));
  }
  if (sinks.lines || sinks.notes) {
    adapted.push_back(
        std::make_unique<CallbackSink>(std::move(sinks.lines), std::move(sinks.notes)));
  }
  return adapted;
}

std::vector<ReceiverSink*> Pointers(const std::vector<std::unique_ptr<ReceiverSink>>& sinks) {
  std::vector<ReceiverSink*> pointers;
  for (const auto& sink : sinks) pointers.push_back(sink.get());
  return pointers;
}

}  // namespace

void TranscriptSink::OnLine(const ReceivedLine& line) {
  if (line.undated_backlog) return;
  const bool utc = line.received && line.clock == ReceivedClock::kUtc;
  writer_->Write(utc ? line.received : std::nullopt, line.text);
}

void TranscriptSink::OnText(std::string_view text) { writer_->Copy(text); }

ReceivedLine& LineCollector::Current() {
  // A record always follows its line; should one come without (a line too long to keep, cut
  // off), it still has a line to stand on.
  if (lines_.empty()) lines_.emplace_back();
  return lines_.back();
}

void LineCollector::OnRecord(const TelemetryRecord& record) {
  ReceivedLine& line = Current();
  line.records.push_back(record);
  line.records.back().line = 1;
}

void LineCollector::OnDiagnostic(const Diagnostic& diagnostic) {
  // A line too long to be a frame is plain text to whoever shows the lines, as in any text read
  // whole; one let go before its end has no line here to stand on at all.
  if (diagnostic.kind == DiagnosticKind::kLineTooLong) return;
  ReceivedLine& line = Current();
  line.diagnostics.push_back(diagnostic);
  line.diagnostics.back().line = 1;
}

void LineCollector::OnUnreadableField(const UnreadableField& field) {
  ReceivedLine& line = Current();
  line.unreadable_fields.push_back(field);
  line.unreadable_fields.back().line = 1;
  line.unreadable_fields.back().record = line.records.empty() ? 0 : line.records.size() - 1;
}

Receiver::Receiver(Road road, double sample_rate, const Clock* clock, ReceiverOptions options,
                   ReceiverSinks sinks)
    : road_(road),
      sample_rate_(sample_rate),
      clock_(clock != nullptr ? clock : &SystemTime()),
      options_(std::move(options)),
      own_sinks_(Adapt(std::move(sinks))),
      sinks_(Pointers(own_sinks_)),
      dating_(std::make_unique<Dating>(this)) {
  Build();
}

Receiver::Receiver(Road road, double sample_rate, const Clock* clock, ReceiverOptions options,
                   std::vector<ReceiverSink*> sinks)
    : road_(road),
      sample_rate_(sample_rate),
      clock_(clock != nullptr ? clock : &SystemTime()),
      options_(std::move(options)),
      sinks_(std::move(sinks)),
      dating_(std::make_unique<Dating>(this)) {
  Build();
}

void Receiver::Build() {
  const bool reads = std::any_of(sinks_.begin(), sinks_.end(),
                                 [](const ReceiverSink* sink) { return sink->TakesRecords(); });
  DecodeSink* rows = reads ? dating_.get() : nullptr;
  if (road_ == Road::kRecording || road_ == Road::kLiveAudio) {
    if (road_ == Road::kLiveAudio) samples_ = std::make_unique<SampleClock>(sample_rate_);
    audio_ = std::make_unique<cw::RecordingDecoder>(
        sample_rate_, rows, [this](const cw::TranscriptLine& line) { OnHeard(line); });
    if (options_.tone_hz) SetTone(*options_.tone_hz);
  } else if (rows != nullptr) {
    text_ = std::make_unique<StreamDecoder>(rows, options_.decode);
  }
}

Receiver::~Receiver() = default;

void Receiver::AudioLost() {
  if (audio_) audio_->demodulator().SamplesLost();
}

void Receiver::Audio(std::span<const float> samples) {
  if (!audio_ || samples.empty()) return;
  if (samples_) {
    const double now = clock_->Now();
    samples_->Arrived(samples.size(), now);
    last_audio_ = now;
    quiet_heard_ = false;
  }
  float peak = 0;
  for (const float x : samples) {
    if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
  }
  const double seconds = static_cast<double>(samples.size()) / sample_rate_;
  level_ = std::max(peak, level_ * static_cast<float>(std::exp2(-seconds / kLevelHalfLife)));
  audio_->Process(samples);
}

void Receiver::Tick() {
  if (road_ != Road::kLiveAudio || quiet_heard_) return;
  const double now = clock_->Now();
  if (now - last_audio_ < cw::kQuietAfterSeconds) return;
  // The stream stopped (the SDR program was stopped): the line under way is ended with a
  // little silence rather than held until the stream comes back.
  quiet_heard_ = true;
  level_ = 0;
  samples_->Arrived(static_cast<std::uint64_t>(cw::kQuietSilenceSeconds * sample_rate_), now);
  audio_->ProcessSilence(cw::kQuietSilenceSeconds);
}

void Receiver::OnHeard(const cw::TranscriptLine& line) {
  ReceivedLine received;
  received.text = line.text;
  received.heard = line;
  if (road_ == Road::kLiveAudio) {
    received.received = samples_->ToUtc(line.start_seconds);
  } else if (options_.recording_start) {
    received.received = *options_.recording_start + line.start_seconds;
  } else {
    received.received = line.start_seconds;
    received.clock = ReceivedClock::kRecording;
  }
  for (ReceiverSink* sink : sinks_) sink->OnLine(received);
  handed_on_ = true;
}

void Receiver::Text(std::string_view bytes) {
  const std::string_view text = encoding_.Feed(bytes);
  if (road_ == Road::kLiveText) {
    TakeTextLines(text);
    return;
  }
  if (road_ != Road::kText) return;
  // The transcript of a text is the text itself.
  for (ReceiverSink* sink : sinks_) sink->OnText(text);
  if (text_) text_->Feed(text);
}

void Receiver::TakeTextLines(std::string_view text) {
  std::size_t start = 0;
  if (after_cr_ && !text.empty()) {
    after_cr_ = false;
    if (text.front() == '\n') start = 1;  // the LF of a CR LF split between two reads
  }
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      if (!skipping_) partial_.append(text.substr(start));
      // A line this long is no frame, however it is spaced: it is let go rather than held (a
      // text with no line breaks at all must not fill the memory).
      if (partial_.size() > kLongestLine) {
        if (text_) {
          text_->Feed(partial_);  // the decoder says so, with the line's number
        } else {
          Note("a line longer than any frame (more than " + std::to_string(kLongestLine) +
               " characters); skipped");
        }
        skipping_ = true;
        partial_.clear();
      }
      return;
    }
    const std::string_view piece = text.substr(start, end - start);
    if (skipping_) {
      skipping_ = false;
      if (text_) text_->Feed("\n");  // the line still counts, so later ones keep their numbers
    } else if (partial_.empty()) {
      OnTextLine(piece);
    } else {
      partial_.append(piece);
      OnTextLine(partial_);
    }
    partial_.clear();
    start = end + 1;
    if (text[end] == '\r') {
      if (start == text.size()) after_cr_ = true;
      else if (text[start] == '\n') ++start;
    }
  }
}

void Receiver::OnTextLine(std::string_view line) {
  ReceivedLine received;
  received.text = line;
  received.before_following = first_read_;
  const bool dated = !first_read_ || options_.date_lines_before_following;
  received.undated_backlog = !dated;
  if (ReadTimeLine(line)) {
    dated_by_log_ = true;  // the log dates its next line itself
  } else if (dated_by_log_ || IsBlank(line)) {
    dated_by_log_ = false;
  } else if (dated) {
    received.received = clock_->Now();
  }
  // What the log held before it was followed, undated, was not received here and now: the
  // transcript leaves it out (undated_backlog).
  for (ReceiverSink* sink : sinks_) sink->OnLine(received);
  if (text_) {
    text_->Feed(line);
    text_->Feed("\n");
  }
  handed_on_ = true;
}

void Receiver::Restart(std::string_view note) {
  if (road_ == Road::kLiveText) {
    // The line the old text left unfinished was written: it is handed on as it stands.
    partial_.append(encoding_.Finish());
    if (!partial_.empty() && !skipping_) OnTextLine(partial_);
    partial_.clear();
    skipping_ = false;
    after_cr_ = false;
    dated_by_log_ = false;
    encoding_ = TextFileDecoder();
    if (text_) text_ = std::make_unique<StreamDecoder>(dating_.get(), options_.decode);
  }
  Note(note);
}

void Receiver::Note(std::string_view note) {
  for (ReceiverSink* sink : sinks_) sink->OnNote(note);
}

void Receiver::Finish() {
  if (audio_) {
    audio_->Finish();
    return;
  }
  const std::string_view rest = encoding_.Finish();
  if (road_ == Road::kLiveText) {
    partial_.append(rest);
    if (!partial_.empty() && !skipping_) {
      std::string_view last(partial_);
      if (last.ends_with('\r')) last.remove_suffix(1);
      OnTextLine(last);
    }
    partial_.clear();
  } else {
    for (ReceiverSink* sink : sinks_) sink->OnText(rest);
    if (text_) text_->Feed(rest);
  }
  if (text_) text_->Finish();
}

bool Receiver::TakeHandedOn() { return std::exchange(handed_on_, false); }

void Receiver::SetTone(double hz) {
  tone_set_ = hz;
  if (audio_) audio_->demodulator().SetTone(hz);
}

void Receiver::SearchTone() {
  tone_set_.reset();
  if (audio_) audio_->demodulator().SearchTone();
}

bool Receiver::tone_heard() const { return audio_ && audio_->demodulator().tone_heard(); }
bool Receiver::tone_locked() const { return audio_ && audio_->demodulator().tone_locked(); }
double Receiver::tone_hz() const { return audio_ ? audio_->demodulator().tone_hz() : 0; }
std::vector<double> Receiver::candidates_hz() const {
  return audio_ ? audio_->demodulator().candidates_hz() : std::vector<double>{};
}
double Receiver::wpm() const { return audio_ ? audio_->demodulator().wpm() : 0; }
bool Receiver::impulsive_noise() const { return audio_ && audio_->demodulator().impulsive_noise(); }

double Receiver::level_db() const {
  if (level_ <= 1e-5f) return -100;
  return 20 * std::log10(static_cast<double>(level_));
}

void Receiver::set_working_rate_tap(cw::WorkingRateTap tap) {
  if (audio_) audio_->demodulator().set_working_rate_tap(std::move(tap));
}

}  // namespace zantik::live
