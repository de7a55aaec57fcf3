/*
 * Tests the SQLite telemetry archive through its calls and through a second, raw SQLite connection
 * that reads what is actually on disk. They check that frames come back as stored and in time
 * order, that repeated frames are recognised and not stored twice, and that the batching writer
 * stores full batches and backs off after a failure. Files that cannot be written, are locked,
 * damaged or belong to something else are left as they are while the frames wait in memory up to a
 * bound. The last test builds an older-schema archive by hand and checks it is upgraded with its
 * frames intact.
 */
#include "zantik/archive/archive.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "archive_test_support.h"
#include "zantik/archive/archive_writer.h"
#include "zantik/archive/history.h"
#include "zantik/archive/share.h"
#include "zantik/record_export.h"

namespace zantik::archive {
namespace {

using namespace testing_support;

// Collects the frames ForEachFrame visits for `range`, with the callback asking to go on each
// time; a read error fails the calling test with its message, and the frames gathered so far are
// returned.
std::vector<StoredFrame> AllFrames(Archive& archive, const TimeRange& range = {}) {
  std::vector<StoredFrame> frames;
  std::string error;
  EXPECT_TRUE(ForEachFrame(
      archive, range,
      [&frames](const StoredFrame& frame) {
        frames.push_back(frame);
        return true;
      },
      &error))
      << error;
  return frames;
}

// Rows in the file, counted through a connection of its own: what is really on disk.
int RowsOnDisk(const fs::path& path, const char* table = "frames") {
  if (!fs::exists(path)) return 0;
  sqlite3* db = nullptr;
  // A missing file counts as 0 rows, so a test can check before the archive exists; -1 means the
  // file could not be opened or queried.
  int rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
  }
  // The handle is closed whether or not the open succeeded, as SQLite asks; closing a null handle
  // does nothing.
  sqlite3_close(db);
  return rows;
}

// The whole file as raw bytes, used to show that a file was left exactly as it was.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compares every field a caller can read back, including each channel's value.
void ExpectSameFrame(const Frame& got, const Frame& want) {
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.source, want.source);
  EXPECT_EQ(got.station, want.station);
  EXPECT_EQ(got.suspect_reasons, want.suspect_reasons);
  EXPECT_EQ(got.record.mode, want.record.mode);
  EXPECT_EQ(got.record.line, want.record.line);
  EXPECT_EQ(got.record.suspect, want.record.suspect);
  EXPECT_EQ(got.record.received, want.record.received);
  // The clock is compared only when there is a received time to go with it.
  if (want.record.received) {
    EXPECT_EQ(got.record.received_clock, want.record.received_clock);
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    EXPECT_EQ(got.record.Value(ch), want.record.Value(ch)) << "channel " << ch;
  }
}

// ---- What is stored comes back as it went in, once.

TEST(ArchiveTest, EveryKindOfFrameComesBackAsStored) {
  TempFolder folder;
  Archive archive(folder.path() / "zantik" / "telemetry.sqlite");
  // This frame adds a low-confidence channel on top of the unreadable field its line already has,
  // so its reasons name both.
  Frame suspect = FrameOf(kSuspectLine, Recording(), 7, 12.5, ReceivedClock::kRecording);
  suspect.record.suspect |= 1u << kTx1TempChannel;
  suspect.suspect_reasons = SuspectReasons(DecodeBeaconText(kSuspectLine).unreadable_fields,
                                           1u << kTx1TempChannel, FrameMode::kNormal);
  ASSERT_EQ(suspect.suspect_reasons,
            "Bus Current field \"T0D\" is not hexadecimal; read as 0; TX1 Temp heard with low "
            "confidence");
  const std::vector<Frame> frames = {
      FrameOf(kOtherNormalLine, Udp(), 2, kPassStart + 60.25),
      FrameOf(kNormalLine, Udp(), 1, kPassStart),
      FrameOf(kCustomLine, {SourceKind::kSoundCard, "USB Audio"}, 3, kPassStart + 30.0),
      suspect,
      FrameOf(kNormalLine, Log(), 12, std::nullopt, ReceivedClock::kUtc, ""),
      FrameOf(kNormalLine, {SourceKind::kText, ""}, 1),
  };
  const StoreResult stored = archive.Store(frames);
  EXPECT_TRUE(stored.ok()) << stored.error;
  EXPECT_EQ(stored.added, frames.size());

  // Frames with a UTC time oldest first, then the others in the order they came.
  const std::vector<StoredFrame> back = AllFrames(archive);
  ASSERT_EQ(back.size(), frames.size());
  // Frames 1, 2 and 0 carry UTC times kPassStart, +30 and +60.25 and come first, oldest first;
  // frames 3 (recording clock), 4 and 5 (no time) follow in the order given.
  const std::size_t order[] = {1, 2, 0, 3, 4, 5};
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameFrame(back[i].frame, frames[order[i]]);
  }
  // back[1] is frames[2], the custom-mode line.
  EXPECT_FALSE(back[1].frame.record.Carries(1)) << "a custom-mode frame carries the voltage only";
}

// One re-store scenario: `first` goes into an empty archive, then `then`, and the second store's
// counts and the rows on disk are checked.
struct DedupCase {
  const char* name;
  std::vector<Frame> first;
  std::vector<Frame> then;
  std::size_t added;    // by the second store
  std::size_t already;  // frames of the second store found there
};

// Lets gtest show a case by its name in failure messages.
void PrintTo(const DedupCase& c, std::ostream* os) { *os << c.name; }

std::vector<Frame> LogWithTimes(const Source& source) {
  return {FrameOf(kNormalLine, source, 2, kPassStart),
          FrameOf(kOtherNormalLine, source, 4, kPassStart + 40.0),
          FrameOf(kNormalLine, source, 6, kPassStart + 80.0)};
}

// The same lines with no times, so stored frames can only be told apart by source, line and text.
std::vector<Frame> LogWithoutTimes(const Source& source) {
  return {FrameOf(kNormalLine, source, 1), FrameOf(kOtherNormalLine, source, 2),
          FrameOf(kNormalLine, source, 3)};
}

const DedupCase kDedupCases[] = {
    {"live_frame_heard_again_at_the_same_time",
     {FrameOf(kNormalLine, Udp(), 1, kPassStart)},
     {FrameOf(kNormalLine, Udp(), 9, kPassStart)},
     0,
     1},
    {"live_frame_with_the_same_text_a_minute_later",
     {FrameOf(kNormalLine, Udp(), 1, kPassStart)},
     {FrameOf(kNormalLine, Udp(), 2, kPassStart + 60.0)},
     1,
     0},
    {"same_time_from_another_source",
     {FrameOf(kNormalLine, Udp(), 1, kPassStart)},
     {FrameOf(kNormalLine, {SourceKind::kSoundCard, "USB Audio"}, 1, kPassStart)},
     1,
     0},
    {"recording_opened_again",
     {FrameOf(kNormalLine, Recording(), 1, 3.5, ReceivedClock::kRecording),
      FrameOf(kOtherNormalLine, Recording(), 2, 43.5, ReceivedClock::kRecording)},
     {FrameOf(kNormalLine, Recording(), 1, 3.5, ReceivedClock::kRecording),
      FrameOf(kOtherNormalLine, Recording(), 2, 43.5, ReceivedClock::kRecording)},
     0,
     2},
    {"another_recording_with_the_same_frames",
     {FrameOf(kNormalLine, Recording(), 1, 3.5, ReceivedClock::kRecording)},
     {FrameOf(kNormalLine, Recording("/home/op/pass2.wav"), 1, 3.5, ReceivedClock::kRecording)},
     1,
     0},
    {"log_with_time_lines_added_twice", LogWithTimes(Log()), LogWithTimes(Log()), 0, 3},
    {"log_without_times_added_twice", LogWithoutTimes(Log()), LogWithoutTimes(Log()), 0, 3},
    {"log_that_grew",
     LogWithoutTimes(Log()),
     {FrameOf(kNormalLine, Log(), 3), FrameOf(kNormalLine, Log(), 4)},
     1,
     1},
    {"same_text_without_time_on_another_line",
     {FrameOf(kNormalLine, Log(), 1)},
     {FrameOf(kNormalLine, Log(), 5)},
     1,
     0},
    {"same_lines_in_another_log", LogWithoutTimes(Log()), LogWithoutTimes(Log("/tmp/b.log")), 3, 0},
};

class DeduplicationTest : public testing::TestWithParam<DedupCase> {};

// Rows on disk must equal the first store plus what the second added, so a frame counted as
// already there is not written again.
TEST_P(DeduplicationTest, StoresEachFrameOnce) {
  const DedupCase& c = GetParam();
  TempFolder folder;
  Archive archive(folder.path() / "telemetry.sqlite");
  const StoreResult first = archive.Store(c.first);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.added, c.first.size());
  const StoreResult then = archive.Store(c.then);
  ASSERT_TRUE(then.ok()) << then.error;
  EXPECT_EQ(then.added, c.added);
  EXPECT_EQ(then.already, c.already);
  EXPECT_EQ(RowsOnDisk(archive.path()), static_cast<int>(c.first.size() + c.added));
}

// Each case's name becomes its test name suffix, so names keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DeduplicationTest, testing::ValuesIn(kDedupCases),
                         [](const testing::TestParamInfo<DedupCase>& info) {
                           return info.param.name;
                         });

TEST(ArchiveTest, TwoArchivesShareOneFile) {
  // Two Archive objects on one path stand for two programs; the second finds the first's frames
  // already stored and adds no copies.
  TempFolder folder;
  Archive window(folder.path() / "telemetry.sqlite");
  Archive command_line(folder.path() / "telemetry.sqlite");
  ASSERT_TRUE(window.Store(LogWithTimes(Log())).ok());
  const StoreResult again = command_line.Store(LogWithTimes(Log()));
  EXPECT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.already, 3u);
  EXPECT_EQ(AllFrames(command_line).size(), 3u);
}

TEST(ArchiveWriterTest, StoresEachFullBatchAndTheRestWhenFlushed) {
  TempFolder folder;
  Archive archive(folder.path() / "telemetry.sqlite");
  {
    ArchiveWriter writer(&archive, 2);
    for (std::size_t line = 1; line <= 5; ++line) {
      EXPECT_TRUE(writer.Add(FrameOf(kNormalLine, Log(), line)));
      EXPECT_EQ(RowsOnDisk(archive.path()), static_cast<int>(line / 2 * 2)) << line;
    }
    EXPECT_EQ(writer.queued(), 1u);
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(RowsOnDisk(archive.path()), 5);
    EXPECT_TRUE(writer.Add(FrameOf(kNormalLine, Log(), 1)));
  }  // the writer flushes as it goes
  EXPECT_EQ(RowsOnDisk(archive.path()), 5);
}

// A database another program holds costs its busy timeout at every try: after a failure the
// writer queues frames without trying until its wait is over, and Finish tries regardless.
TEST(ArchiveWriterTest, WaitsAfterAFailureBeforeTryingAgain) {
  TempFolder folder;
  const fs::path path = folder.path() / "telemetry.sqlite";
  {
    Archive earlier(path);
    ASSERT_TRUE(earlier.Store(std::vector<Frame>{FrameOf(kNormalLine, Log(), 1)}).ok());
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The 20 ms busy timeout keeps each failing try short; the other connection's exclusive
  // transaction makes every write fail until it commits.
  Archive archive(path, ArchiveOptions{std::chrono::milliseconds(20)});
  ArchiveWriter writer(&archive, 1);
  // An hour's wait means no second try can happen within the test.
  writer.set_retry_wait(std::chrono::hours(1));
  EXPECT_FALSE(writer.Add(FrameOf(kNormalLine, Log(), 2)));
  // The frame that failed is held by the archive (kept_count 1), while the three added after it
  // stay queued in the writer, untried.
  EXPECT_EQ(archive.kept_count(), 1u);
  EXPECT_TRUE(Mentions(writer.totals().error, "did not let go"));
  for (std::size_t line = 3; line <= 5; ++line) {
    EXPECT_FALSE(writer.Add(FrameOf(kNormalLine, Log(), line)));
  }
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(writer.queued(), 3u) << "not tried again within the wait";
  EXPECT_EQ(archive.kept_count(), 1u);

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(writer.Finish());
  EXPECT_EQ(writer.totals().added, 4u);
  EXPECT_EQ(RowsOnDisk(path), 5);
}

TEST(ArchiveTest, DefaultPathFollowsXdgDataHome) {
  // The old value is copied because setenv may overwrite the string getenv returned; it is
  // restored afterwards so later tests see the environment unchanged.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_DATA_HOME", "/srv/station/data", 1);
  EXPECT_EQ(DefaultArchivePath(), fs::path("/srv/station/data/zantik/telemetry.sqlite"));
  if (old != nullptr) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// ---- A database that cannot take the frames: said clearly, nothing lost, stored later.

class UnwritableArchiveTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skips the fixture where as_nobody_ reports that permission bits would not stop writes.
    if (!as_nobody_.works()) GTEST_SKIP() << "file permissions cannot be made to count here";
  }

  fs::path Path() const { return folder_.path() / "telemetry.sqlite"; }

  // Stores `frames` while the archive cannot take them, then again once `repair` has run.
  void ExpectKeptAndStoredLater(Archive& archive, std::string_view reason,
                                const std::function<void()>& repair) {
    // A new log source, so none of these frames match any stored earlier.
    const std::vector<Frame> frames = LogWithTimes(Log("/home/op/new.log"));
    const StoreResult failed = archive.Store(frames);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(Mentions(failed.error, Path().string()));
    EXPECT_TRUE(Mentions(failed.error, reason));
    EXPECT_TRUE(Mentions(failed.error, "3 frames are kept"));
    EXPECT_EQ(failed.kept, 3u);
    EXPECT_EQ(archive.kept_count(), 3u);

    // Another frame while it still fails joins them.
    const StoreResult still =
        archive.Store(std::vector<Frame>{FrameOf(kNormalLine, Udp(), 1, kPassStart + 900)});
    EXPECT_FALSE(still.ok());
    EXPECT_EQ(still.kept, 4u);

    repair();
    // StoreKept writes what memory holds once the cause is gone, all four frames.
    const StoreResult later = archive.StoreKept();
    EXPECT_TRUE(later.ok()) << later.error;
    EXPECT_EQ(later.added, 4u);
    EXPECT_EQ(later.kept, 0u);
    EXPECT_EQ(archive.kept_count(), 0u);
  }

  TempFolder folder_;
  // Declared after folder_, so the folder exists when this member is built from its path.
  AsUnprivilegedUser as_nobody_{folder_.path()};
};

TEST_F(UnwritableArchiveTest, ReadOnlyFileKeepsWhatItHolds) {
  {
    Archive earlier(Path());
    ASSERT_TRUE(earlier.Store(LogWithoutTimes(Log())).ok());
  }
  // 0444 leaves the file readable but not writable; the repair's 0644 gives write access back.
  ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
  Archive archive(Path());
  ExpectKeptAndStoredLater(archive, "read-only",
                           [&] { EXPECT_EQ(::chmod(Path().c_str(), 0644), 0); });
  // The earlier 3 frames plus the 4 kept ones, none matching because their sources differ.
  EXPECT_EQ(RowsOnDisk(Path()), 3 + 4);
}

TEST_F(UnwritableArchiveTest, ReadOnlyFolderOfANewArchive) {
  const fs::path folder = folder_.path() / "zantik";
  const fs::path path = folder / "telemetry.sqlite";
  fs::create_directory(folder);
  // The folder exists but cannot take a new file, so Open fails before any file is made.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  Archive archive(path);
  EXPECT_FALSE(archive.Open());
  EXPECT_TRUE(Mentions(archive.error(), path.string()));
  const StoreResult failed = archive.Store(LogWithTimes(Log()));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.kept, 3u);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(archive.StoreKept().ok());
  // Only the three kept frames: the failed tries left nothing on disk.
  EXPECT_EQ(RowsOnDisk(path), 3);
}

TEST_F(UnwritableArchiveTest, ReadOnlyFolderOfAnArchive) {
  {
    Archive earlier(Path());
    ASSERT_TRUE(earlier.Store(LogWithTimes(Log())).ok());
  }
  // The file itself stays writable while its folder does not; the error is expected to name the
  // path.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0555), 0);
  Archive archive(Path());
  ExpectKeptAndStoredLater(archive, Path().string(),
                           [&] { ::chmod(folder_.path().c_str(), 0755); });
  EXPECT_EQ(RowsOnDisk(Path()), 3 + 4);
}

TEST_F(UnwritableArchiveTest, LockedByAnotherProgramUntilItLetsGo) {
  {
    Archive earlier(Path());
    ASSERT_TRUE(earlier.Store(LogWithTimes(Log())).ok());
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // A 50 ms busy timeout keeps each failing write short while the other connection holds its
  // exclusive transaction.
  Archive archive(Path(), ArchiveOptions{std::chrono::milliseconds(50)});
  // What is stored can still be read while the other program writes.
  EXPECT_EQ(AllFrames(archive).size(), 3u);
  ExpectKeptAndStoredLater(archive, "did not let go", [&] {
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  });
  sqlite3_close(other);
  EXPECT_EQ(RowsOnDisk(Path()), 3 + 4);
}

TEST_F(UnwritableArchiveTest, CorruptFileIsNeverReplaced) {
  std::string garbage;
  // 3000 fixed bytes that do not form an SQLite database, so they can be compared afterwards.
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 251));
  std::ofstream(Path(), std::ios::binary) << garbage;
  Archive archive(Path());
  const fs::path moved = folder_.path() / "telemetry.sqlite.damaged";
  ExpectKeptAndStoredLater(archive, "not an SQLite database", [&] {
    EXPECT_EQ(FileBytes(Path()), garbage) << "the damaged file is left as it was";
    fs::rename(Path(), moved);  // what the operator does once told
  });
  EXPECT_EQ(FileBytes(moved), garbage);
  // A new file at the old path holds only the 4 kept frames.
  EXPECT_EQ(RowsOnDisk(Path()), 4);
}

TEST_F(UnwritableArchiveTest, MemoryKeepsNoMoreThanItsBound) {
  // 4096 bytes of 'x': a file that is not a database, so every store fails and its frames go to
  // memory.
  std::ofstream(Path(), std::ios::binary) << std::string(4096, 'x');
  Archive archive(Path());
  const std::vector<Frame> frames(kMaxKeptFrames + 5, FrameOf(kNormalLine, Log(), 1));
  const StoreResult result = archive.Store(frames);
  EXPECT_EQ(result.kept, kMaxKeptFrames);
  EXPECT_EQ(result.lost, 5u);
  EXPECT_TRUE(Mentions(result.error, "5 frames could not be kept"));
  // Memory is already full, so a second store of the same frames loses all of them and kept_count
  // stays at the bound.
  EXPECT_EQ(archive.Store(frames).lost, frames.size());
  EXPECT_EQ(archive.kept_count(), kMaxKeptFrames);
}

TEST(ForeignDatabaseTest, IsLeftAlone) {
  struct Case {
    const char* name;
    const char* sql;
    const char* reason;
  };
  // The second case stamps the application id the older archive below also carries, with a
  // user_version the test expects to be reported as newer.
  const Case cases[] = {
      {"another_program's_database", "CREATE TABLE contacts(call TEXT);",
       "not a telemetry archive"},
      {"a_newer_archive", "PRAGMA application_id = 1515082827; PRAGMA user_version = 99;",
       "newer version of this program (schema 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder.path() / "telemetry.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = FileBytes(path);

    Archive archive(path);
    const StoreResult result = archive.Store(LogWithTimes(Log()));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(Mentions(result.error, c.reason));
    EXPECT_TRUE(Mentions(result.error, path.string()));
    EXPECT_EQ(result.kept, 3u);
    // Neither file may be changed, not even by a schema upgrade.
    EXPECT_EQ(FileBytes(path), before);
  }
}

// ---- An archive written by the first release is brought up to date.

TEST(MigrationTest, FirstReleaseArchiveGainsSharingAndKeepsItsFrames) {
  TempFolder folder;
  const fs::path path = folder.path() / "telemetry.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The archive as the first release made it, with three frames: one clean with a UTC time, one
  // with a suspect channel, one without a time.
  const char* first_release = R"sql(
    PRAGMA journal_mode = WAL;
    BEGIN;
    CREATE TABLE sources(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, location TEXT NOT NULL,
                         UNIQUE(kind, location));
    CREATE TABLE stations(id INTEGER PRIMARY KEY, callsign TEXT NOT NULL UNIQUE);
    CREATE TABLE frames(
      id INTEGER PRIMARY KEY, received REAL, utc INTEGER NOT NULL,
      source_id INTEGER NOT NULL REFERENCES sources(id), line INTEGER NOT NULL,
      station_id INTEGER REFERENCES stations(id), mode TEXT NOT NULL, suspect INTEGER NOT NULL,
      bus_voltage REAL, bus_current REAL, batt1_temp REAL, batt2_temp REAL, shunt_info REAL,
      mission_system REAL, tx1_temp REAL, rx1_temp REAL, satellite_time REAL,
      panel_px_curr REAL, panel_mx_curr REAL, panel_py_curr REAL, panel_my_curr REAL,
      panel_pz_curr REAL, panel_mz_curr REAL,
      text TEXT NOT NULL, suspect_reasons TEXT NOT NULL, archived REAL NOT NULL);
    CREATE UNIQUE INDEX frames_heard_once ON frames(source_id, received, text)
      WHERE received IS NOT NULL;
    CREATE UNIQUE INDEX frames_read_once ON frames(source_id, line, text) WHERE received IS NULL;
    CREATE INDEX frames_by_utc ON frames(received, source_id, station_id) WHERE utc = 1;
    PRAGMA application_id = 1515082827;
    INSERT INTO sources VALUES(1, 'udp', '127.0.0.1:7355'), (2, 'log', '/home/op/fldigi.log');
    INSERT INTO stations VALUES(1, 'DL1ABC');
    INSERT INTO frames(received, utc, source_id, line, station_id, mode, suspect, bus_voltage,
                       text, suspect_reasons, archived)
      VALUES(1797157231.0, 1, 1, 1, 1, 'G7', 0, 3.13, 'QX0ZQXZANTIK G7 A01', '', 1797157232.0),
            (1797157291.0, 1, 1, 2, 1, 'G7', 1, 0.0, 'QX0ZQXZANTIK G7 T01',
             'Bus Voltage field "T01" is not hexadecimal; read as 0', 1797157292.0),
            (NULL, 0, 2, 7, NULL, 'G7', 0, 3.13, 'QX0ZQXZANTIK G7 A01', '', 1797157300.0);
    PRAGMA user_version = 1;
    COMMIT;
  )sql";
  // The hand-built schema ends with user_version 1, so opening it must migrate to kSchemaVersion.
  ASSERT_EQ(sqlite3_exec(db, first_release, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  Archive archive(path);
  ASSERT_TRUE(archive.Open()) << archive.error();
  // Rows come back with UTC times first, oldest first, then the row without a time, as in the
  // first test.
  const std::vector<StoredFrame> frames = AllFrames(archive);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].frame.text, "QX0ZQXZANTIK G7 A01");
  EXPECT_EQ(frames[0].frame.station, "DL1ABC");
  EXPECT_EQ(frames[0].frame.record.Value(0), 3.13);
  EXPECT_EQ(frames[1].frame.record.suspect, 1);
  EXPECT_EQ(frames[2].frame.source, (Source{SourceKind::kLog, "/home/op/fldigi.log"}));

  // The clean frame with a UTC time waits to be shared; the other two never will.
  ShareStatus status;
  std::string error;
  ASSERT_TRUE(ReadShareStatus(archive, &status, &error)) << error;
  // Only the row with a UTC time and suspect 0 counts as waiting.
  EXPECT_EQ(status.waiting, 1u);

  // The first release's frames are still known: heard again, they are not stored again.
  Frame again = FrameOf(kCustomLine, Udp(), 1, kPassStart);
  again.text = "QX0ZQXZANTIK G7 A01";
  const StoreResult stored = archive.Store(std::vector<Frame>{again});
  EXPECT_EQ(stored.already, 1u) << stored.error;

  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  // Read through a separate connection, the schema version shows that the upgrade reached the
  // disk.
  EXPECT_EQ(sqlite3_column_int(version, 0), kSchemaVersion);
  sqlite3_finalize(version);
  sqlite3_close(db);
}

}  // namespace
}  // namespace zantik::archive
