#pragma once
// The transcript: every line heard or read, as soon as it is complete, after a line of its own
// with its UTC time when that is known ("# 2026-12-13T10:20:31.4Z"). Frame lines stay frame
// lines, so a transcript opens and decodes like any log, each frame with its time. It goes to a
// stream (the command line's standard output) or to the day's file,
// $XDG_DATA_HOME/zantik/rx-YYYY-MM-DD.txt (~/.local/share when the variable is unset; the UTC
// date of the line). Each line is written through at once: a crash loses at most the line
// under way.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zantik/live/clock.h"

namespace zantik::live {

class TranscriptWriter {
 public:
  // Lines go to `out` (not owned).
  explicit TranscriptWriter(std::ostream* out) : out_(out) {}
  // Lines go to the file of their UTC day in `folder` (of today, by `clock`, for a line with no
  // time); the folder is made when missing. An empty `folder`: DefaultFolder() at each line.
  TranscriptWriter(std::filesystem::path folder, const Clock* clock)
      : folder_(std::move(folder)), clock_(clock) {}
  ~TranscriptWriter();
  TranscriptWriter(const TranscriptWriter&) = delete;
  TranscriptWriter& operator=(const TranscriptWriter&) = delete;

  // $XDG_DATA_HOME/zantik, or ~/.local/share/zantik when the variable is unset or relative.
  static std::filesystem::path DefaultFolder();
  // The file of the UTC day that `utc` falls on.
  static std::filesystem::path DailyPath(const std::filesystem::path& folder, double utc);

  // Writes `line`, after its time line when `utc` is given. False, with error() naming the file
  // and the reason, when it could not be written; the next line tries again.
  bool Write(std::optional<double> utc, std::string_view line);
  // Writes `text` as it stands (the transcript of a text is the text itself).
  bool Copy(std::string_view text);

  // "Cannot write /home/op/.local/share/zantik/rx-2026-12-13.txt: No space left on device";
  // empty once a line was written again.
  const std::string& error() const { return error_; }
  // The file written last; empty before the first line, or when writing to a stream.
  const std::filesystem::path& path() const { return path_; }

 private:
  bool Fail(std::string reason);
  bool Put(std::string_view bytes, std::optional<double> utc);

  std::ostream* out_ = nullptr;
  std::filesystem::path folder_;
  const Clock* clock_ = nullptr;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::string error_;
};

}  // namespace zantik::live
