/*
 * Appends received lines, each optionally preceded by a time line, to a transcript: either the
 * stream in out_ or a daily file in a folder, named by the UTC date. Put holds one open file and
 * reopens it when the day's file name changes or after a failure. Fail records a message in error_
 * and closes the file, and the next successful write clears error_.
 */
#include "zantik/live/transcript_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "zantik/record_export.h"

namespace zantik::live {

TranscriptWriter::~TranscriptWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path TranscriptWriter::DefaultFolder() {
  namespace fs = std::filesystem;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, and without HOME the result is the relative path
  // .local/share/zantik.
  if (data != nullptr && fs::path(data).is_absolute()) return fs::path(data) / "zantik";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local" / "share" / "zantik";
}

std::filesystem::path TranscriptWriter::DailyPath(const std::filesystem::path& folder,
                                                  double utc) {
  // Negative times are clamped to 0, the epoch's first day.
  const auto seconds = static_cast<std::time_t>(utc < 0 ? 0 : utc);
  std::tm day{};
  gmtime_r(&seconds, &day);
  char name[32];
  std::strftime(name, sizeof name, "rx-%Y-%m-%d.txt", &day);
  return folder / name;
}

bool TranscriptWriter::Fail(std::string reason) {
  error_ = "Cannot write " + path_.string() + ": " + std::move(reason);
  if (file_ != nullptr) std::fclose(file_);  // opened, and tried, again with the next line
  file_ = nullptr;
  return false;
}

bool TranscriptWriter::Write(std::optional<double> utc, std::string_view line) {
  std::string bytes;
  if (utc) {
    bytes = TimeLine(*utc);
    // A time line that formats to nothing is left out rather than written as an empty line.
    if (!bytes.empty()) bytes.push_back('\n');
  }
  bytes.append(line).push_back('\n');
  return Put(bytes, utc);
}

bool TranscriptWriter::Copy(std::string_view text) {
  if (text.empty()) return true;
  return Put(text, std::nullopt);
}

bool TranscriptWriter::Put(std::string_view bytes, std::optional<double> utc) {
  if (out_ != nullptr) {
    out_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_->flush();
    return static_cast<bool>(*out_);
  }
  // No folder given: the default one, as it stands now ($XDG_DATA_HOME may have changed).
  const std::filesystem::path folder = folder_.empty() ? DefaultFolder() : folder_;
  // Lines without a time of their own go to the file of the clock's current day.
  const std::filesystem::path path = DailyPath(folder, utc.value_or(clock_->Now()));
  if (file_ == nullptr || path != path_) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    path_ = path;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Fail("the folder cannot be made (" + error.message() + ")");
    // "a" appends and never truncates; "e" is the glibc flag for close-on-exec.
    file_ = std::fopen(path_.c_str(), "ae");
    if (file_ == nullptr) return Fail(std::strerror(errno));
  }
  // errno is cleared so that a short write which sets none still gets a message.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      std::fflush(file_) != 0) {
    return Fail(errno != 0 ? std::strerror(errno) : "write error");
  }
  error_.clear();
  return true;
}

}  // namespace zantik::live
