#include "zantik/cw/audio_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "container_check.h"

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

std::string BreakOffText(std::string_view name, const BreakOff& break_off,
                         std::string_view decimal_separator) {
  // Tenths, in the same digits whatever the locale says of them.
  const auto tenths = static_cast<long long>(std::llround(break_off.seconds * 10));
  std::string text(name);
  text += ": the recording breaks off after ";
  text += std::to_string(tenths / 10);
  text += decimal_separator;
  text += std::to_string(tenths % 10);
  text += " s";
  if (!break_off.reason.empty()) text += " (" + break_off.reason + ")";
  text += "; what came before it is decoded";
  return text;
}

StreamHead::StreamHead(int fd) : fd_(fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error_ = errno;
    return;
  }
  // Someone typing at a terminal sends text; it is not held up until twelve bytes have come.
  if (::isatty(fd)) return;
  if (S_ISFIFO(info.st_mode) && PeekPipe()) {
    container_ = SniffAudioContainer(std::as_bytes(std::span(seen_.data(), seen_.size())));
    return;
  }
  // A device or a socket: what is looked at is taken.
  taken_ = true;
  seen_.resize(kSniffBytes);
  std::size_t have = 0;
  while (have < kSniffBytes) {
    const ssize_t n = ::read(fd, seen_.data() + have, kSniffBytes - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  seen_.resize(have);
  if (error_ == 0) {
    container_ = SniffAudioContainer(std::as_bytes(std::span(seen_.data(), seen_.size())));
  }
}

// Copies the start of the pipe's contents without taking them (tee(2)): enough to tell a
// container, and as much of a WAV's header as has come. False when the pipe cannot be looked into
// so (then it is read like any stream).
bool StreamHead::PeekPipe() {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return false;
  bool peeked = false;
  for (;;) {
    // Waits until the writer has written something, or is gone.
    const ssize_t n = ::tee(fd_, copy[1], kHeaderBytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    peeked = true;
    seen_.resize(static_cast<std::size_t>(n));
    std::size_t have = 0;
    while (have < seen_.size()) {
      const ssize_t got = ::read(copy[0], seen_.data() + have, seen_.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    seen_.resize(have);
    if (n == 0 || seen_.size() >= kSniffBytes) break;
    // Fewer bytes than tell a container: more may come, unless the writer is gone.
    pollfd hangup{fd_, 0, 0};
    if (::poll(&hangup, 1, 0) > 0 && (hangup.revents & POLLHUP) != 0) break;
    ::usleep(10000);
  }
  ::close(copy[0]);
  ::close(copy[1]);
  return peeked;
}

AudioFileSource::AudioFileSource(const std::string& path) : path_(path) {
  const int fd = path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                             : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot read '" + path_ + "': " + std::strerror(errno);
    return;
  }
  fd_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error_ =
        "cannot read '" + path_ + "': " + std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
    return;
  }
  if (S_ISREG(info.st_mode)) {
    OpenFile();
  } else {
    OpenStream(StreamHead(fd));
  }
}

AudioFileSource::AudioFileSource(const StreamHead& head, const std::string& name) : path_(name) {
  OpenStream(head);
}

AudioFileSource::~AudioFileSource() {
  if (file_ != nullptr) sf_close(file_);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

internal::ReadAt FileReader(int fd) {
  return [fd](std::uint64_t offset, std::span<std::byte> into) -> std::size_t {
    std::size_t have = 0;
    while (have < into.size()) {
      const ssize_t n =
          ::pread(fd, into.data() + have, into.size() - have, static_cast<off_t>(offset + have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    return have;
  };
}

internal::ReadAt BufferReader(std::string_view bytes) {
  return [bytes](std::uint64_t offset, std::span<std::byte> into) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min(into.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), bytes.data() + offset, n);
    return n;
  };
}

// libsndfile reading through a descriptor of its own: it closes the one it is given when it
// cannot open the recording, whatever it was asked, and ours is still looked at after that.
SNDFILE* OpenDuplicate(int fd, SF_INFO* info) {
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return nullptr;
  return sf_open_fd(duplicate, SFM_READ, info, SF_TRUE);
}

// libsndfile's words without its "Error : " and full stop, to stand inside a sentence of ours.
std::string Reason(const char* message) {
  std::string_view text(message);
  if (text.starts_with("Error : ")) text.remove_prefix(8);
  if (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

bool AudioFileSource::Accept(const SF_INFO& info) {
  const std::string cannot = "cannot read '" + path_ + "': ";
  // A header cut short can leave libsndfile with a format no recording has.
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1000 ||
      info.samplerate > 768000) {
    error_ = cannot + std::to_string(info.channels) + " channels at " +
             std::to_string(info.samplerate) + " Hz is not a recording";
    return false;
  }
  if (info.samplerate < kLowestSampleRate || info.samplerate > kHighestSampleRate) {
    error_ = cannot + "recorded at " + std::to_string(info.samplerate) +
             " Hz; only recordings at " + std::to_string(kLowestSampleRate) + " to " +
             std::to_string(kHighestSampleRate) + " Hz are decoded";
    return false;
  }
  channels_ = info.channels;
  sample_rate_ = info.samplerate;
  // MP3 and some streams do not know their length; a header may claim more than the file has.
  if (info.frames > 0 && info.frames != SF_COUNT_MAX) frames_ = info.frames;
  return true;
}

void AudioFileSource::OpenFile() {
  seekable_ = true;
  const internal::ReadAt read = FileReader(fd_);
  std::array<std::byte, StreamHead::kSniffBytes> start{};
  container_ = SniffAudioContainer(std::span(start.data(), read(0, start)));
  SF_INFO info{};
  file_ = OpenDuplicate(fd_, &info);
  if (file_ == nullptr) {
    std::string reason = sf_strerror(nullptr);
    // libsndfile says an MP3 it cannot read "does not exist"; the frames say why.
    struct stat st {};
    if (container_ == AudioContainer::kMp3 && ::fstat(fd_, &st) == 0) {
      reason = internal::Mp3Trouble(read, static_cast<std::uint64_t>(st.st_size));
    }
    error_ = "cannot read '" + path_ + "': " + reason;
    return;
  }
  if (!Accept(info)) return;
  if (container_ == AudioContainer::kFlac) {
    if (frames_ > 0) promised_frames_ = frames_;  // STREAMINFO's count of samples
  } else {
    promised_frames_ = internal::PromisedFrames(container_, read);
  }
}

void AudioFileSource::OpenStream(const StreamHead& head) {
  if (head.error_ != 0) {
    error_ = "cannot read '" + path_ + "': " + std::strerror(head.error_);
    return;
  }
  container_ = head.container_;
  struct stat info {};
  if (container_ == AudioContainer::kWav && !head.taken_ && ::fstat(head.fd_, &info) == 0 &&
      S_ISFIFO(info.st_mode)) {
    // libsndfile reads a WAV from a pipe as it comes, trusting its header.
    SF_INFO sf_info{};
    file_ = OpenDuplicate(head.fd_, &sf_info);
    if (file_ == nullptr) {
      error_ = "cannot read '" + path_ + "': " + sf_strerror(nullptr);
      return;
    }
    if (Accept(sf_info)) {
      promised_frames_ = internal::PromisedFrames(container_, BufferReader(head.seen_));
    }
    return;
  }
  // The others, and a WAV whose first bytes are taken already, from a copy that can seek.
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/zantik-recording-XXXXXX";
  const int copy = ::mkostemp(name.data(), O_CLOEXEC);
  if (copy < 0) {
    error_ =
        "cannot read '" + path_ + "': no room for a copy to read it from: " + std::strerror(errno);
    return;
  }
  ::unlink(name.c_str());
  // The copy is ours to close from here on; a stream this source opened by its name is done
  // with once it is copied.
  const int stream = std::exchange(fd_, copy);
  const auto write_all = [copy](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(copy, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  };
  int write_error = write_all(head.taken());
  int read_error = 0;
  std::vector<char> block(64 * 1024);
  while (write_error == 0) {
    const ssize_t n = ::read(head.fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    write_error = write_all(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  if (stream >= 0) ::close(stream);
  if (read_error != 0) {
    error_ = "cannot read '" + path_ + "': " + std::strerror(read_error);
    return;
  }
  if (write_error != 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
    error_ = "cannot read '" + path_ + "': no room for a copy to read it from: " +
             std::strerror(write_error != 0 ? write_error : errno);
    return;
  }
  OpenFile();
}

std::size_t AudioFileSource::Read(std::span<float> block) {
  if (!ok() || ended_ || block.empty()) return 0;
  interleaved_.resize(block.size() * static_cast<std::size_t>(channels_));
  const sf_count_t frames =
      sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(block.size()));
  if (frames <= 0) {
    ended_ = true;
    CheckEnd();
    return 0;
  }
  frames_read_ += frames;
  const auto n = static_cast<std::size_t>(frames);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    for (int c = 0; c < channels_; ++c) sum += interleaved_[i * channels_ + c];
    block[i] = sum / static_cast<float>(channels_);
  }
  return n;
}

// Whether the recording was read to the end its container promises: the frames its header
// counts, the last Ogg page or MPEG frame whole. libsndfile stops quietly at the end of the bytes.
void AudioFileSource::CheckEnd() {
  std::string reason;
  if (sf_error(file_) != SF_ERR_NO_ERROR) reason = Reason(sf_strerror(file_));
  bool cut = promised_frames_ && frames_read_ < *promised_frames_;
  struct stat info {};
  if (!cut && seekable_ && ::fstat(fd_, &info) == 0) {
    cut =
        internal::StopsShort(container_, FileReader(fd_), static_cast<std::uint64_t>(info.st_size));
  }
  // Cut short is the whole story, whatever the decoder made of the last bytes.
  if (cut || !reason.empty()) {
    break_off_ = BreakOff{static_cast<double>(frames_read_) / sample_rate_, cut ? "" : reason};
  }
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
