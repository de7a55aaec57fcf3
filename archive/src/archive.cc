/*
 * Stores decoded frames in an SQLite archive and turns SQLite's result codes into messages that
 * name the file. Open makes the folder and file, checks that the file is empty or this program's
 * archive at a schema it knows, migrates an older one, and prepares the statements that Write
 * reuses. Store writes frames held in memory from failed calls first, then the new ones, each
 * batch in one IMMEDIATE transaction that also queues shareable frames in every outbox. On any
 * failure the transaction is rolled back, the connection closed, and unstored frames kept in
 * memory up to kMaxKeptFrames.
 */
#include "zantik/archive/archive.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "archive_impl.h"
#include "zantik/user_folders.h"

namespace zantik::archive {
namespace internal {

// Joins the channel column names with ", ", putting `prefix` before each one; with "f." they come
// out as "f.bus_voltage, f.bus_current, …" in kChannelColumns' order.
std::string ChannelColumnList(std::string_view prefix) {
  std::string list;
  for (std::string_view column : kChannelColumns) {
    if (!list.empty()) list.append(", ");
    list.append(prefix).append(column);
  }
  return list;
}

// Picks a reason from the code: the extended codes it knows first, then the primary code (the low
// byte), then SQLite's own message. With a null db it falls back to sqlite3_errstr, and the OS
// errno is used only when a connection exists.
std::string Reason(sqlite3* db, int code, std::chrono::milliseconds busy_timeout) {
  const int system_error = db != nullptr ? sqlite3_system_errno(db) : 0;
  const auto with_system_error = [system_error](std::string text) {
    if (system_error != 0) text.append(" (").append(std::strerror(system_error)).append(")");
    return text;
  };
  switch (code) {
    case SQLITE_READONLY_DIRECTORY:
      return "its folder is read-only";
    case SQLITE_READONLY_DBMOVED:
      return "the file was moved or deleted while it was open";
    default:
      break;
  }
  // Extended codes such as SQLITE_IOERR_WRITE reduce to SQLITE_IOERR here, so one case covers
  // every variant of a family.
  switch (code & 0xFF) {
    case SQLITE_READONLY:
      return "the file or its folder is read-only";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "another program (another ZANTIK decoder?) holds it and did not let go within " +
             std::to_string(busy_timeout.count()) + " ms";
    case SQLITE_NOTADB:
      return "it is not an SQLite database; it is left as it is";
    case SQLITE_CORRUPT:
      return "the database is damaged; it is left as it is (the sqlite3 tool's .recover command "
             "can save what it holds)";
    case SQLITE_FULL:
      return "the disk is full";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return with_system_error("permission denied");
    case SQLITE_CANTOPEN:
      return with_system_error("it cannot be opened");
    case SQLITE_IOERR:
      // A write failure caused by ENOSPC is reported as a full disk even when SQLite itself gave
      // only an I/O error.
      if (system_error == ENOSPC) return "the disk is full";
      return with_system_error("reading or writing it failed");
    default:
      break;
  }
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return message != nullptr ? message : sqlite3_errstr(code);
}

// Fractional seconds since the system clock's epoch, used as the archived time of every row
// written in one Write.
double NowUtc() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Runs every statement in `sql` and returns only the result code; the text of SQLite's error is
// not kept, so callers get their message from Reason.
int Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace internal

using internal::BindOptional;
using internal::BindText;
using internal::StatementUse;

namespace {

// Marks the file as this program's archive (PRAGMA application_id): "ZNTK".
constexpr int kApplicationId = 0x5A4E544B;

// The schema, as one step per version from the first on. A step's text never changes once
// released: an archive at version n gets the steps after n, in order, each in the transaction
// that sets the version.
struct MigrationStep {
  // The user_version the archive has once this step has run.
  int version;
  // One or more statements, run together by Execute.
  const char* sql;
};

// Step 1 needs two partial unique indexes because SQLite treats NULLs in a unique index as
// distinct, so frames without a time of reception could never clash on received. Those frames are
// told apart by their line number instead.
constexpr MigrationStep kMigrations[] = {
    {1, R"sql(
-- Where frames came from: kind 'udp', 'sound card', 'recording', 'log' or 'text', and the address,
-- sound card or path.
CREATE TABLE sources(
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  location TEXT NOT NULL,
  UNIQUE(kind, location));
CREATE TABLE stations(
  id INTEGER PRIMARY KEY,
  callsign TEXT NOT NULL UNIQUE);
-- One row per frame. received: UTC seconds since 1970 when utc = 1, seconds into a recording
-- when utc = 0, NULL when not known. suspect: bit c set when channel c is in doubt, the reasons
-- in suspect_reasons. A channel the frame does not carry is NULL. archived: UTC seconds when
-- the row was written.
CREATE TABLE frames(
  id INTEGER PRIMARY KEY,
  received REAL,
  utc INTEGER NOT NULL,
  source_id INTEGER NOT NULL REFERENCES sources(id),
  line INTEGER NOT NULL,
  station_id INTEGER REFERENCES stations(id),
  mode TEXT NOT NULL,
  suspect INTEGER NOT NULL,
  bus_voltage REAL, bus_current REAL, batt1_temp REAL, batt2_temp REAL, shunt_info REAL,
  mission_system REAL, tx1_temp REAL, rx1_temp REAL, satellite_time REAL,
  panel_px_curr REAL, panel_mx_curr REAL, panel_py_curr REAL, panel_my_curr REAL,
  panel_pz_curr REAL, panel_mz_curr REAL,
  text TEXT NOT NULL,
  suspect_reasons TEXT NOT NULL,
  archived REAL NOT NULL);
-- A frame is stored once: the same line from the same source at the same time, or without a
-- time at the same line of the same source.
CREATE UNIQUE INDEX frames_heard_once ON frames(source_id, received, text)
  WHERE received IS NOT NULL;
CREATE UNIQUE INDEX frames_read_once ON frames(source_id, line, text) WHERE received IS NULL;
CREATE INDEX frames_by_utc ON frames(received, source_id, station_id) WHERE utc = 1;
PRAGMA application_id = 1515082827;
)sql"},
    {2, R"sql(
-- Sharing with the satellite's team (SiDS): every frame with a UTC time and no suspect channel.
-- state 0: waiting, 1: sent, 2: refused by the server (last_error says why; never sent again).
-- next_try: UTC seconds before which a frame that failed is not tried again.
CREATE TABLE shares(
  frame_id INTEGER PRIMARY KEY REFERENCES frames(id),
  received REAL NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_try REAL,
  last_error TEXT,
  done REAL);
CREATE INDEX shares_waiting ON shares(received, frame_id) WHERE state = 0;
INSERT INTO shares(frame_id, received)
  SELECT id, received FROM frames WHERE utc = 1 AND received IS NOT NULL AND suspect = 0;
)sql"},
    {3, R"sql(
-- The places frames are shared with, by name ('sids' first); a frame stored waits in the outbox
-- of each target known then. added: UTC seconds when the target's outbox was opened.
CREATE TABLE share_targets(
  name TEXT PRIMARY KEY,
  added REAL);
INSERT INTO share_targets(name) VALUES('sids');
-- One row per target (a name in share_targets) and frame to share; state, next_try and
-- last_error as in shares before.
CREATE TABLE outbox(
  target TEXT NOT NULL,
  frame_id INTEGER NOT NULL REFERENCES frames(id),
  received REAL NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_try REAL,
  last_error TEXT,
  done REAL,
  PRIMARY KEY(target, frame_id)) WITHOUT ROWID;
CREATE INDEX outbox_waiting ON outbox(target, received, frame_id) WHERE state = 0;
-- SiDS's rows, every state and failure as they were: a frame waiting goes on waiting.
INSERT INTO outbox(target, frame_id, received, state, attempts, next_try, last_error, done)
  SELECT 'sids', frame_id, received, state, attempts, next_try, last_error, done FROM shares;
DROP TABLE shares;
)sql"},
};
// Migrate runs the steps in array order and stops at the last one, so a new schema version also
// needs its step here.
static_assert(std::size(kMigrations) == kSchemaVersion, "one migration step per schema version");
static_assert(kApplicationId == 1515082827, "the first step writes the same application id");

// Prepares a long-lived statement; the handle comes back wrapped even when preparing fails, and
// *code tells the caller which case it is. The length passed includes the terminating nul.
internal::Statement Prepare(sqlite3* db, const std::string& sql, int* code) {
  sqlite3_stmt* statement = nullptr;
  *code = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1),
                             SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  return internal::Statement(statement);
}

// One integer from a statement without parameters (a PRAGMA's value).
int ReadInteger(sqlite3* db, const char* sql, int* value) {
  // The wrapper owns the statement from here on, so it is released on every return path, the early
  // failure included.
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  internal::Statement statement(raw);
  if (code != SQLITE_OK) return code;
  code = sqlite3_step(raw);
  if (code == SQLITE_ROW) {
    *value = sqlite3_column_int(raw, 0);
    return SQLITE_OK;
  }
  // A statement that yields no row leaves *value untouched and still counts as success.
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// The version is read inside the write transaction, so a second program that waited on the lock
// sees the version the first one committed and runs no step twice. Each step is followed by its
// own user_version update. A failure rolls back every step of this call, leaving the archive at
// the version it had before. The final read reports the version actually committed.
int Migrate(sqlite3* db, int* version) {
  // IMMEDIATE: a second program opening a new archive at the same moment waits here, then finds
  // the schema made.
  int code = internal::Execute(db, "BEGIN IMMEDIATE");
  if (code != SQLITE_OK) return code;
  code = ReadInteger(db, "PRAGMA user_version", version);
  for (const MigrationStep& step : kMigrations) {
    if (code != SQLITE_OK) break;
    if (step.version <= *version) continue;
    code = internal::Execute(db, step.sql);
    if (code != SQLITE_OK) break;
    code = internal::Execute(db, ("PRAGMA user_version = " + std::to_string(step.version)).c_str());
  }
  if (code == SQLITE_OK) code = internal::Execute(db, "COMMIT");
  if (code != SQLITE_OK) {
    internal::Execute(db, "ROLLBACK");
    return code;
  }
  return ReadInteger(db, "PRAGMA user_version", version);
}

// "1 frame", "0 frames", "3 frames": the plural is used for every count but one.
std::string FrameCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

}  // namespace

// Each prepared statement is released before sqlite3_close_v2 closes the connection, which stays
// open as long as any statement is left.
Archive::Impl::~Impl() {
  insert_frame.reset();
  insert_share.reset();
  list_share_targets.reset();
  find_source.reset();
  add_source.reset();
  find_station.reset();
  add_station.reset();
  sqlite3_close_v2(db);
}

// Example: Failure("Cannot read", SQLITE_FULL) gives "Cannot read /data/telemetry.sqlite: the disk
// is full".
std::string Archive::Impl::Failure(std::string_view what, int code) const {
  return std::string(what) + " " + path + ": " + internal::Reason(db, code, busy_timeout);
}

std::filesystem::path DefaultArchivePath() { return DataFolder() / "telemetry.sqlite"; }

Archive::Archive(std::filesystem::path path, ArchiveOptions options)
    : path_(std::move(path)), options_(options) {}

Archive::~Archive() = default;

bool Archive::is_open() const { return impl_ != nullptr; }

// Destroying Impl closes the connection and drops its cached source and station ids; kept_ and
// error_ are not touched.
void Archive::Close() { impl_.reset(); }

bool Archive::Open() {
  if (impl_) return true;
  const std::string prefix = "Cannot open the archive " + path_.string() + ": ";
  std::error_code ec;
  const std::filesystem::path folder = path_.parent_path();
  // An empty parent, as for a bare file name, means the current folder, and nothing is made for
  // it.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      error_ = prefix + "its folder cannot be made (" + ec.message() + ")";
      return false;
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->path = path_.string();
  impl->busy_timeout = options_.busy_timeout;
  const auto fail = [&](int code) {
    error_ = prefix + internal::Reason(impl->db, code, options_.busy_timeout);
    return false;
  };
  int code = sqlite3_open_v2(path_.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
  if (code != SQLITE_OK) return fail(code);
  // Extended codes are switched on so that Reason can tell a read-only folder or a moved file from
  // other failures.
  sqlite3_extended_result_codes(impl->db, 1);
  sqlite3_busy_timeout(impl->db, static_cast<int>(options_.busy_timeout.count()));
  // A file SQLite could open for reading only is given up before the first read: reading would
  // make its -wal and -shm files, read-only like it, which would keep it read-only after the
  // operator has made the file itself writable again.
  if (sqlite3_db_readonly(impl->db, "main") == 1) return fail(SQLITE_READONLY);

  // The first read: a file that is not a database, or is damaged, says so here.
  int application_id = 0;
  int objects = 0;
  code = ReadInteger(impl->db, "PRAGMA application_id", &application_id);
  if (code == SQLITE_OK) code = ReadInteger(impl->db, "PRAGMA user_version", &impl->version);
  if (code == SQLITE_OK) {
    code = ReadInteger(impl->db, "SELECT count(*) FROM sqlite_schema", &objects);
  }
  if (code != SQLITE_OK) return fail(code);
  // A new file has no application id, version 0 and no schema objects. A database made by another
  // tool with one table has one object and no application id, so it is refused and left alone.
  const bool empty = application_id == 0 && impl->version == 0 && objects == 0;
  if (application_id != kApplicationId && !empty) {
    error_ = prefix + "it is not a telemetry archive of this program; it is left as it is";
    return false;
  }
  if (impl->version > kSchemaVersion) {
    error_ = prefix + "it was written by a newer version of this program (schema " +
             std::to_string(impl->version) + "; this one knows up to " +
             std::to_string(kSchemaVersion) + "); it is left as it is";
    return false;
  }

  // WAL lets the window and the command line read while one of them writes. foreign_keys is a
  // per-connection setting, so it is set on every open.
  code = internal::Execute(impl->db,
                           "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                           " PRAGMA foreign_keys = ON;");
  if (code == SQLITE_OK && impl->version < kSchemaVersion) code = Migrate(impl->db, &impl->version);
  if (code != SQLITE_OK) return fail(code);

  const std::string insert_frame =
      "INSERT OR IGNORE INTO frames(received, utc, source_id, line, station_id, mode, suspect, " +
      internal::ChannelColumnList() +
      ", text, suspect_reasons, archived) VALUES(?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // The statements are prepared one after another; the first failure skips the rest and Open fails
  // with its code.
  impl->insert_frame = Prepare(impl->db, insert_frame, &code);
  if (code == SQLITE_OK) {
    impl->insert_share =
        Prepare(impl->db, "INSERT INTO outbox(target, frame_id, received) VALUES(?, ?, ?)", &code);
  }
  if (code == SQLITE_OK) {
    impl->list_share_targets = Prepare(impl->db, "SELECT name FROM share_targets", &code);
  }
  if (code == SQLITE_OK) {
    impl->find_source =
        Prepare(impl->db, "SELECT id FROM sources WHERE kind = ? AND location = ?", &code);
  }
  if (code == SQLITE_OK) {
    impl->add_source = Prepare(impl->db, "INSERT INTO sources(kind, location) VALUES(?, ?)", &code);
  }
  if (code == SQLITE_OK) {
    impl->find_station = Prepare(impl->db, "SELECT id FROM stations WHERE callsign = ?", &code);
  }
  if (code == SQLITE_OK) {
    impl->add_station = Prepare(impl->db, "INSERT INTO stations(callsign) VALUES(?)", &code);
  }
  if (code != SQLITE_OK) return fail(code);
  // impl_ is set only after every step has succeeded, so a failed Open leaves is_open() false, and
  // the local impl closes the connection it made.
  impl_ = std::move(impl);
  error_.clear();
  return true;
}

// Example: with what "Cannot store frames in the archive" and Open's error "Cannot open the
// archive /a.sqlite: the disk is full", error() becomes "Cannot store frames in the archive
// /a.sqlite: the disk is full".
bool Archive::Ready(std::string_view what) {
  if (Open()) return true;
  // Open's message starts "Cannot open the archive"; say what could not be done instead.
  const std::string opened = "Cannot open the archive ";
  if (error_.starts_with(opened)) error_ = std::string(what) + " " + error_.substr(opened.size());
  return false;
}

namespace {

// The names of the share targets, every one of which a frame to share waits for.
int ReadShareTargets(sqlite3_stmt* list, std::vector<std::string>* names) {
  // The statement is reset through StatementUse, so it can be stepped again by the next Write.
  StatementUse use(list);
  names->clear();
  int code = SQLITE_OK;
  while ((code = sqlite3_step(list)) == SQLITE_ROW) {
    names->emplace_back(internal::ColumnText(list, 0));
  }
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// The row id of a source or station, found or added; 0 when SQLite failed (code says why).
std::int64_t RowId(sqlite3* db, sqlite3_stmt* find, sqlite3_stmt* add,
                   std::initializer_list<std::string_view> key, int* code) {
  {
    // Looks the key up first; the parts are bound in order to parameters 1, 2, … of both
    // statements, so `key` must match their placeholders.
    StatementUse use(find);
    int index = 1;
    for (std::string_view part : key) BindText(find, index++, part);
    *code = sqlite3_step(find);
    if (*code == SQLITE_ROW) {
      *code = SQLITE_OK;
      return sqlite3_column_int64(find, 0);
    }
    if (*code != SQLITE_DONE) return 0;
  }
  StatementUse use(add);
  int index = 1;
  for (std::string_view part : key) BindText(add, index++, part);
  *code = sqlite3_step(add);
  if (*code != SQLITE_DONE) return 0;
  *code = SQLITE_OK;
  // The id of the row just added; it is valid only while the surrounding transaction lasts, which
  // is why a failed Write drops the cache.
  return sqlite3_last_insert_rowid(db);
}

}  // namespace

// Adds to result only after COMMIT succeeds, so frames counted in a transaction that is rolled
// back are never reported as added or already there.
bool Archive::Write(std::span<const Frame> frames, StoreResult* result) {
  if (!Ready("Cannot store frames in the archive")) return false;
  const std::string prefix = "Cannot store frames in the archive " + path_.string() + ": ";
  Impl& impl = *impl_;
  sqlite3* db = impl.db;
  // IMMEDIATE takes the write lock at once, so a database another program holds fails here after
  // the busy timeout rather than halfway through the frames.
  int code = internal::Execute(db, "BEGIN IMMEDIATE");
  // The outboxes as they are in this transaction: another program may have opened one since.
  if (code == SQLITE_OK)
    code = ReadShareTargets(impl.list_share_targets.get(), &impl.share_targets);
  std::size_t added = 0;
  std::size_t already = 0;
  const double now = internal::NowUtc();
  for (const Frame& frame : frames) {
    if (code != SQLITE_OK) break;
    // The cache key joins kind and location with a newline, so the kinds "udp" and "log" with the
    // same location stay two sources.
    const std::string source_key =
        std::string(SourceKindName(frame.source.kind)) + '\n' + frame.source.location;
    auto source = impl.source_ids.find(source_key);
    if (source == impl.source_ids.end()) {
      const std::int64_t id =
          RowId(db, impl.find_source.get(), impl.add_source.get(),
                {SourceKindName(frame.source.kind), frame.source.location}, &code);
      if (code != SQLITE_OK) break;
      source = impl.source_ids.emplace(source_key, id).first;
    }
    std::int64_t station_id = 0;
    if (!frame.station.empty()) {
      auto station = impl.station_ids.find(frame.station);
      if (station == impl.station_ids.end()) {
        const std::int64_t id =
            RowId(db, impl.find_station.get(), impl.add_station.get(), {frame.station}, &code);
        if (code != SQLITE_OK) break;
        station = impl.station_ids.emplace(frame.station, id).first;
      }
      station_id = station->second;
    }

    const TelemetryRecord& record = frame.record;
    // Only a time on the UTC clock counts; seconds into a recording are stored with utc = 0 and
    // are never shared.
    const bool utc = record.received && record.received_clock == ReceivedClock::kUtc;
    sqlite3_stmt* insert = impl.insert_frame.get();
    {
      StatementUse use(insert);
      int index = 1;
      BindOptional(insert, index++, record.received);
      sqlite3_bind_int(insert, index++, utc ? 1 : 0);
      sqlite3_bind_int64(insert, index++, source->second);
      sqlite3_bind_int64(insert, index++, static_cast<sqlite3_int64>(record.line));
      if (station_id != 0) {
        sqlite3_bind_int64(insert, index++, station_id);
      } else {
        sqlite3_bind_null(insert, index++);
      }
      BindText(insert, index++, KindOf(record.mode).code);
      sqlite3_bind_int(insert, index++, record.suspect);
      for (int ch = 0; ch < kChannelCount; ++ch) BindOptional(insert, index++, record.Value(ch));
      BindText(insert, index++, frame.text);
      BindText(insert, index++, frame.suspect_reasons);
      sqlite3_bind_double(insert, index++, now);
      code = sqlite3_step(insert);
    }
    if (code != SQLITE_DONE) break;
    code = SQLITE_OK;
    // INSERT OR IGNORE changes no row when a unique index already holds the frame; that frame is
    // counted as already there and gets no outbox rows.
    if (sqlite3_changes(db) == 0) {
      ++already;
      continue;
    }
    ++added;
    // One outbox row per target known in this transaction, holding the frame's UTC time so
    // outboxes are sent oldest first.
    if (utc && record.suspect == 0) {
      const std::int64_t frame_id = sqlite3_last_insert_rowid(db);
      sqlite3_stmt* share = impl.insert_share.get();
      for (const std::string& target : impl.share_targets) {
        StatementUse use(share);
        BindText(share, 1, target);
        sqlite3_bind_int64(share, 2, frame_id);
        sqlite3_bind_double(share, 3, *record.received);
        code = sqlite3_step(share);
        if (code != SQLITE_DONE) break;
        code = SQLITE_OK;
      }
      if (code != SQLITE_OK) break;
    }
  }
  if (code == SQLITE_OK) code = internal::Execute(db, "COMMIT");
  if (code != SQLITE_OK) {
    error_ = prefix + internal::Reason(db, code, options_.busy_timeout);
    internal::Execute(db, "ROLLBACK");
    Close();  // row ids seen in the transaction are gone with it; opened afresh next time
    return false;
  }
  result->added += added;
  result->already += already;
  return true;
}

// Example: kept_ holds 99,990 frames, the database is held by another program and 20 new frames
// come. Room is 10, so 10 are kept and 10 lost. The error ends "; 100000 frames are kept to be
// stored when it can; 10 frames could not be kept (no room left in memory)".
StoreResult Archive::Store(std::span<const Frame> frames) {
  StoreResult result;
  // Frames kept from earlier calls were heard first: they go first, and while they cannot be
  // stored the new ones join them without another wait on the database.
  bool stored = true;
  if (!kept_.empty()) {
    // When the kept frames fail, the new ones are not written at all; they join kept_ below
    // without a second wait on the busy timeout.
    stored = Write(kept_, &result);
    if (stored) kept_.clear();
  }
  // When the kept frames are stored but this write fails, result.added already counts them while
  // the new frames go to kept_.
  if (stored && !frames.empty()) stored = Write(frames, &result);
  if (!stored && !frames.empty()) {
    // kept_ never grows beyond kMaxKeptFrames, so this subtraction does not wrap.
    const std::size_t room = kMaxKeptFrames - kept_.size();
    const std::size_t keep = std::min(room, frames.size());
    kept_.insert(kept_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(keep));
    result.lost = frames.size() - keep;
  }
  result.kept = kept_.size();
  if (stored) {
    error_.clear();
    return result;
  }
  result.error = error_;
  if (result.kept > 0) {
    result.error.append("; ").append(FrameCount(result.kept));
    result.error.append(result.kept == 1 ? " is kept to be stored when it can"
                                         : " are kept to be stored when it can");
  }
  if (result.lost > 0) {
    result.error.append("; ").append(FrameCount(result.lost));
    result.error.append(" could not be kept (no room left in memory)");
  }
  return result;
}

}  // namespace zantik::archive
