#pragma once
// First stage: where the samples come from. A recording in any format libsndfile reads, from a
// file or a pipe, or raw 16-bit PCM from a pipe (rtl_fm, arecord -t raw). Both hand out mono
// float blocks; a source that cannot be read says so in error() instead of throwing, and a
// recording cut short says where in break_off().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sf_private_tag;
struct SF_INFO;

namespace zantik::cw {

enum class AudioContainer : std::uint8_t { kNone, kWav, kRf64, kFlac, kOgg, kMp3, kAiff };

// What the first bytes of a file say it is: RIFF/WAVE, RF64, fLaC, OggS, ID3 or an MPEG audio
// frame sync, FORM/AIFF. Twelve bytes are enough. So that audio is known by its content, not by
// the file's name.
AudioContainer SniffAudioContainer(std::span<const std::byte> first_bytes);
inline bool LooksLikeAudio(std::span<const std::byte> first_bytes) {
  return SniffAudioContainer(first_bytes) != AudioContainer::kNone;
}

// Where a recording broke off: it could not be read to the end its container promises (a file
// cut short by a full disk or a recorder that died), or not read past some point at all.
struct BreakOff {
  double seconds = 0;  // of sound read before it
  std::string reason;  // libsndfile's, for a read error; empty for a recording simply cut short
};

// "pass.flac: the recording breaks off after 12.3 s; what came before it is decoded", the reason
// in brackets after the time when there is one. `name` names the recording as the operator knows
// it; `decimal_separator` is the window's regional one.
std::string BreakOffText(std::string_view name, const BreakOff& break_off,
                         std::string_view decimal_separator = ".");

// The lowest and highest sample rates decoded: the demodulator's decimator takes these.
inline constexpr int kLowestSampleRate = 8000;
inline constexpr int kHighestSampleRate = 192000;

// The first bytes of an input that may not seek (standard input, a pipe or FIFO, a device), looked
// at to tell a recording from text by its content, as a file's are. A pipe is looked into without
// taking anything from it; from anything else the bytes are read, and taken() hands them back to
// the text that begins with them.
class StreamHead {
 public:
  explicit StreamHead(int fd);  // fd is not closed here

  AudioContainer container() const { return container_; }
  bool is_audio() const { return container_ != AudioContainer::kNone; }
  // The bytes read from fd in looking: empty when they could be looked at without (a pipe).
  std::string_view taken() const { return taken_ ? std::string_view(seen_) : std::string_view(); }
  // errno of a read that failed, else 0.
  int error() const { return error_; }

 private:
  friend class AudioFileSource;
  // Enough to tell a container; as much of a WAV's header as a pipe holds.
  static constexpr std::size_t kSniffBytes = 12;
  static constexpr std::size_t kHeaderBytes = 64 * 1024;

  bool PeekPipe();

  int fd_;
  AudioContainer container_ = AudioContainer::kNone;
  std::string seen_;  // the first bytes (for a WAV on a pipe, its header as far as it came)
  bool taken_ = false;
  int error_ = 0;
};

class AudioFileSource {
 public:
  // A recording in a file; "-" is standard input, as libsndfile has it.
  explicit AudioFileSource(const std::string& path);
  // A recording arriving through a descriptor that may not seek, whose start `head` looked at;
  // `name` names it in messages. A WAV from a pipe is read as it arrives; the other containers,
  // in which libsndfile must seek, are first copied to an unlinked temporary file.
  AudioFileSource(const StreamHead& head, const std::string& name);
  ~AudioFileSource();
  AudioFileSource(const AudioFileSource&) = delete;
  AudioFileSource& operator=(const AudioFileSource&) = delete;

  // False when the recording cannot be opened, or its sample rate is not one decoded.
  bool ok() const { return error_.empty(); }
  // "cannot read 'pass.wav': File contains data in an unknown format."
  const std::string& error() const { return error_; }
  double sample_rate() const { return sample_rate_; }
  // Samples per channel the file says it holds (for a progress bar); 0 when it does not say.
  std::int64_t frames() const { return frames_; }

  // Fills `block` with the next samples, channels mixed to mono. Returns how many; 0 at the end
  // or after an error.
  std::size_t Read(std::span<float> block);

  // Once Read() has returned 0: where the recording broke off, if it was not read to its end.
  // What came before is sound audio.
  const std::optional<BreakOff>& break_off() const { return break_off_; }

 private:
  void OpenFile();
  void OpenStream(const StreamHead& head);
  bool Accept(const SF_INFO& info);
  void CheckEnd();

  std::string path_;
  std::string error_;
  sf_private_tag* file_ = nullptr;
  // The recording's descriptor when it is ours to close (libsndfile reads a duplicate of it);
  // -1 for a stream the caller holds.
  int fd_ = -1;
  bool seekable_ = false;  // fd_ is a regular file: its end can be looked at
  AudioContainer container_ = AudioContainer::kNone;
  std::optional<std::int64_t> promised_frames_;  // what the header says the file holds
  int channels_ = 1;
  double sample_rate_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t frames_read_ = 0;
  bool ended_ = false;
  std::optional<BreakOff> break_off_;
  std::vector<float> interleaved_;
};

// Signed 16-bit little-endian mono from a file descriptor (not closed here).
class RawPcmSource {
 public:
  RawPcmSource(int fd, double sample_rate) : fd_(fd), sample_rate_(sample_rate) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  double sample_rate() const { return sample_rate_; }
  std::size_t Read(std::span<float> block);

 private:
  int fd_;
  double sample_rate_;
  std::string error_;
  std::vector<std::uint8_t> bytes_;
  bool odd_byte_ = false;  // a sample's first byte came at the end of the last read
  std::uint8_t low_byte_ = 0;
};

}  // namespace zantik::cw
