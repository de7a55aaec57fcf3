#pragma once
// Where the receiver's input comes from. Every source has the same life: made (opened), pumped
// until it ends or is stopped, then dropped; each pump waits a little for input and hands what
// came to the receiver. The command line pumps them in a loop (Run), the window from its
// station's thread; neither knows which source it holds.
//
//   UdpSource        an SDR program's UDP audio (s16le mono datagrams), any address and rate
//   PcmSource        raw s16le mono PCM from a descriptor (rtl_fm, arecord -t raw)
//   RecordingSource  a recording libsndfile reads (WAV, FLAC, Ogg Vorbis, MP3)
//   TextSource       a text from a descriptor, read to its end
//   LogSource        a CW decoder's log followed as it grows, as tail -F does
//
// The sound card is a source too, but the window's (Qt Multimedia): it lives with the window.
// Which source to open is described once, as a SourceDescription (source_description.h), and opened
// by OpenSource.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/cw/audio_source.h"
#include "zantik/live/receiver.h"

namespace zantik::live {

class Clock;
class Receiver;

enum class Pumped : std::uint8_t {
  kMore,    // there may be more
  kEnd,     // the input ended
  kFailed,  // the input could not be read on: error() says why
};

class Source {
 public:
  virtual ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // What rows name as their source: "udp:127.0.0.1:7355", a file's name, "-".
  const std::string& name() const { return name_; }
  // How the receiver takes what it brings.
  virtual Road road() const = 0;
  // Samples a second of its audio; 0 for text.
  virtual double sample_rate() const { return 0; }
  // Waits at most `wait_ms` for input (0: not at all) and hands what came to `receiver`.
  virtual Pumped Pump(Receiver& receiver, int wait_ms) = 0;
  // Why the source failed, naming it: "pass.raw: cannot read raw PCM: Input/output error".
  const std::string& error() const { return error_; }

  // The descriptor `fd` is closed with the source (one it was opened on).
  void CloseWithSource(int fd) { owned_fd_ = fd; }

 protected:
  explicit Source(std::string name) : name_(std::move(name)) {}
  Pumped Fail(std::string error);

  std::string name_;
  std::string error_;

 private:
  int owned_fd_ = -1;
};

// Pumps `source` into `receiver` until it ends, fails or `stopping` says so, then finishes the
// receiver (the line under way is handed on). `after_pump` is called after every pump (to flush
// what was written). What came before the stop is still read.
Pumped Run(Source& source, Receiver& receiver, const std::function<bool()>& stopping,
           const std::function<void()>& after_pump = {}, int wait_ms = 200);

// An IPv4 address and port to listen on.
struct Endpoint {
  std::uint32_t address = 0x7f000001;  // host order; 127.0.0.1 unless given
  std::uint16_t port = 0;
  // "127.0.0.1:7355"
  std::string Text() const;
  bool operator==(const Endpoint&) const = default;
};
// "[ADDR:]PORT", e.g. "7355", "0.0.0.0:7355" or "localhost:7355" (ADDR an IPv4 address or
// localhost); none when it is not one.
std::optional<Endpoint> ParseEndpoint(std::string_view text);

class UdpSource final : public Source {
 public:
  // Binds the port for audio at `sample_rate`; null, with *error ("cannot listen on
  // 127.0.0.1:7355: Address already in use"), when it cannot be had. Another program on the
  // port is an error, not a port to share.
  static std::unique_ptr<UdpSource> Open(const Endpoint& where, double sample_rate,
                                         std::string* error);
  ~UdpSource() override;

  Road road() const override { return Road::kLiveAudio; }
  double sample_rate() const override { return sample_rate_; }
  // Takes the datagrams waiting (a bounded number per pump: a flood cannot hold whoever pumps).
  Pumped Pump(Receiver& receiver, int wait_ms) override;
  // Becomes readable when a datagram waits (for an event loop).
  int fd() const { return fd_; }
  const Endpoint& where() const { return where_; }

 private:
  UdpSource(int fd, const Endpoint& where, double sample_rate);

  int fd_;
  Endpoint where_;
  double sample_rate_;
  std::vector<unsigned char> datagram_;
  std::vector<float> samples_;
  // Datagrams the system dropped for want of room in the socket's buffer, as it last counted.
  std::uint32_t dropped_ = 0;
};

class PcmSource final : public Source {
 public:
  // Reads `fd` (not closed here) as signed 16-bit little-endian mono at `sample_rate`.
  PcmSource(int fd, double sample_rate, std::string name);
  Road road() const override { return Road::kRecording; }
  double sample_rate() const override { return pcm_.sample_rate(); }
  Pumped Pump(Receiver& receiver, int wait_ms) override;

 private:
  cw::RawPcmSource pcm_;
  std::vector<float> samples_;
};

class RecordingSource final : public Source {
 public:
  explicit RecordingSource(const std::string& path);
  // A recording arriving through a descriptor (a pipe) whose start `head` looked at.
  RecordingSource(const cw::StreamHead& head, const std::string& name);
  // False, with error(), when the recording cannot be opened.
  bool ok() const { return error_.empty(); }
  // It came through a descriptor: no header of a file was there to read its start from.
  bool piped() const { return piped_; }
  Road road() const override { return Road::kRecording; }
  double sample_rate() const override { return file_.sample_rate(); }
  // Where a recording cut short (or damaged) broke off, once it was read to there.
  const std::optional<cw::BreakOff>& break_off() const { return file_.break_off(); }
  Pumped Pump(Receiver& receiver, int wait_ms) override;

 private:
  cw::AudioFileSource file_;
  bool piped_;
  std::vector<float> samples_;
};

class TextSource final : public Source {
 public:
  // Reads `fd` (not closed here) to its end, after the bytes already `taken` from it.
  TextSource(int fd, std::string name, std::string_view taken = {});
  Road road() const override { return Road::kText; }
  Pumped Pump(Receiver& receiver, int wait_ms) override;

 private:
  int fd_;
  std::string taken_;
  std::vector<char> block_;
};

class LogSource final : public Source {
 public:
  // Opens the log; null, with *error ("cw.log: No such file or directory"), when it cannot be
  // read.
  // `clock` tells how long the old file of a replaced log has been quiet (not owned).
  static std::unique_ptr<LogSource> Open(const std::string& path, std::string* error,
                                         const Clock* clock = nullptr);
  ~LogSource() override;

  Road road() const override { return Road::kLiveText; }
  // Reads what the log gained. A log truncated or written again from its start, or replaced
  // by a new file, is read again from its start; what the old file still got before it was
  // replaced (its last line finished) is read first; a log that disappears is waited for. Each
  // of these is noted through the receiver.
  Pumped Pump(Receiver& receiver, int wait_ms) override;
  const std::string& path() const { return path_; }

 private:
  struct Identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const Identity&) const = default;
  };
  LogSource(const std::string& path, int fd, Identity identity, const Clock* clock);
  // Reads to the end for now; true when anything came.
  bool ReadOn(Receiver& receiver);
  // The text read so far is still the file's: the same first and last bytes.
  bool StillTheSame() const;
  void StartOver(int fd, Identity identity);

  std::string path_;
  int fd_;
  Identity identity_;
  off_t offset_ = 0;
  bool first_pump_ = true;
  bool missing_ = false;  // the path is gone; said once
  // A new file in the log's place waits while the old one's last line may still be finished:
  // since when the old one has not grown.
  std::optional<double> replaced_seen_;
  const Clock* clock_;
  bool line_open_ = false;  // the last byte read ended no line
  std::string head_;        // the first bytes read (up to kSeen)
  std::string tail_;        // the last bytes read (up to kSeen)
  std::vector<char> block_;
};

}  // namespace zantik::live
