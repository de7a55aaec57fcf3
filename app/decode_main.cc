// zantik-decode: decodes logged beacon text or recordings of the beacon from files or standard
// input into one CSV or JSON line per frame, for scripts and for logs too large to paste into the
// window.
//
// Each input is read in blocks and streamed through the decoder, so memory stays at about the
// longest line (for audio: the demodulator's fixed working set) whatever the size of the input.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantik/beacon_decoder.h"
#include "zantik/cw/audio_source.h"
#include "zantik/cw/pointed_tone.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/recording_start.h"
#include "zantik/cw/sample_clock.h"
#include "zantik/record_export.h"
#include "zantik/text_encoding.h"

namespace {

constexpr std::string_view kProgram = "zantik-decode";
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr int kExitTrouble = 2;

constexpr std::string_view kUsage =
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
    "  --rate=RATE      the sample rate of --udp audio (8000 to 192000; 48000 unless given)\n"
    "  --start-time=TIME  the UTC time (ISO 8601, e.g. 2026-12-13T10:20:31Z) at which a\n"
    "                   recording began, for recordings that do not say it themselves\n"
    "  --tone=HZ        the beacon's tone in recordings, --raw and --udp audio (150 to 2900):\n"
    "                   followed from there as Doppler moves it, and never left for a\n"
    "                   stronger signal elsewhere, as it may be when it is searched for\n"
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
    "Exit status: 0 when every input was read, even without a frame; 2 when an input could\n"
    "not be read, standard output could not be written or an option was wrong.\n";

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
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

std::optional<zantik::ExportFormat> FormatByName(std::string_view name) {
  if (name == "csv") return zantik::ExportFormat::kCsv;
  if (name == "jsonl") return zantik::ExportFormat::kJsonLines;
  return std::nullopt;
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
      int value = 0;
      const auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), value);
      if (ec != std::errc() || end != rate.data() + rate.size() || value < 8000 || value > 192000) {
        return "sample rate '" + std::string(rate) + "' is not a number from 8000 to 192000";
      }
      (name == "--raw" ? options->raw_rate : options->udp_rate) = value;
    } else if (arg == "--udp") {
      if (i + 1 == argc) return "option '--udp' needs a port, e.g. 7355";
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

// "[ADDR:]PORT" as an IPv4 socket address; loopback unless an address is given.
std::optional<sockaddr_in> ListenAddress(std::string_view text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string host(text.substr(0, colon));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
    text.remove_prefix(colon + 1);
  }
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

std::string AddressText(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// A datagram socket bound to `address`, or -1 with errno set.
int BindUdp(const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Room for a second or two of audio while the demodulator is busy: a datagram lost is a gap
  // in the keying. The system may grant less; that is no reason to stop.
  const int buffer_bytes = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  return fd;
}

double UtcNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void WriteAll(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void ReportError(std::string_view what, int error) {
  std::string line;
  line.append(kProgram).append(": ").append(what).append(": ").append(std::strerror(error));
  line.push_back('\n');
  WriteAll(std::cerr, line);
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

class RowSink : public zantik::DecodeSink {
 public:
  // `live`: the input is read as it is written, so a frame without a time of its own was
  // received about now.
  RowSink(std::string_view source, zantik::RecordWriter* writer, DiagnosticLog* log,
          bool live = false)
      : source_(source), writer_(writer), log_(log), live_(live) {}

  // A recording whose UTC start is known: its frames are dated in UTC, like live ones.
  void set_recording_start(std::optional<double> utc) { recording_start_ = utc; }

  void OnRecord(const zantik::TelemetryRecord& record) override {
    if (writer_ == nullptr) return;
    if (recording_start_ && record.received &&
        record.received_clock == zantik::ReceivedClock::kRecording) {
      zantik::TelemetryRecord stamped = record;
      stamped.received = *recording_start_ + *record.received;
      stamped.received_clock = zantik::ReceivedClock::kUtc;
      writer_->Write(source_, stamped);
      return;
    }
    if (live_ && !record.received) {
      zantik::TelemetryRecord stamped = record;
      stamped.received = UtcNow();
      stamped.received_clock = zantik::ReceivedClock::kUtc;
      writer_->Write(source_, stamped);
      return;
    }
    writer_->Write(source_, record);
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
  bool live_;
  std::optional<double> recording_start_;
};

class InputDecoder {
 public:
  // `writer` is null when a transcript is written instead of rows.
  InputDecoder(const Options& options, zantik::RecordWriter* writer)
      : writer_(writer),
        log_enabled_(!options.quiet),
        transcript_(options.transcript),
        raw_rate_(options.raw_rate),
        start_time_(options.start_time),
        tone_hz_(options.tone_hz),
        decode_options_{.split_headers = options.split_headers},
        block_(kBlockSize) {}

  // Decodes one input; false when it could not be read to its end (already reported).
  bool DecodeInput(const std::string& name) {
    const bool is_stdin = name == "-";
    const int fd = is_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(name, errno);
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
      error = errno;
    } else if (S_ISDIR(info.st_mode)) {
      error = EISDIR;
    } else if (raw_rate_) {
      error = PumpRaw(fd, name);
    } else if (S_ISREG(info.st_mode) && IsRecording(fd)) {
      // libsndfile opens the file by its name; ours is closed first.
      if (!is_stdin) ::close(fd);
      return DecodeRecording(name);
    } else if (const zantik::cw::StreamHead head(fd); head.is_audio()) {
      // A pipe, a FIFO or a device is told by its content too.
      const bool read = DecodeRecording(name, &head);
      if (!is_stdin) ::close(fd);
      return read;
    } else {
      error = head.error() != 0 ? head.error() : Pump(fd, name, head.taken());
    }
    if (!is_stdin) ::close(fd);
    if (error != 0) return Fail(name, error);
    FlushOutputs();
    return true;
  }

  // Follows a text log as it grows, as tail -f does, until SIGINT or SIGTERM; a log truncated or
  // replaced is read again from its start. False when it could not be read (already reported).
  bool Follow(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(name, errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode)) {
      const int error = S_ISDIR(opened.st_mode) ? EISDIR : errno;
      ::close(fd);
      return Fail(name, error);
    }
    RowSink sink(name, writer_, log_enabled_ ? &log_ : nullptr, /*live=*/true);
    std::optional<zantik::StreamDecoder> decoder(std::in_place, &sink, decode_options_);
    std::optional<zantik::TextFileDecoder> text(std::in_place);
    off_t offset = 0;
    int error = 0;
    while (error == 0 && output_ok_) {
      // What was written before the signal is still read, to its end.
      const bool stopping = stop_requested != 0;
      for (;;) {
        const ssize_t n = ::read(fd, block_.data(), block_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        offset += n;
        const std::string_view piece =
            text->Feed(std::string_view(block_.data(), static_cast<std::size_t>(n)));
        if (transcript_) {
          WriteAll(std::cout, piece);
        } else {
          decoder->Feed(piece);
        }
      }
      FlushOutputs();
      if (stopping || error != 0) break;

      std::string_view restart;
      struct stat now {};
      if (::stat(name.c_str(), &now) == 0 &&
          (now.st_ino != opened.st_ino || now.st_dev != opened.st_dev)) {
        const int fresh = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fresh >= 0 && ::fstat(fresh, &opened) == 0) {
          ::close(fd);
          fd = fresh;
          restart = "replaced";
        } else if (fresh >= 0) {
          ::close(fresh);
        }
      } else if (::fstat(fd, &now) == 0 && now.st_size < offset) {
        if (::lseek(fd, 0, SEEK_SET) == 0) restart = "truncated";
      }
      if (!restart.empty()) {
        // The unfinished line of the old text is no part of the new one.
        offset = 0;
        decoder.emplace(&sink, decode_options_);
        text.emplace();
        std::string note(kProgram);
        note.append(": ").append(name).append(": ").append(restart);
        WriteAll(std::cerr, note.append(", reading from the start\n"));
        continue;
      }
      ::poll(nullptr, 0, kFollowPollMs);  // a signal ends the wait early
    }
    if (transcript_) {
      WriteAll(std::cout, text->Finish());
    } else if (error == 0) {
      decoder->Feed(text->Finish());
      decoder->Finish();
    }
    ::close(fd);
    if (error != 0) return Fail(name, error);
    FlushOutputs();
    return true;
  }

  // Hears audio sent as UDP datagrams to `fd` (a bound datagram socket, closed here) until
  // SIGINT or SIGTERM.
  void ListenUdp(int fd, const std::string& where, double sample_rate) {
    const std::string source = "udp:" + where;
    // The demodulator counts seconds from the first sample; the rows give UTC, from when each
    // stretch of samples came in (the sender may pause and start again).
    zantik::cw::SampleClock clock(sample_rate);
    UdpSink sink(RowSink(source, writer_, log_enabled_ ? &log_ : nullptr), &clock);
    zantik::cw::LineCallback on_line;
    if (transcript_) {
      on_line = [this, &clock](const zantik::cw::TranscriptLine& line) {
        WriteTranscriptLine(line, &clock);
      };
    }
    zantik::cw::RecordingDecoder decoder(sample_rate, transcript_ ? nullptr : &sink, on_line);
    if (tone_hz_) decoder.SetTone(*tone_hz_);
    std::vector<unsigned char> datagram(kMaxDatagram);
    std::vector<float> samples(kMaxDatagram / 2);
    // When audio last came; whether the line under way was ended since, the stream gone quiet.
    auto last_audio = std::chrono::steady_clock::now();
    bool quiet_heard = true;
    while (stop_requested == 0 && output_ok_) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, kFollowPollMs) <= 0) {  // a signal ends the wait early
        const std::chrono::duration<double> idle = std::chrono::steady_clock::now() - last_audio;
        if (!quiet_heard && idle.count() > zantik::cw::kQuietAfterSeconds) {
          quiet_heard = true;
          clock.Arrived(static_cast<std::uint64_t>(zantik::cw::kQuietSilenceSeconds * sample_rate),
                        UtcNow());
          decoder.ProcessSilence(zantik::cw::kQuietSilenceSeconds);
          FlushOutputs();
        }
        continue;
      }
      const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), 0);
      if (n <= 1) continue;  // an error on a datagram socket is that datagram's
      last_audio = std::chrono::steady_clock::now();
      quiet_heard = false;
      const std::size_t count = static_cast<std::size_t>(n) / 2;  // an odd byte is dropped
      clock.Arrived(count, UtcNow());
      for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::int16_t>(datagram[2 * i] | (datagram[2 * i + 1] << 8));
        samples[i] = static_cast<float>(value) / 32768.0f;
      }
      decoder.Process(std::span<const float>(samples.data(), count));
      if (sink.TakeWritten()) FlushOutputs();
    }
    ::close(fd);
    decoder.Finish();
    FlushOutputs();
  }

  // False once standard output has failed; decoding more would only lose more.
  bool output_ok() const { return output_ok_; }

  void FlushOutputs() {
    log_.Flush();
    errno = 0;
    if (writer_ != nullptr ? !writer_->Flush() : !std::cout.flush()) NoteOutputFailure();
  }

 private:
  static constexpr std::size_t kAudioBlock = 4096;  // samples
  static constexpr int kFollowPollMs = 200;
  static constexpr std::size_t kMaxDatagram = 65536;

  // Rows of audio heard live: times from the first sample become UTC, and the caller learns
  // when a row was written, to hand it on at once.
  class UdpSink : public zantik::DecodeSink {
   public:
    UdpSink(RowSink rows, const zantik::cw::SampleClock* clock) : rows_(rows), clock_(clock) {}

    void OnRecord(const zantik::TelemetryRecord& record) override {
      zantik::TelemetryRecord stamped = record;
      if (record.received && record.received_clock == zantik::ReceivedClock::kRecording) {
        stamped.received = clock_->ToUtc(*record.received);
        stamped.received_clock = zantik::ReceivedClock::kUtc;
      }
      rows_.OnRecord(stamped);
      written_ = true;
    }
    void OnDiagnostic(const zantik::Diagnostic& diagnostic) override {
      rows_.OnDiagnostic(diagnostic);
      written_ = true;
    }
    void OnUnreadableField(const zantik::UnreadableField& field) override {
      rows_.OnUnreadableField(field);
    }
    bool TakeWritten() { return std::exchange(written_, false); }

   private:
    RowSink rows_;
    const zantik::cw::SampleClock* clock_;
    bool written_ = false;
  };

  // Whether a regular file starts with the signature of an audio container.
  static bool IsRecording(int fd) {
    std::array<std::byte, 12> start{};
    const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
    return n > 0 && zantik::cw::LooksLikeAudio(std::span(start.data(), std::size_t(n)));
  }

  // Writes a transcript line at once: whoever follows the output sees it as it is heard. A line
  // heard live comes after a time line of its own, so that its frame keeps its time when the
  // transcript is decoded later.
  void WriteTranscriptLine(const zantik::cw::TranscriptLine& line,
                           const zantik::cw::SampleClock* clock = nullptr,
                           std::optional<double> start = std::nullopt) {
    std::string text;
    if (clock != nullptr || start) {
      text = zantik::TimeLine(clock != nullptr ? clock->ToUtc(line.start_seconds)
                                               : *start + line.start_seconds);
      if (!text.empty()) text.push_back('\n');
    }
    text.append(line.text);
    text.push_back('\n');
    WriteAll(std::cout, text);
    std::cout.flush();
    if (!std::cout) NoteOutputFailure();
  }

  // Samples from a source through the demodulator, to rows or to a transcript.
  // `start`: the recording's UTC start, when known; its rows and transcript lines are then
  // dated in UTC.
  template <typename Source>
  void Demodulate(Source& source, std::string_view name, std::optional<double> start) {
    RowSink sink(name, writer_, log_enabled_ ? &log_ : nullptr);
    sink.set_recording_start(start);
    zantik::cw::LineCallback on_line;
    if (transcript_) {
      on_line = [this, start](const zantik::cw::TranscriptLine& line) {
        WriteTranscriptLine(line, nullptr, start);
      };
    }
    zantik::cw::RecordingDecoder decoder(source.sample_rate(), transcript_ ? nullptr : &sink,
                                         on_line);
    if (tone_hz_) decoder.SetTone(*tone_hz_);
    std::vector<float> samples(kAudioBlock);
    while (output_ok_) {
      const std::size_t n = source.Read(samples);
      if (n == 0) break;
      decoder.Process(std::span<const float>(samples.data(), n));
    }
    decoder.Finish();
  }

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

  // A recording libsndfile reads (from `head`'s descriptor when given); false (reported) when it
  // cannot be read to its end.
  bool DecodeRecording(const std::string& name, const zantik::cw::StreamHead* head = nullptr) {
    const auto source = head != nullptr ? std::make_unique<zantik::cw::AudioFileSource>(*head, name)
                                        : std::make_unique<zantik::cw::AudioFileSource>(name);
    if (source->ok()) Demodulate(*source, name, RecordingStart(name, /*has_header=*/!head));
    if (!source->ok() || source->break_off()) {
      FlushOutputs();
      std::string line(kProgram);
      line.append(": ").append(source->ok() ? zantik::cw::BreakOffText(name, *source->break_off())
                                            : source->error());
      WriteAll(std::cerr, line.append("\n"));
      return false;
    }
    FlushOutputs();
    return true;
  }

  // Raw 16-bit PCM from fd; returns 0 or the errno of a failed read.
  int PumpRaw(int fd, std::string_view name) {
    zantik::cw::RawPcmSource source(fd, *raw_rate_);
    Demodulate(source, name, RecordingStart(std::string(name), /*has_header=*/false));
    return source.ok() ? 0 : EIO;
  }

  // Reads fd to its end through a fresh decoder, after the bytes already `taken` from it;
  // returns 0 or the errno of a failed read.
  int Pump(int fd, std::string_view source, std::string_view taken = {}) {
    RowSink sink(source, writer_, log_enabled_ ? &log_ : nullptr);
    zantik::StreamDecoder decoder(&sink, decode_options_);
    zantik::TextFileDecoder text;
    for (;;) {
      errno = 0;
      // What was taken in telling text from audio comes first.
      const ssize_t n = taken.empty() ? ::read(fd, block_.data(), block_.size())
                                      : static_cast<ssize_t>(taken.copy(block_.data(), kBlockSize));
      taken = {};
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;  // the unfinished last line is dropped: it may be cut short
      }
      if (n == 0) break;
      const std::string_view piece =
          text.Feed(std::string_view(block_.data(), static_cast<std::size_t>(n)));
      // The transcript of a text is the text itself.
      if (transcript_) {
        WriteAll(std::cout, piece);
      } else {
        decoder.Feed(piece);
      }
      if (!std::cout) {
        NoteOutputFailure();
        return 0;
      }
      // A short read means the writer of a pipe has nothing more for now: show what we have,
      // so that a live feed piped in comes out as it arrives.
      if (static_cast<std::size_t>(n) < block_.size()) FlushOutputs();
      if (!output_ok_) return 0;
    }
    if (transcript_) {
      WriteAll(std::cout, text.Finish());
    } else {
      decoder.Feed(text.Finish());
      decoder.Finish();
    }
    return 0;
  }

  bool Fail(const std::string& name, int error) {
    FlushOutputs();  // so the message stands after the rows of the inputs before
    ReportError(name, error);
    return false;
  }

  void NoteOutputFailure() {
    if (!output_ok_) return;
    output_ok_ = false;
    if (errno != 0) {
      ReportError("standard output", errno);
    } else {
      std::string line(kProgram);
      WriteAll(std::cerr, line.append(": standard output: write error\n"));
    }
  }

  zantik::RecordWriter* writer_;
  bool log_enabled_;
  bool transcript_;
  std::optional<int> raw_rate_;
  std::optional<double> start_time_;
  std::optional<double> tone_hz_;
  zantik::DecodeOptions decode_options_;
  DiagnosticLog log_;
  std::vector<char> block_;
  bool output_ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);

  Options options;
  if (const std::optional<std::string> problem = ParseArguments(argc, argv, &options)) {
    std::string text(kProgram);
    text.append(": ").append(*problem).append("\n").append(kUsage);
    WriteAll(std::cerr, text);
    return kExitTrouble;
  }
  if (options.help) {
    WriteAll(std::cout, kUsage);
    std::cout.flush();
    return std::cout ? 0 : kExitTrouble;
  }
  if (options.version) {
    std::cout << kProgram << ' ' << ZANTIK_VERSION << '\n' << std::flush;
    return std::cout ? 0 : kExitTrouble;
  }

  // The port is taken before anything is written: a port in use leaves no header behind.
  std::optional<sockaddr_in> listen_address;
  int udp_fd = -1;
  if (options.udp) {
    listen_address = ListenAddress(*options.udp);
    if (!listen_address) {
      std::string text(kProgram);
      text.append(": '").append(*options.udp).append("' is not [ADDR:]PORT, e.g. 7355\n");
      WriteAll(std::cerr, text);
      return kExitTrouble;
    }
    // Caught before the port is seen open, so that whoever sends to it may also stop us.
    CatchStopSignals();
    udp_fd = BindUdp(*listen_address);
    if (udp_fd < 0) {
      ReportError("cannot listen on " + AddressText(*listen_address), errno);
      return kExitTrouble;
    }
  }

  // A transcript has no rows, so no header either.
  std::optional<zantik::RecordWriter> writer;
  if (!options.transcript) writer.emplace(&std::cout, options.format);
  InputDecoder decoder(options, writer ? &*writer : nullptr);
  if (options.udp) {
    decoder.ListenUdp(udp_fd, AddressText(*listen_address), options.udp_rate.value_or(48000));
    return decoder.output_ok() ? 0 : kExitTrouble;
  }
  if (options.follow) {
    CatchStopSignals();
    const bool read = decoder.Follow(*options.follow);
    return read && decoder.output_ok() ? 0 : kExitTrouble;
  }
  bool all_read = true;
  for (const std::string& file : options.files) {
    if (!decoder.DecodeInput(file)) all_read = false;
    if (!decoder.output_ok()) break;
  }
  decoder.FlushOutputs();
  return all_read && decoder.output_ok() ? 0 : kExitTrouble;
}
