#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "zantik/live/clock.h"
#include "zantik/live/receiver.h"
#include "zantik/live/source.h"

namespace zantik::live {
namespace {

constexpr std::size_t kAudioBlock = 4096;  // samples
constexpr std::size_t kTextBlock = 64 * 1024;
constexpr std::size_t kMaxDatagram = 65536;
// Datagrams taken in one pump: about a second of gqrx's audio. A flood waits in the socket
// (whose buffer the system bounds) rather than in a queue of ours.
constexpr int kDatagramsPerPump = 64;
// A log replaced while its last line was unfinished: its writer may still end that line in the
// old file for this long.
constexpr double kReplacedGraceSeconds = 2;
// Bytes of a followed log remembered at its start and at the point read to: a log written
// again from its start shows itself there, even when it grew past where it was read.
constexpr std::size_t kSeen = 64;

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

Source::~Source() {
  if (owned_fd_ >= 0) ::close(owned_fd_);
}

Pumped Source::Fail(std::string error) {
  error_ = std::move(error);
  return Pumped::kFailed;
}

Pumped Run(Source& source, Receiver& receiver, const std::function<bool()>& stopping,
           const std::function<void()>& after_pump, int wait_ms) {
  Pumped pumped = Pumped::kMore;
  for (;;) {
    const bool stop = stopping && stopping();
    pumped = source.Pump(receiver, stop ? 0 : wait_ms);
    receiver.Tick();
    if (after_pump) after_pump();
    if (stop || pumped != Pumped::kMore) break;
  }
  receiver.Finish();
  if (after_pump) after_pump();
  return pumped;
}

// --- UDP audio

std::string Endpoint::Text() const {
  in_addr host{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &host, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  Endpoint endpoint;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string host(text.substr(0, colon));
    in_addr address{};
    // The loopback by its name too, as SDR programs and operators write it: no name service is
    // asked (that could hang, or answer otherwise than this computer's own loopback).
    if (::strcasecmp(host.c_str(), "localhost") == 0) {
      endpoint.address = Endpoint{}.address;
    } else if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
      endpoint.address = ntohl(address.s_addr);
    } else {
      return std::nullopt;
    }
    text.remove_prefix(colon + 1);
  }
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

std::unique_ptr<UdpSource> UdpSource::Open(const Endpoint& where, double sample_rate,
                                           std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(where.address);
  address.sin_port = htons(where.port);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int failure = errno;
    if (fd >= 0) ::close(fd);
    if (error != nullptr) *error = "cannot listen on " + where.Text() + ": " + Reason(failure);
    return nullptr;
  }
  // Room for a second or two of audio while the demodulator is busy: a datagram lost is a gap
  // in the keying. The system may grant less; that is no reason to stop.
  const int buffer_bytes = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  // The system counts the datagrams it drops when that room is full: audio lost, not late.
  const int count_drops = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &count_drops, sizeof count_drops);
  return std::unique_ptr<UdpSource>(new UdpSource(fd, where, sample_rate));
}

UdpSource::UdpSource(int fd, const Endpoint& where, double sample_rate)
    : Source("udp:" + where.Text()),
      fd_(fd),
      where_(where),
      sample_rate_(sample_rate),
      datagram_(kMaxDatagram),
      samples_(kMaxDatagram / 2) {}

UdpSource::~UdpSource() { ::close(fd_); }

Pumped UdpSource::Pump(Receiver& receiver, int wait_ms) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, wait_ms) <= 0) return Pumped::kMore;  // a signal ends the wait early
  for (int taken = 0; taken < kDatagramsPerPump; ++taken) {
    iovec data{datagram_.data(), datagram_.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Datagrams dropped before this one: the keying jumps here, and the demodulator is told.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); n >= 0 && c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      std::uint32_t dropped = 0;
      std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
      if (dropped != dropped_) receiver.AudioLost();
      dropped_ = dropped;
    }
    if (n <= 1) continue;  // empty, one byte, or an error that was this datagram's
    const std::size_t count = static_cast<std::size_t>(n) / 2;  // an odd last byte is dropped
    for (std::size_t i = 0; i < count; ++i) {
      const auto value = static_cast<std::int16_t>(datagram_[2 * i] | (datagram_[2 * i + 1] << 8));
      samples_[i] = static_cast<float>(value) / 32768.0f;
    }
    receiver.Audio(std::span<const float>(samples_.data(), count));
  }
  return Pumped::kMore;
}

// --- Raw PCM, recordings, texts

PcmSource::PcmSource(int fd, double sample_rate, std::string name)
    : Source(std::move(name)), pcm_(fd, sample_rate), samples_(kAudioBlock) {}

Pumped PcmSource::Pump(Receiver& receiver, int /*wait_ms*/) {
  const std::size_t n = pcm_.Read(samples_);
  if (n == 0) return pcm_.ok() ? Pumped::kEnd : Fail(name_ + ": " + pcm_.error());
  receiver.Audio(std::span<const float>(samples_.data(), n));
  return Pumped::kMore;
}

RecordingSource::RecordingSource(const std::string& path)
    : Source(path), file_(path), piped_(false), samples_(kAudioBlock) {
  if (!file_.ok()) error_ = file_.error();
}

RecordingSource::RecordingSource(const cw::StreamHead& head, const std::string& name)
    : Source(name), file_(head, name), piped_(true), samples_(kAudioBlock) {
  if (!file_.ok()) error_ = file_.error();
}

Pumped RecordingSource::Pump(Receiver& receiver, int /*wait_ms*/) {
  const std::size_t n = file_.Read(samples_);
  if (n == 0) return file_.ok() ? Pumped::kEnd : Fail(file_.error());
  receiver.Audio(std::span<const float>(samples_.data(), n));
  return Pumped::kMore;
}

TextSource::TextSource(int fd, std::string name, std::string_view taken)
    : Source(std::move(name)), fd_(fd), taken_(taken), block_(kTextBlock) {}

Pumped TextSource::Pump(Receiver& receiver, int /*wait_ms*/) {
  if (!taken_.empty()) {
    // What was read in telling text from audio comes first.
    receiver.Text(taken_);
    taken_.clear();
    return Pumped::kMore;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0 && errno == EINTR) continue;
    // The unfinished last line of a text that could not be read on is dropped: it may be cut
    // short.
    if (n < 0) return Fail(name_ + ": " + Reason(errno));
    if (n == 0) return Pumped::kEnd;
    receiver.Text(std::string_view(block_.data(), static_cast<std::size_t>(n)));
    return Pumped::kMore;
  }
}

// --- A followed log

std::unique_ptr<LogSource> LogSource::Open(const std::string& path, std::string* error,
                                           const Clock* clock) {
  // Not blocking: a named pipe would otherwise hold whoever pumps until someone writes into it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  int failure = fd < 0 ? errno : 0;
  if (failure == 0 && ::fstat(fd, &info) != 0) failure = errno;
  if (failure == 0 && S_ISDIR(info.st_mode)) failure = EISDIR;
  if (failure != 0) {
    if (fd >= 0) ::close(fd);
    if (error != nullptr) *error = path + ": " + Reason(failure);
    return nullptr;
  }
  return std::unique_ptr<LogSource>(new LogSource(
      path, fd,
      {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)},
      clock != nullptr ? clock : &SystemTime()));
}

LogSource::LogSource(const std::string& path, int fd, Identity identity, const Clock* clock)
    : Source(path), path_(path), fd_(fd), identity_(identity), clock_(clock), block_(kTextBlock) {}

LogSource::~LogSource() { ::close(fd_); }

bool LogSource::ReadOn(Receiver& receiver) {
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd_, block_.data(), block_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end for now (an error is tried again at the next look)
    any = true;
    const std::string_view bytes(block_.data(), static_cast<std::size_t>(n));
    offset_ += n;
    if (head_.size() < kSeen) head_.append(bytes.substr(0, kSeen - head_.size()));
    tail_.append(bytes.substr(bytes.size() > kSeen ? bytes.size() - kSeen : 0));
    if (tail_.size() > kSeen) tail_.erase(0, tail_.size() - kSeen);
    line_open_ = bytes.back() != '\n' && bytes.back() != '\r';
    receiver.Text(bytes);
  }
  return any;
}

bool LogSource::StillTheSame() const {
  std::string seen(kSeen, '\0');
  if (!head_.empty()) {
    const ssize_t n = ::pread(fd_, seen.data(), head_.size(), 0);
    if (n != static_cast<ssize_t>(head_.size()) || seen.compare(0, head_.size(), head_) != 0) {
      return false;
    }
  }
  if (!tail_.empty()) {
    const off_t at = offset_ - static_cast<off_t>(tail_.size());
    const ssize_t n = ::pread(fd_, seen.data(), tail_.size(), at);
    if (n != static_cast<ssize_t>(tail_.size()) || seen.compare(0, tail_.size(), tail_) != 0) {
      return false;
    }
  }
  return true;
}

void LogSource::StartOver(int fd, Identity identity) {
  if (fd != fd_) ::close(fd_);
  fd_ = fd;
  identity_ = identity;
  offset_ = 0;
  head_.clear();
  tail_.clear();
  line_open_ = false;
  replaced_seen_.reset();
}

Pumped LogSource::Pump(Receiver& receiver, int wait_ms) {
  // A log written again from its start: shorter than what was read, or, filled again past that
  // since the last look, with other bytes where the read ones were. Looked at before reading
  // on, so that nothing is read from the middle of the new text.
  struct stat opened {};
  if (::fstat(fd_, &opened) == 0 && S_ISREG(opened.st_mode) &&
      (opened.st_size < offset_ || !StillTheSame()) && ::lseek(fd_, 0, SEEK_SET) == 0) {
    StartOver(fd_, identity_);
    receiver.Restart("truncated, reading from the start");
  }
  bool any = ReadOn(receiver);
  if (first_pump_) {
    first_pump_ = false;
    receiver.EndOfFirstRead();
  }
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) {
    // Deleted, or its folder was: what the writer still puts in the old file is read, and the
    // log is waited for.
    if (!missing_ && (errno == ENOENT || errno == ENOTDIR)) {
      missing_ = true;
      receiver.Note("deleted; waiting for it to come back");
    }
  } else if (Identity{static_cast<unsigned long long>(now.st_dev),
                      static_cast<unsigned long long>(now.st_ino)} != identity_) {
    const double clock = clock_->Now();
    if (any || !replaced_seen_) replaced_seen_ = clock;
    // The old file's last line may still be ended there by its writer.
    if (!line_open_ || clock - *replaced_seen_ >= kReplacedGraceSeconds) {
      const int fresh = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat fresh_info {};
      if (fresh >= 0 && ::fstat(fresh, &fresh_info) == 0) {
        StartOver(fresh, {static_cast<unsigned long long>(fresh_info.st_dev),
                          static_cast<unsigned long long>(fresh_info.st_ino)});
        missing_ = false;
        receiver.Restart("replaced, reading from the start");
        any = ReadOn(receiver) || any;
      } else if (fresh >= 0) {
        ::close(fresh);
      }
    }
  } else {
    missing_ = false;
  }
  if (!any && wait_ms > 0) ::poll(nullptr, 0, wait_ms);  // a signal ends the wait early
  return Pumped::kMore;
}

}  // namespace zantik::live
