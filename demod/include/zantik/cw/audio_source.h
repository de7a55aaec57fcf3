#pragma once
// First stage: where the samples come from. A recording in any format libsndfile reads, or
// raw 16-bit PCM from a pipe (rtl_fm, arecord -t raw). Both hand out mono float blocks; a
// source that cannot be read says so in error() instead of throwing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;

namespace zantik::cw {

enum class AudioContainer : std::uint8_t { kNone, kWav, kRf64, kFlac, kOgg, kMp3, kAiff };

// What the first bytes of a file say it is: RIFF/WAVE, RF64, fLaC, OggS, ID3 or an MPEG audio
// frame sync, FORM/AIFF. Twelve bytes are enough. So that audio is known by its content, not by
// the file's name.
AudioContainer SniffAudioContainer(std::span<const std::byte> first_bytes);
inline bool LooksLikeAudio(std::span<const std::byte> first_bytes) {
  return SniffAudioContainer(first_bytes) != AudioContainer::kNone;
}

class AudioFileSource {
 public:
  explicit AudioFileSource(const std::string& path);
  ~AudioFileSource();
  AudioFileSource(const AudioFileSource&) = delete;
  AudioFileSource& operator=(const AudioFileSource&) = delete;

  bool ok() const { return error_.empty(); }
  // "cannot read 'pass.wav': File contains data in an unknown format."
  const std::string& error() const { return error_; }
  double sample_rate() const { return sample_rate_; }
  // Samples per channel the file says it holds (for a progress bar); 0 when it does not say.
  std::int64_t frames() const { return frames_; }

  // Fills `block` with the next samples, channels mixed to mono. Returns how many; 0 at the end
  // or after an error.
  std::size_t Read(std::span<float> block);

 private:
  std::string path_;
  std::string error_;
  sf_private_tag* file_ = nullptr;
  int channels_ = 1;
  double sample_rate_ = 0;
  std::int64_t frames_ = 0;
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
