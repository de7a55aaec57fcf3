#pragma once
// The station's receiver: what a source brings (audio or a CW decoder's text) through the
// demodulator and the beacon decoder, dated by the one set of rules, and handed to whichever
// sinks the front end chose: rows for the command line, lines for the window's box, the
// transcript for both. The front ends only choose the source and the sinks; sources only feed
// it. It knows nothing of threads or Qt: whoever drives it calls it from one thread.
//
// When a frame was received:
// - audio heard live: the UTC time its first key-down arrived (SampleClock), never after it
//   was decoded nor before the stream began;
// - a recording: seconds from its start to the first key-down, or UTC when its start is known;
// - text: the time line right above its line ("# 2026-12-13T10:20:31.4Z"), else, for a log
//   followed as it grows, the UTC time its line was read; else not known.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantik/beacon_decoder.h"
#include "zantik/cw/demodulator.h"
#include "zantik/text_encoding.h"

namespace zantik::cw {
class RecordingDecoder;
}

namespace zantik::live {

class Clock;
class SampleClock;
class TranscriptWriter;

enum class Road : std::uint8_t {
  kText,        // a text read to its end (a file, a pipe)
  kLiveText,    // a log followed as it grows
  kRecording,   // audio recorded earlier (a file, raw PCM)
  kLiveAudio,   // audio heard as it is sent (UDP, a sound card)
};

// A line as it came in, with when it was received: what every road hands on for each line, and,
// with what the beacon decoder read in it (LineCollector), what the window's document keeps.
struct ReceivedLine {
  std::string text;
  std::optional<double> received;  // on `clock`; none: not known, or the line above dates it
  ReceivedClock clock = ReceivedClock::kUtc;
  // The line was in the log before it was followed: when it was received is not known here.
  bool before_following = false;
  // ... and it is not dated as if received now either: no transcript keeps it.
  bool undated_backlog = false;
  // Heard from audio: the demodulator's line (confidence of each character, tone, speed), its
  // start_seconds as the demodulator counts them.
  std::optional<cw::TranscriptLine> heard;

  // What the beacon decoder read in the line, dated as the rows are: its frames (line 1 being
  // this line), near misses and unreadable fields (record: the index among these records).
  std::vector<TelemetryRecord> records;
  std::vector<Diagnostic> diagnostics;
  std::vector<UnreadableField> unreadable_fields;
};

// Whatever takes what the receiver hands on: rows for the command line, the window's document,
// the transcript, the telemetry archive. A receiver hands everything to each of its sinks in the
// order they were given; a new output is a new sink, nothing else changes.
class ReceiverSink : public DecodeSink {
 public:
  // Every line as it came, before the records read in it.
  virtual void OnLine(const ReceivedLine& /*line*/) {}
  // A text read to its end, as it came (its own transcript).
  virtual void OnText(std::string_view /*text*/) {}
  // Something the operator should know of the source: "truncated, reading from the start".
  virtual void OnNote(std::string_view /*note*/) {}
  // Frames, near misses and unreadable fields (the DecodeSink calls), dated.
  void OnRecord(const TelemetryRecord& /*record*/) override {}
  void OnDiagnostic(const Diagnostic& /*diagnostic*/) override {}
  // Whether this sink wants what the decoder reads at all: a receiver with no such sink reads
  // no frames.
  virtual bool TakesRecords() const { return true; }
  // Whether it wants the frames a followed log held before it was followed and that no time
  // line of the log dates (the archive does not: following the log again must not store them
  // again).
  virtual bool TakesUndatedBacklog() const { return true; }
};

// Gathers each line with what the decoder read in it, for whoever takes lines in batches (the
// window's station, a recording being opened).
class LineCollector final : public ReceiverSink {
 public:
  void OnLine(const ReceivedLine& line) override { lines_.push_back(line); }
  void OnRecord(const TelemetryRecord& record) override;
  void OnDiagnostic(const Diagnostic& diagnostic) override;
  void OnUnreadableField(const UnreadableField& field) override;

  bool empty() const { return lines_.empty(); }
  // The lines gathered since the last call.
  std::vector<ReceivedLine> Take() { return std::exchange(lines_, {}); }

 private:
  ReceivedLine& Current();
  std::vector<ReceivedLine> lines_;
};

// The classic outputs, each made a sink of the list (see Receiver's constructors).
struct ReceiverSinks {
  DecodeSink* rows = nullptr;                // records and what is wrong with lines, dated
  // Every frame heard or read, each record after its line (OnFrameLine), dated as the rows are,
  // to be kept (the telemetry archive). A followed log's lines from before it was followed come
  // here only when a time line of the log dates them: when they were received is not known, and
  // following the log again must not store them again.
  DecodeSink* archive = nullptr;
  TranscriptWriter* transcript = nullptr;    // every line, dated where the road knows when
  std::function<void(const ReceivedLine&)> lines;
  std::function<void(std::string_view)> notes;  // "truncated, reading from the start"
};

// A DecodeSink (rows, the archive) as a sink of the list.
class DecodeSinkAdapter final : public ReceiverSink {
 public:
  DecodeSinkAdapter(DecodeSink* sink, bool takes_undated_backlog)
      : sink_(sink), takes_undated_backlog_(takes_undated_backlog) {}
  void OnFrameLine(std::string_view line) override { sink_->OnFrameLine(line); }
  void OnRecord(const TelemetryRecord& record) override { sink_->OnRecord(record); }
  void OnDiagnostic(const Diagnostic& diagnostic) override { sink_->OnDiagnostic(diagnostic); }
  void OnUnreadableField(const UnreadableField& field) override {
    sink_->OnUnreadableField(field);
  }
  bool TakesUndatedBacklog() const override { return takes_undated_backlog_; }

 private:
  DecodeSink* sink_;
  bool takes_undated_backlog_;
};

// Lines and notes to whatever functions are given (either may be empty).
class CallbackSink final : public ReceiverSink {
 public:
  CallbackSink(std::function<void(const ReceivedLine&)> lines,
               std::function<void(std::string_view)> notes)
      : lines_(std::move(lines)), notes_(std::move(notes)) {}
  void OnLine(const ReceivedLine& line) override {
    if (lines_) lines_(line);
  }
  void OnNote(std::string_view note) override {
    if (notes_) notes_(note);
  }
  bool TakesRecords() const override { return false; }

 private:
  std::function<void(const ReceivedLine&)> lines_;
  std::function<void(std::string_view)> notes_;
};

// The day's transcript as a sink: every line heard, every line of a log read live, a text as it
// is.
class TranscriptSink final : public ReceiverSink {
 public:
  explicit TranscriptSink(TranscriptWriter* writer) : writer_(writer) {}
  void OnLine(const ReceivedLine& line) override;
  void OnText(std::string_view text) override;
  bool TakesRecords() const override { return false; }

 private:
  TranscriptWriter* writer_;
};

struct ReceiverOptions {
  DecodeOptions decode;
  std::optional<double> tone_hz;          // audio: the operator pointed at the beacon's tone
  std::optional<double> recording_start;  // a recording's UTC start, when known
  // A followed log: the lines it already held count as read when following began (the command
  // line), or as undated (the window, which shows them as they stand).
  bool date_lines_before_following = true;
};

class Receiver {
 public:
  // `sample_rate` is for the audio roads; `clock` dates live input (not owned). Everything goes
  // to each of `sinks` (not owned) in their order.
  Receiver(Road road, double sample_rate, const Clock* clock, ReceiverOptions options,
           std::vector<ReceiverSink*> sinks);
  // The classic outputs, in this order: rows, archive, transcript, lines, notes.
  Receiver(Road road, double sample_rate, const Clock* clock, ReceiverOptions options,
           ReceiverSinks sinks);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  Road road() const { return road_; }
  double sample_rate() const { return sample_rate_; }

  // Audio that came just now (live) or next in the recording.
  void Audio(std::span<const float> samples);
  // Audio was lost on the way just before what comes next (datagrams the system dropped): the
  // digits heard across the loss are doubted.
  void AudioLost();
  // The next bytes of a text, in any encoding TextFileDecoder knows.
  void Text(std::string_view bytes);
  // A followed log's lines so far were all it held when following began.
  void EndOfFirstRead() { first_read_ = false; }
  // The text starts again (a log truncated or replaced): the line under way is handed on as
  // it stands, and what follows is a new text from its first line.
  void Restart(std::string_view note);
  // Something the operator should know of the source, through the notes sink.
  void Note(std::string_view note);
  // Whoever drives the receiver calls this now and then, with or without input: a live stream
  // that went quiet has its line under way ended.
  void Tick();
  // The input ended: every line still open is handed on.
  void Finish();

  // Rows or lines were handed on since the last call: whoever writes them flushes now.
  bool TakeHandedOn();

  // Audio only. The operator points at the tone (followed from there, never taken elsewhere)
  // or lets it be found anywhere again.
  void SetTone(double hz);
  void SearchTone();
  std::optional<double> tone_set() const { return tone_set_; }
  bool tone_heard() const;
  bool tone_locked() const;
  double tone_hz() const;
  // Other keyings tried beside the tone as the beacon, while no frame holds it.
  std::vector<double> candidates_hz() const;
  double wpm() const;
  // Impulsive noise (clicks, static crashes) is being blanked from the audio now.
  bool impulsive_noise() const;
  // The loudest sample of about the last third of a second, in dB of full scale; -100 for
  // silence.
  double level_db() const;
  // The audio at the demodulator's working rate, for a waterfall.
  void set_working_rate_tap(cw::WorkingRateTap tap);

 private:
  class Dating;
  // Makes the stages the road and the sinks need.
  void Build();
  void OnHeard(const cw::TranscriptLine& line);
  void OnTextLine(std::string_view line);
  void DecodeTextLine(std::string_view line);
  void TakeTextLines(std::string_view text);

  Road road_;
  double sample_rate_;
  const Clock* clock_;
  ReceiverOptions options_;
  std::vector<std::unique_ptr<ReceiverSink>> own_sinks_;  // the classic outputs, adapted
  std::vector<ReceiverSink*> sinks_;
  std::unique_ptr<Dating> dating_;            // stamps records on their way to sinks_.rows
  std::unique_ptr<SampleClock> samples_;      // live audio
  std::unique_ptr<cw::RecordingDecoder> audio_;
  std::unique_ptr<StreamDecoder> text_;
  TextFileDecoder encoding_;
  std::string partial_;          // a followed log's line whose end has not come yet
  bool after_cr_ = false;        // the last text ended with CR: a leading LF belongs to it
  bool skipping_ = false;        // a line too long to be a frame, up to its end
  bool first_read_ = true;       // a followed log: still reading what it held
  bool dated_by_log_ = false;    // a followed log: the last line was a time line of its own
  bool handed_on_ = false;
  std::optional<double> tone_set_;
  double last_audio_ = 0;        // when audio last came (live)
  bool quiet_heard_ = true;      // the line under way was ended since the stream went quiet
  float level_ = 0;              // decaying peak
};

}  // namespace zantik::live
