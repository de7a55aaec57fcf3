#include "zantik/cw/audio_source.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zantik::cw {
namespace {

bool Matches(std::span<const std::byte> bytes, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  if (bytes.size() < at + n) return false;
  return std::memcmp(bytes.data() + at, text, n) == 0;
}

}  // namespace

AudioContainer SniffAudioContainer(std::span<const std::byte> b) {
  if (Matches(b, 0, "RIFF") && Matches(b, 8, "WAVE")) return AudioContainer::kWav;
  if (Matches(b, 0, "RF64")) return AudioContainer::kRf64;
  if (Matches(b, 0, "fLaC")) return AudioContainer::kFlac;
  if (Matches(b, 0, "OggS")) return AudioContainer::kOgg;
  if (Matches(b, 0, "FORM") && (Matches(b, 8, "AIFF") || Matches(b, 8, "AIFC"))) {
    return AudioContainer::kAiff;
  }
  if (Matches(b, 0, "ID3")) return AudioContainer::kMp3;
  if (b.size() >= 3) {
    // MPEG audio frame: 11 sync bits, a version other than "reserved", layer II or III (an MP3
    // is layer III), a bit rate and a sampling rate that exist. Layer I is left out: its first
    // two bytes FF FE are also the mark of a UTF-16 text, which Windows editors write.
    const auto b0 = static_cast<unsigned>(b[0]);
    const auto b1 = static_cast<unsigned>(b[1]);
    const auto b2 = static_cast<unsigned>(b[2]);
    const bool sync = b0 == 0xFF && (b1 & 0xE0) == 0xE0;
    const unsigned version = (b1 >> 3) & 3;
    const unsigned layer = (b1 >> 1) & 3;
    const unsigned bitrate = b2 >> 4;
    const unsigned sampling = (b2 >> 2) & 3;
    if (sync && version != 1 && (layer == 1 || layer == 2) && bitrate != 15 && sampling != 3) {
      return AudioContainer::kMp3;
    }
  }
  return AudioContainer::kNone;
}

AudioFileSource::AudioFileSource(const std::string& path) : path_(path) {
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    error_ = "cannot read '" + path + "': " + sf_strerror(nullptr);
    return;
  }
  // A header cut short can leave libsndfile with a format no recording has.
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1000 ||
      info.samplerate > 768000) {
    error_ = "cannot read '" + path + "': " + std::to_string(info.channels) + " channels at " +
             std::to_string(info.samplerate) + " Hz is not a recording";
    return;
  }
  channels_ = info.channels;
  sample_rate_ = info.samplerate;
  // MP3 and some streams do not know their length; a header may claim more than the file has.
  if (info.frames > 0 && info.frames != SF_COUNT_MAX) frames_ = info.frames;
}

AudioFileSource::~AudioFileSource() {
  if (file_ != nullptr) sf_close(file_);
}

std::size_t AudioFileSource::Read(std::span<float> block) {
  if (!ok() || block.empty()) return 0;
  interleaved_.resize(block.size() * static_cast<std::size_t>(channels_));
  const sf_count_t frames =
      sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(block.size()));
  if (frames <= 0) {
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
      error_ = "cannot read '" + path_ + "': " + sf_strerror(file_);
    }
    return 0;
  }
  const auto n = static_cast<std::size_t>(frames);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    for (int c = 0; c < channels_; ++c) sum += interleaved_[i * channels_ + c];
    block[i] = sum / static_cast<float>(channels_);
  }
  return n;
}

std::size_t RawPcmSource::Read(std::span<float> block) {
  if (!ok() || block.empty()) return 0;
  bytes_.resize(block.size() * 2);
  std::size_t have = 0;
  if (odd_byte_) {
    bytes_[0] = low_byte_;
    have = 1;
    odd_byte_ = false;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, bytes_.data() + have, bytes_.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = std::string("cannot read raw PCM: ") + std::strerror(errno);
      return 0;
    }
    have += static_cast<std::size_t>(got);
    // Whole samples, or the end of the stream.
    if (got == 0 || have >= 2) break;
  }
  const std::size_t n = have / 2;
  if (have % 2 != 0) {
    odd_byte_ = true;
    low_byte_ = bytes_[have - 1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<std::int16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
    block[i] = static_cast<float>(value) / 32768.0f;
  }
  return n;
}

}  // namespace zantik::cw
