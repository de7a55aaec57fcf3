#pragma once
// The station's telemetry archive: every frame heard or added, once, in an SQLite database
// (DataFolder()/telemetry.sqlite) that the window and the command line share.
//
// The file is an ordinary SQLite database (WAL journal) that the sqlite3 tool can read: table
// `frames` holds one row per frame with its line, mode, the 15 values (NULL where the frame does
// not carry the channel), suspect channels and why, time of reception, source and station;
// `sources` and `stations` name those; `share_targets` names the places frames are shared with
// and `outbox` keeps, per target, which frames wait, went or were refused (share_target.h). PRAGMA
// user_version is the schema version; an older archive is brought up to date when it is opened,
// step by step, and one written by a newer program is left alone.
//
// A frame is stored once: the same line from the same source at the same time of reception (or,
// for a frame without one, at the same line of the same source) is not stored again, so opening a
// log or recording twice adds nothing.
//
// Nothing here throws and nothing already stored is deleted or overwritten. When the database
// cannot be opened or written (a read-only file or folder, a full disk, another program holding it
// longer than the busy timeout, a damaged file, a file that is no archive), the call says why in a
// message that names the file, and the frames it could not store are kept in memory (up to
// kMaxKeptFrames) and stored with the next successful call. A damaged file is never replaced.
//
// One Archive is used by one thread at a time; several Archive objects, in one program or in
// several, may share a file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/archive/frame.h"

namespace zantik::archive {

// The schema this program writes: 1, the frames; 2, the state of sharing each frame with SiDS;
// 3, an outbox per share target (SiDS's rows moved into it).
inline constexpr int kSchemaVersion = 3;

// Frames kept in memory while the database cannot take them: half a year of a busy station's
// passes, in some tens of megabytes.
inline constexpr std::size_t kMaxKeptFrames = 100000;

// DataFolder()/telemetry.sqlite.
std::filesystem::path DefaultArchivePath();

struct ArchiveOptions {
  // How long a write waits for another program that holds the database before it gives up (the
  // frames are then kept for the next call).
  std::chrono::milliseconds busy_timeout{2000};
};

struct StoreResult {
  std::size_t added = 0;    // frames new to the archive, kept frames of earlier calls included
  std::size_t already = 0;  // frames the archive held before
  std::size_t kept = 0;     // frames held in memory, to be stored later
  std::size_t lost = 0;     // frames that found no room in memory either
  // Empty when every frame is in the archive; otherwise what went wrong, naming the file, and how
  // many frames are kept.
  std::string error;

  bool ok() const { return error.empty(); }
};

class Archive {
 public:
  explicit Archive(std::filesystem::path path, ArchiveOptions options = {});
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens the database when it is not open: makes the folder and the file when they are not
  // there, and brings an older schema up to date. False, with error(), when it cannot. Every other
  // call opens it by itself; this one is for saying early that something is wrong.
  bool Open();
  bool is_open() const;
  // Closes the database (frames kept in memory stay); the next call opens it again.
  void Close();

  // Stores the frames (and those kept from earlier calls) in one transaction.
  StoreResult Store(std::span<const Frame> frames);
  // Stores the frames kept from earlier calls, if any.
  StoreResult StoreKept() { return Store({}); }
  std::size_t kept_count() const { return kept_.size(); }

  // What the last failed call said, naming the file; empty when it went well.
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

  // The connection and its prepared statements, for this library's queries.
  struct Impl;
  Impl* impl() { return impl_.get(); }
  // Opens when needed; false (with error() set to "<what> <path>: <reason>") when it cannot.
  bool Ready(std::string_view what);

 private:
  bool Write(std::span<const Frame> frames, StoreResult* result);

  std::filesystem::path path_;
  ArchiveOptions options_;
  std::unique_ptr<Impl> impl_;
  std::vector<Frame> kept_;  // in the order they came
  std::string error_;
};

}  // namespace zantik::archive
