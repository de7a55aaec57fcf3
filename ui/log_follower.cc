#include "log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <cstring>

namespace zantik::ui {
namespace {

double UtcNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

LogFollower::LogFollower(QObject* parent) : QObject(parent) {
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, &LogFollower::poll);
}

LogFollower::~LogFollower() { Close(); }

LogFollower::Opened LogFollower::Open(const QString& path, QString* error) {
  const QByteArray name = QFile::encodeName(path);
  // Not blocking: a named pipe would otherwise hold the window until someone writes into it.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  int failure = fd < 0 ? errno : 0;
  if (failure == 0 && ::fstat(fd, &info) != 0) failure = errno;
  if (failure == 0 && S_ISDIR(info.st_mode)) failure = EISDIR;
  if (failure != 0) {
    if (fd >= 0) ::close(fd);
    if (error) {
      *error = QStringLiteral("Cannot follow %1: %2")
                   .arg(QDir::toNativeSeparators(path), Reason(failure));
    }
    return {};
  }
  return {path, fd, static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
}

void LogFollower::start(Opened log) {
  stop();
  path_ = log.path;
  fd_ = log.fd;
  device_ = log.device;
  inode_ = log.inode;
  offset_ = 0;
  text_ = TextFileDecoder();
  partial_.clear();
  const QStringList lines = ReadLines();
  if (!lines.isEmpty()) emit existingLines(lines);
  timer_.start();
}

QStringList LogFollower::ReadLines() {
  QStringList lines;
  std::array<char, 65536> block;
  for (;;) {
    const ssize_t n = ::read(fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end for now (an error is tried again at the next look)
    offset_ += n;
    partial_.append(text_.Feed(std::string_view(block.data(), static_cast<std::size_t>(n))));
  }
  // CR LF, LF or a lone CR ends a line, as the decoder reads them; a CR at the very end may
  // still be followed by its LF.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = partial_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    if (partial_[end] == '\r' && end + 1 == partial_.size()) break;
    lines.push_back(
        QString::fromUtf8(partial_.data() + start, static_cast<qsizetype>(end - start)));
    start = end + (partial_.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  partial_.erase(0, start);
  return lines;
}

void LogFollower::poll() {
  if (fd_ < 0) return;
  // A log written again from its start, or a new file in its place.
  QString restart;
  struct stat now {};
  const QByteArray name = QFile::encodeName(path_);
  if (::stat(name.constData(), &now) == 0 && (now.st_ino != inode_ || now.st_dev != device_)) {
    const int fresh = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat opened {};
    if (fresh >= 0 && ::fstat(fresh, &opened) == 0) {
      // What the old file got before it was replaced is still read.
      const QStringList last = ReadLines();
      const double utc = UtcNow();
      for (const QString& line : last) emit lineRead(line, utc);
      if (fd_ < 0) {  // stopped by whoever got those lines
        ::close(fresh);
        return;
      }
      ::close(fd_);
      fd_ = fresh;
      device_ = opened.st_dev;
      inode_ = opened.st_ino;
      restart = QStringLiteral("replaced");
    } else if (fresh >= 0) {
      ::close(fresh);
    }
  } else if (::fstat(fd_, &now) == 0 && now.st_size < offset_) {
    if (::lseek(fd_, 0, SEEK_SET) == 0) restart = QStringLiteral("truncated");
  }
  if (!restart.isEmpty()) {
    // The unfinished line of the old text is no part of the new one.
    offset_ = 0;
    text_ = TextFileDecoder();
    partial_.clear();
    emit restarted(QStringLiteral("%1 was %2; reading it again from its start")
                       .arg(QFileInfo(path_).fileName(), restart));
    if (fd_ < 0) return;
  }
  const QStringList lines = ReadLines();
  const double utc = UtcNow();
  for (const QString& line : lines) {
    if (fd_ < 0) return;
    emit lineRead(line, utc);
  }
}

void LogFollower::stop() {
  if (fd_ < 0) return;
  const QStringList lines = ReadLines();
  partial_.append(text_.Finish());
  const double utc = UtcNow();
  const std::string last = std::move(partial_);
  Close();
  for (const QString& line : lines) emit lineRead(line, utc);
  if (!last.empty()) {
    std::string_view rest(last);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    emit lineRead(QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())), utc);
  }
}

void LogFollower::Close() {
  timer_.stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  partial_.clear();
}

}  // namespace zantik::ui
