// zantik-decode: decodes logged beacon text or recordings of the beacon from files or standard
// input into one CSV or JSON line per frame, for scripts and for logs too large to paste into the
// window.
//
// Each input is read in blocks and streamed through the decoder, so memory stays at about the
// longest line (for audio: the demodulator's fixed working set) whatever the size of the input.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantik/archive/archive.h"
#include "zantik/archive/archive_sink.h"
#include "zantik/archive/archive_writer.h"
#include "zantik/archive/history.h"
#include "zantik/archive/share.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/audio_source.h"
#include "zantik/cw/pointed_tone.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/recording_start.h"
#include "zantik/live/clock.h"
#include "zantik/live/receiver.h"
#include "zantik/live/source.h"
#include "zantik/live/source_description.h"
#include "zantik/live/transcript_writer.h"
#include "zantik/record_export.h"
#include "zantik/station.h"
#include "zantik/text_encoding.h"

namespace {

constexpr std::string_view kProgram = "zantik-decode";
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr int kExitTrouble = 2;
// After the archive failed to take frames, how long before it is tried again: a database another
// program holds costs its busy timeout at each try, and decoding must not wait on it.
constexpr std::chrono::seconds kArchiveRetryWait{10};

// The help, but for the UDP audio's usual port and rate, which the live library says.
constexpr std::string_view kUsageBeforeRate =
    "Usage: zantik-decode [OPTION]... [FILE]...\n"
    "Decode the ZANTIK beacon frames in each FILE and write one row per frame to standard\n"
    "output. With no FILE, or when FILE is -, read standard input.\n"
    "A FILE is beacon text (a CW decoder's copy) or a recording of the beacon (WAV, FLAC,\n"
    "Ogg Vorbis, MP3), told apart by its content.\n"
    "\n"
    "  --format=FORMAT  csv (the default) or jsonl (one JSON object per line)\n"
    "  --quiet          do not explain lines that hold a frame header but are no frame,\n"
    "                   nor fields that are not hexadecimal\n"
    "  --split-headers  start a new line at every frame header, as if a line break stood\n"
    "                   before it (for CW decoders that write frames one after another)\n"
    "  --raw=RATE       every FILE (or standard input) is signed 16-bit little-endian mono\n"
    "                   audio at RATE samples a second (8000 to 192000), as rtl_fm writes it\n"
    "  --transcript     write the CW text heard in recordings, a line as soon as it is\n"
    "                   complete, instead of rows; text inputs are written as they are\n"
    "  --follow=FILE    follow FILE as it grows (a live log), as tail -f does, writing each\n"
    "                   row as its line completes, until interrupted; a frame with no time\n"
    "                   line above it is received when its line is read\n"
    "  --udp=[ADDR:]PORT  hear signed 16-bit little-endian mono audio sent as UDP datagrams\n"
    "                   (gqrx's UDP audio) on ADDR (127.0.0.1 unless given) and PORT, writing\n"
    "                   each row as its frame is heard, until interrupted\n"
    "  --rate=RATE      the sample rate of --udp audio (8000 to 192000; ";
constexpr std::string_view kUsageAfterRate =
    " unless given)\n"
    "  --start-time=TIME  the UTC time (ISO 8601, e.g. 2026-12-13T10:20:31Z) at which a\n"
    "                   recording began, for recordings that do not say it themselves\n"
    "  --tone=HZ        the beacon's tone in recordings, --raw and --udp audio (150 to 2900):\n"
    "                   followed from there as Doppler moves it, and never left for a\n"
    "                   stronger signal elsewhere, as it may be when it is searched for\n"
    "  --archive        store the frames of text FILEs in the telemetry archive too (the\n"
    "                   frames heard with --udp or --follow and those of recordings always are)\n"
    "  --history        write the frames stored in the archive instead, oldest first\n"
    "  --since=DATE     with --history: only frames received from DATE on (UTC, ISO 8601:\n"
    "                   2026-12-13 for the start of that day, or 2026-12-13T10:20:31Z)\n"
    "  --until=DATE     with --history: only frames received up to DATE (a date alone\n"
    "                   is the end of that day)\n"
    "  --share          send the archived frames that wait to be shared with the satellite's\n"
    "                   team (SiDS; station.ini must say SHARE = YES) and say how many were\n"
    "                   sent, refused by the server or still wait\n"
    "  --share-dry-run  write what --share would send, one form per line, sending nothing\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of options: every later argument is a FILE\n"
    "\n"
    "Lines that look like a frame but are not one, and frame fields that are not all\n"
    "hexadecimal digits (a copy error), are explained on standard error as FILE:LINE: reason.\n"
    "The column suspect names the channels read from such fields or from digits heard\n"
    "with low confidence; received gives, for a recording, the UTC time of the frame's\n"
    "first key-down when the recording's start is known (from its broadcast extension, the\n"
    "name gqrx, SDR# or SDR++ gave it, or --start-time), else the seconds from its start;\n"
    "for a frame right under a line of its own such as\n"
    "'# 2026-12-13T10:20:31.4Z', that UTC time; heard over --udp, the UTC time of its first\n"
    "key-down.\n"
    "Every frame heard with --udp or --follow, and every frame of a recording, is also stored\n"
    "once in the telemetry archive, $XDG_DATA_HOME/zantik/telemetry.sqlite\n"
    "(~/.local/share/zantik when XDG_DATA_HOME is unset), under the CALLSIGN of\n"
    "$XDG_CONFIG_HOME/zantik/station.ini; an archive that cannot be written is said once on\n"
    "standard error, and decoding goes on.\n"
    "Exit status: 0 when every input was read, even without a frame; 2 when an input could\n"
    "not be read, standard output could not be written, an option was wrong, frames could\n"
    "not be stored with --archive, the archive could not be read, or frames still wait to\n"
    "be shared after --share.\n";

const std::string& Usage() {
  static const std::string usage = std::string(kUsageBeforeRate) +
                                   std::to_string(zantik::live::kDefaultSampleRate) +
                                   std::string(kUsageAfterRate);
  return usage;
}

// "e.g. 7355": what the messages give as an example of a port.
std::string ExamplePort() { return "e.g. " + std::to_string(zantik::live::kDefaultUdpPort); }

struct Options {
  zantik::ExportFormat format = zantik::ExportFormat::kCsv;
  bool quiet = false;
  bool split_headers = false;
  bool transcript = false;
  std::optional<int> raw_rate;
  std::optional<std::string> follow;
  std::optional<std::string> udp;  // [ADDR:]PORT as given
  std::optional<int> udp_rate;
  std::optional<double> start_time;  // UTC start of recordings that do not say theirs
  std::optional<double> tone_hz;     // the operator pointed at the beacon's tone
  bool archive = false;              // text inputs are stored in the archive too
  bool history = false;
  std::optional<double> since;  // --history: UTC seconds
  std::optional<double> until;
  bool share = false;
  bool share_dry_run = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

std::optional<zantik::ExportFormat> FormatByName(std::string_view name) {
  if (name == "csv") return zantik::ExportFormat::kCsv;
  if (name == "jsonl") return zantik::ExportFormat::kJsonLines;
  return std::nullopt;
}

// "2026-12-13" (the start of that day, or with `end_of_day` its last instant) or an ISO 8601 time,
// UTC unless it says otherwise.
std::optional<double> ParseHistoryDate(std::string_view text, bool end_of_day) {
  const bool date_only = text.size() == 10 && text[4] == '-' && text[7] == '-';
  if (!date_only) return zantik::cw::ParseStartTime(text);
  const std::optional<double> start = zantik::cw::ParseStartTime(std::string(text) + "T00:00Z");
  if (!start || !end_of_day) return start;
  return std::nextafter(*start + 86400.0, -HUGE_VAL);
}

// Fills *options; returns what is wrong with the command line, if anything.
std::optional<std::string> ParseArguments(int argc, char** argv, Options* options) {
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "-" alone names standard input, like any file.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options->files.emplace_back(arg);
      continue;
    }
    std::optional<std::string_view> format_name;
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--split-headers") {
      options->split_headers = true;
    } else if (arg == "--transcript") {
      options->transcript = true;
    } else if (const std::string_view name = arg.substr(0, arg.find('='));
               name == "--raw" || name == "--rate") {
      std::string_view rate;
      if (arg == name) {
        if (i + 1 == argc) return "option '" + std::string(name) + "' needs a sample rate";
        rate = argv[++i];
      } else {
        rate = arg.substr(name.size() + 1);
      }
      std::string error;
      const std::optional<int> value = zantik::live::ParseSampleRate(rate, &error);
      if (!value) return error;
      (name == "--raw" ? options->raw_rate : options->udp_rate) = *value;
    } else if (arg == "--udp") {
      if (i + 1 == argc) return "option '--udp' needs a port, " + ExamplePort();
      options->udp = argv[++i];
    } else if (arg.starts_with("--udp=")) {
      options->udp = arg.substr(std::string_view("--udp=").size());
    } else if (arg == "--tone" || arg.starts_with("--tone=")) {
      std::string_view hz;
      if (arg == "--tone") {
        if (i + 1 == argc) return "option '--tone' needs the beacon's tone in Hz, e.g. 712";
        hz = argv[++i];
      } else {
        hz = arg.substr(std::string_view("--tone=").size());
      }
      options->tone_hz = zantik::cw::ParsePointedTone(hz);
      if (!options->tone_hz) {
        return "tone '" + std::string(hz) + "' is not a number from " +
               std::to_string(static_cast<int>(zantik::cw::kLowestPointedToneHz)) + " to " +
               std::to_string(static_cast<int>(zantik::cw::kHighestPointedToneHz)) + " (Hz)";
      }
    } else if (arg == "--follow") {
      if (i + 1 == argc) return "option '--follow' needs a FILE";
      options->follow = argv[++i];
    } else if (arg.starts_with("--follow=")) {
      options->follow = arg.substr(std::string_view("--follow=").size());
    } else if (arg == "--start-time" || arg.starts_with("--start-time=")) {
      std::string_view time;
      if (arg == "--start-time") {
        if (i + 1 == argc) return "option '--start-time' needs a time, e.g. 2026-12-13T10:20:31Z";
        time = argv[++i];
      } else {
        time = arg.substr(std::string_view("--start-time=").size());
      }
      options->start_time = zantik::cw::ParseStartTime(time);
      if (!options->start_time) {
        return "start time '" + std::string(time) +
               "' is not an ISO 8601 time such as 2026-12-13T10:20:31Z";
      }
    } else if (arg == "--archive") {
      options->archive = true;
    } else if (arg == "--history") {
      options->history = true;
    } else if (arg == "--share") {
      options->share = true;
    } else if (arg == "--share-dry-run") {
      options->share_dry_run = true;
    } else if (const std::string_view bound = arg.substr(0, arg.find('='));
               bound == "--since" || bound == "--until") {
      std::string_view date;
      if (arg == bound) {
        if (i + 1 == argc)
          return "option '" + std::string(bound) + "' needs a date, e.g. 2026-12-13";
        date = argv[++i];
      } else {
        date = arg.substr(bound.size() + 1);
      }
      const bool until = bound == "--until";
      const std::optional<double> time = ParseHistoryDate(date, until);
      if (!time) {
        return "date '" + std::string(date) +
               "' is not an ISO 8601 date or time such as 2026-12-13 or 2026-12-13T10:20:31Z";
      }
      (until ? options->until : options->since) = time;
    } else if (arg == "--help") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--format") {
      if (i + 1 == argc) return "option '--format' needs a value: csv or jsonl";
      format_name = argv[++i];
    } else if (arg.starts_with("--format=")) {
      format_name = arg.substr(std::string_view("--format=").size());
    } else {
      return "unknown option '" + std::string(arg) + "'";
    }
    if (format_name) {
      const std::optional<zantik::ExportFormat> format = FormatByName(*format_name);
      if (!format) return "unknown format '" + std::string(*format_name) + "': use csv or jsonl";
      options->format = *format;
    }
  }
  if ((options->since || options->until) && !options->history) {
    return "options '--since' and '--until' are for --history";
  }
  const int archive_commands =
      int(options->history) + int(options->share) + int(options->share_dry_run);
  if (archive_commands > 1) return "options '--history', '--share' and '--share-dry-run' go alone";
  if (archive_commands == 1) {
    const char* command = options->history ? "--history"
                          : options->share ? "--share"
                                           : "--share-dry-run";
    if (!options->files.empty() || options->udp || options->follow || options->raw_rate ||
        options->transcript || options->archive || options->start_time || options->tone_hz) {
      return "option '" + std::string(command) +
             "' reads the archive: it takes no FILE and no option of the inputs";
    }
    return std::nullopt;
  }
  if (options->udp_rate && !options->udp) return "option '--rate' is for --udp audio";
  if (options->start_time && (options->udp || options->follow)) {
    return "option '--start-time' is for recordings; live input is dated as it is heard";
  }
  if (options->udp) {
    if (!options->files.empty() || options->follow || options->raw_rate) {
      return "option '--udp' takes no FILE, --follow or --raw";
    }
    return std::nullopt;
  }
  if (options->follow) {
    if (!options->files.empty()) return "option '--follow' takes one FILE and no other";
    if (*options->follow == "-") return "option '--follow' needs a file, not standard input";
    if (options->raw_rate) return "option '--follow' follows text, not --raw audio";
    if (options->tone_hz) return "option '--follow' follows text, which has no --tone";
    return std::nullopt;
  }
  if (options->files.empty()) options->files.emplace_back("-");
  return std::nullopt;
}

// Set by SIGINT and SIGTERM: a live input ends at the next look, cleanly.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void RequestStop(int /*signal*/) { stop_requested = 1; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait under way ends at once
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void WriteAll(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void SayError(std::string_view what) {
  std::string line(kProgram);
  line.append(": ").append(what).push_back('\n');
  WriteAll(std::cerr, line);
}

void ReportError(std::string_view what, int error) {
  SayError(std::string(what) + ": " + std::strerror(error));
}

// Collects the explanations of near-miss lines and writes them to standard error in blocks: a
// log full of broken frames must not cost one write per line.
class DiagnosticLog {
 public:
  void Add(std::string_view source, std::size_t line, std::string_view message) {
    buffer_.append(source).push_back(':');
    buffer_.append(std::to_string(line)).append(": ");
    buffer_.append(message).push_back('\n');
    if (buffer_.size() >= kBlockSize) Flush();
  }
  void Flush() {
    WriteAll(std::cerr, buffer_);
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// Rows to standard output, explanations to standard error, each naming the input.
class RowSink : public zantik::DecodeSink {
 public:
  RowSink(std::string_view source, zantik::RecordWriter* writer, DiagnosticLog* log)
      : source_(source), writer_(writer), log_(log) {}

  void OnRecord(const zantik::TelemetryRecord& record) override {
    if (writer_ != nullptr) writer_->Write(source_, record);
  }
  void OnDiagnostic(const zantik::Diagnostic& diagnostic) override {
    if (log_ == nullptr) return;
    log_->Add(source_, diagnostic.line, diagnostic.Message());
    // Said at once: the rest of such a line may be endless (/dev/zero).
    if (diagnostic.kind == zantik::DiagnosticKind::kLineTooLong) log_->Flush();
  }
  void OnUnreadableField(const zantik::UnreadableField& field) override {
    if (log_ != nullptr) log_->Add(source_, field.line, field.Message());
  }

 private:
  std::string_view source_;
  zantik::RecordWriter* writer_;  // null for a transcript
  DiagnosticLog* log_;            // null when quiet
};

std::string FrameCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

// The telemetry archive the frames go to, and what the operator is told of it: a failure once
// (again only when it changes), that it takes frames again, and at the end what it never took.
class ArchiveOut {
 public:
  ArchiveOut()
      : archive_(zantik::archive::DefaultArchivePath()),
        writer_(&archive_),
        station_(zantik::ReadStationFile(zantik::DefaultStationPath()).settings.callsign) {
    writer_.set_retry_wait(kArchiveRetryWait);
  }

  zantik::archive::ArchiveWriter* writer() { return &writer_; }
  const std::string& station() const { return station_; }

  void Flush() {
    writer_.Flush();
    Report();
  }
  // Stores what is left. False, said, when frames could not be stored.
  bool Finish() {
    writer_.Finish();
    Report();
    const zantik::archive::StoreResult& totals = writer_.totals();
    const std::size_t missing = totals.kept + totals.lost;
    if (missing > 0) {
      SayError(FrameCount(missing) + " not stored in the archive " + archive_.path().string());
    }
    return missing == 0;
  }

 private:
  void Report() {
    if (writer_.totals().ok()) {
      if (!said_.empty())
        SayError("frames are stored in the archive " + archive_.path().string() + " again");
      said_.clear();
      return;
    }
    if (archive_.error() == said_) return;
    said_ = archive_.error();
    SayError(writer_.totals().error);
  }

  zantik::archive::Archive archive_;
  zantik::archive::ArchiveWriter writer_;
  std::string station_;  // the callsign the frames are stored under
  std::string said_;     // the failure last said
};

class InputDecoder {
 public:
  // `writer` is null when a transcript is written instead of rows; `archive` null when nothing
  // is stored.
  InputDecoder(const Options& options, zantik::RecordWriter* writer, ArchiveOut* archive)
      : writer_(writer),
        archive_(archive),
        archive_text_(options.archive),
        log_enabled_(!options.quiet),
        transcript_(options.transcript),
        raw_rate_(options.raw_rate),
        start_time_(options.start_time),
        tone_hz_(options.tone_hz),
        decode_options_{.split_headers = options.split_headers} {}

  // Decodes one input; false when it could not be read to its end (already reported).
  bool DecodeInput(const std::string& name) {
    const zantik::live::OpenedSource opened = zantik::live::OpenSource(
        raw_rate_ ? zantik::live::SourceDescription::RawPcm(name, *raw_rate_)
                  : zantik::live::SourceDescription::File(name));
    if (!opened.source) return Fail(opened.error);
    zantik::live::Source& source = *opened.source;
    if (auto* recording = dynamic_cast<zantik::live::RecordingSource*>(&source)) {
      return DecodeRecording(*recording, /*has_header=*/!recording->piped(), opened.regular_file);
    }
    bool read = true;
    if (source.road() == zantik::live::Road::kRecording) {
      read = Receive(source, RecordingStart(name, /*has_header=*/false), opened.regular_file,
                     zantik::archive::FileSource(zantik::archive::SourceKind::kRecording, name));
    } else {
      // Text is stored when asked: it may be anything, a log kept elsewhere or a test.
      std::optional<zantik::archive::Source> stored;
      if (archive_text_) {
        stored = zantik::archive::FileSource(
            name == "-" ? zantik::archive::SourceKind::kText : zantik::archive::SourceKind::kLog,
            name);
      }
      read = Receive(source, std::nullopt, opened.regular_file, stored);
    }
    FlushOutputs();
    return read;
  }

  // Follows a text log as it grows, as tail -F does, until SIGINT or SIGTERM. False when it
  // could not be read (already reported).
  bool Follow(const std::string& name) {
    const zantik::live::OpenedSource log =
        zantik::live::OpenSource(zantik::live::SourceDescription::Log(name));
    if (!log.source) return Fail(log.error);
    return Receive(*log.source, std::nullopt, /*regular=*/false,
                   zantik::archive::FileSource(zantik::archive::SourceKind::kLog, name));
  }

  // Hears audio sent as UDP datagrams until SIGINT or SIGTERM.
  void ListenUdp(zantik::live::UdpSource& udp) {
    Receive(udp, std::nullopt, /*regular=*/false,
            zantik::archive::Source{zantik::archive::SourceKind::kUdp, udp.where().Text()});
  }

  // False once standard output has failed; decoding more would only lose more.
  bool output_ok() const { return output_ok_; }

  void FlushOutputs() {
    log_.Flush();
    errno = 0;
    if (writer_ != nullptr ? !writer_->Flush() : !std::cout.flush()) NoteOutputFailure();
  }

 private:
  // What the recording says of its start, else --start-time, else nothing: its rows then give
  // seconds from its start.
  std::optional<double> RecordingStart(const std::string& name, bool has_header) const {
    if (name != "-") {
      if (has_header) {
        if (const auto start = zantik::cw::RecordingStartOf(name)) return start->utc;
      } else if (const auto start = zantik::cw::StartFromName(name)) {
        return start;
      }
    }
    return start_time_;
  }

  // A recording libsndfile reads; false (reported) when it cannot be read to its end. What
  // came before a break in it is decoded first.
  bool DecodeRecording(zantik::live::RecordingSource& source, bool has_header, bool regular) {
    const std::string& name = source.name();
    if (!Receive(source, RecordingStart(name, has_header), regular,
                 zantik::archive::FileSource(zantik::archive::SourceKind::kRecording, name))) {
      return false;
    }
    if (const auto& break_off = source.break_off()) {
      return Fail(zantik::cw::BreakOffText(name, *break_off));
    }
    return true;
  }

  // Pumps the source through a receiver to rows or a transcript until it ends (or, live, until
  // a signal), and its frames to the archive as `stored` when given. What an input that is not
  // a regular file brings (a pipe, a log, a stream) is written, and stored, as soon as it is
  // decoded. False when the source failed (reported).
  bool Receive(zantik::live::Source& source, std::optional<double> recording_start, bool regular,
               std::optional<zantik::archive::Source> stored) {
    const zantik::live::Road road = source.road();
    RowSink rows(source.name(), writer_, log_enabled_ ? &log_ : nullptr);
    std::optional<zantik::archive::ArchiveSink> frames;
    if (archive_ != nullptr && stored) {
      frames.emplace(archive_->writer(), std::move(*stored), archive_->station());
    }
    const auto store = [this, &frames] {
      if (!frames) return;
      frames->Flush();
      archive_->Flush();
    };
    zantik::live::TranscriptWriter transcript(&std::cout);
    zantik::live::ReceiverOptions options;
    options.decode = decode_options_;
    options.recording_start = recording_start;
    if (road == zantik::live::Road::kRecording || road == zantik::live::Road::kLiveAudio) {
      options.tone_hz = tone_hz_;
    }
    // Rows or the transcript, then the archive, then the notes.
    zantik::live::DecodeSinkAdapter row_sink(&rows, true);
    zantik::live::TranscriptSink transcript_sink(&transcript);
    std::vector<zantik::live::ReceiverSink*> sinks = {
        transcript_ ? static_cast<zantik::live::ReceiverSink*>(&transcript_sink) : &row_sink};
    std::optional<zantik::live::DecodeSinkAdapter> archived;
    if (frames) sinks.push_back(&archived.emplace(&*frames, false));
    zantik::live::CallbackSink notes({}, [this, &source](std::string_view note) {
      FlushOutputs();  // the note stands after the rows it came after
      SayError(source.name() + ": " + std::string(note));
    });
    sinks.push_back(&notes);
    zantik::live::Receiver receiver(road, source.sample_rate(), &zantik::live::SystemTime(),
                                    std::move(options), std::move(sinks));
    // Once an input: why its digits may be doubted.
    bool impulses_said = false;
    const auto say_impulses = [&] {
      if (impulses_said || !receiver.impulsive_noise()) return;
      impulses_said = true;
      FlushOutputs();
      SayError(source.name() + ": impulsive noise: blanking");
    };
    const zantik::live::Pumped end = zantik::live::Run(
        source, receiver, [this] { return stop_requested != 0 || !output_ok_; },
        [this, &receiver, regular, &store, &say_impulses] {
          say_impulses();
          if (!std::cout) NoteOutputFailure();
          if (receiver.TakeHandedOn() && !regular) {
            FlushOutputs();
            store();
          }
        });
    if (end == zantik::live::Pumped::kFailed) {
      FlushOutputs();
      store();
      return Fail(source.error());
    }
    say_impulses();
    FlushOutputs();
    store();
    return true;
  }

  bool Fail(const std::string& name, int error) { return Fail(name + ": " + std::strerror(error)); }

  bool Fail(const std::string& what) {
    FlushOutputs();  // so the message stands after the rows of the inputs before
    SayError(what);
    return false;
  }

  void NoteOutputFailure() {
    if (!output_ok_) return;
    output_ok_ = false;
    if (errno != 0) {
      ReportError("standard output", errno);
    } else {
      SayError("standard output: write error");
    }
  }

  zantik::RecordWriter* writer_;
  ArchiveOut* archive_;
  bool archive_text_;
  bool log_enabled_;
  bool transcript_;
  std::optional<int> raw_rate_;
  std::optional<double> start_time_;
  std::optional<double> tone_hz_;
  zantik::DecodeOptions decode_options_;
  DiagnosticLog log_;
  bool output_ok_ = true;
};

// --history: the archived frames in the range, oldest first, as rows.
int WriteArchivedFrames(const Options& options) {
  zantik::archive::Archive archive(zantik::archive::DefaultArchivePath());
  zantik::RecordWriter writer(&std::cout, options.format);
  std::string error;
  const bool read = zantik::archive::WriteHistory(
      archive, zantik::archive::TimeRange{options.since, options.until}, &writer, &error);
  errno = 0;
  const bool written = writer.Flush();
  if (!read) SayError(error);
  if (!written) {
    if (errno != 0) {
      ReportError("standard output", errno);
    } else {
      SayError("standard output: write error");
    }
  }
  return read && written ? 0 : kExitTrouble;
}

// --share and --share-dry-run: the frames waiting to be shared, sent or shown.
int ShareArchivedFrames(const Options& options) {
  const std::filesystem::path station_path = zantik::DefaultStationPath();
  const zantik::StationFile station = zantik::ReadStationFile(station_path);
  for (const std::string& problem : station.problems) {
    // "3: CALLSIGN ..." names its line: station.ini:3: CALLSIGN ...
    const bool numbered = !problem.empty() && problem.front() >= '0' && problem.front() <= '9';
    SayError(station_path.string() + (numbered ? ":" : ": ") + problem);
  }
  zantik::archive::Archive archive(zantik::archive::DefaultArchivePath());
  zantik::archive::ShareOptions share;
  if (options.share_dry_run) {
    share.max_frames = static_cast<std::size_t>(-1);
    std::vector<zantik::archive::SidsForm> forms;
    std::string error;
    if (!zantik::archive::PreviewShare(archive, station.settings, share, &forms, &error)) {
      SayError(error);
      return kExitTrouble;
    }
    std::string text;
    for (const zantik::archive::SidsForm& form : forms) text.append(form.Body()).push_back('\n');
    WriteAll(std::cout, text);
    std::cout.flush();
    std::string said = FrameCount(forms.size()) + " would be sent to " + station.settings.sids_url;
    if (!station.settings.share) said += " (sharing is off: SHARE = YES in the station settings)";
    SayError(said);
    return std::cout ? 0 : kExitTrouble;
  }
  // The operator asks now: a frame that failed is tried again at once, and the whole backlog
  // goes, a call's worth at a time, until the server fails or nothing is left.
  share.wait_for_backoff = false;
  zantik::archive::ShareResult total;
  std::string failure;
  for (;;) {
    const zantik::archive::ShareResult result =
        zantik::archive::ShareWaiting(archive, station.settings, share);
    total.sent += result.sent;
    total.refused += result.refused;
    total.waiting = result.waiting;
    if (!result.last_error.empty()) failure = result.last_error;
    const bool moved = result.sent + result.refused > 0;
    if (!moved || result.waiting == 0 || result.next_try) break;
  }
  std::cout << zantik::archive::ShareSummary(total) << '\n' << std::flush;
  if (!failure.empty()) SayError(failure);
  return std::cout && total.waiting == 0 ? 0 : kExitTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);

  Options options;
  if (const std::optional<std::string> problem = ParseArguments(argc, argv, &options)) {
    std::string text(kProgram);
    text.append(": ").append(*problem).append("\n").append(Usage());
    WriteAll(std::cerr, text);
    return kExitTrouble;
  }
  if (options.help) {
    WriteAll(std::cout, Usage());
    std::cout.flush();
    return std::cout ? 0 : kExitTrouble;
  }
  if (options.version) {
    std::cout << kProgram << ' ' << ZANTIK_VERSION << '\n' << std::flush;
    return std::cout ? 0 : kExitTrouble;
  }
  if (options.history) return WriteArchivedFrames(options);
  if (options.share || options.share_dry_run) return ShareArchivedFrames(options);

  // The port is taken before anything is written: a port in use leaves no header behind.
  std::unique_ptr<zantik::live::Source> udp;
  if (options.udp) {
    // --udp and --rate are the two parts of the description: the rate after the last '@'.
    std::string error;
    const std::optional<zantik::live::SourceDescription> description =
        zantik::live::ParseSourceDescription(
            "udp:" + *options.udp + "@" +
                std::to_string(options.udp_rate.value_or(zantik::live::kDefaultSampleRate)),
            &error);
    if (!description) {
      SayError(error);
      return kExitTrouble;
    }
    // Caught before the port is seen open, so that whoever sends to it may also stop us.
    CatchStopSignals();
    zantik::live::OpenedSource opened = zantik::live::OpenSource(*description);
    if (!opened.source) {
      SayError(opened.error);
      return kExitTrouble;
    }
    udp = std::move(opened.source);
  }

  // A transcript has no rows, so no header either.
  std::optional<zantik::RecordWriter> writer;
  if (!options.transcript) writer.emplace(&std::cout, options.format);
  ArchiveOut archive;
  InputDecoder decoder(options, writer ? &*writer : nullptr, &archive);
  // Frames that could not be stored count against the run only when storing was asked for.
  const auto stored = [&archive, &options] { return archive.Finish() || !options.archive; };
  if (udp) {
    decoder.ListenUdp(static_cast<zantik::live::UdpSource&>(*udp));
    return stored() && decoder.output_ok() ? 0 : kExitTrouble;
  }
  if (options.follow) {
    CatchStopSignals();
    const bool read = decoder.Follow(*options.follow);
    return stored() && read && decoder.output_ok() ? 0 : kExitTrouble;
  }
  bool all_read = true;
  for (const std::string& file : options.files) {
    if (!decoder.DecodeInput(file)) all_read = false;
    if (!decoder.output_ok()) break;
  }
  decoder.FlushOutputs();
  return stored() && all_read && decoder.output_ok() ? 0 : kExitTrouble;
}
