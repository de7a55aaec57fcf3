// The outboxes of the share targets: each target keeps its own account of what was sent, a new
// target is one class, and the outbox of an archive from before targets is carried over whole.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "zantik/archive/share.h"
#include "zantik/archive/share_target.h"

namespace zantik::archive {
namespace {

using namespace testing_support;

// A dashboard that takes frames as a list of times and lines; answers as it is told to.
class FakeTarget final : public ShareTarget {
 public:
  // The name is what name() returns, and the tests read this target's account back under that same
  // string through StatusOf.
  explicit FakeTarget(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  std::string Problem() const override { return problem_; }
  // The line must stay the second field: Send picks it out with fields.at(1). The Body checked in
  // the test of a later outbox shows the fields form-encoded in this order, time first.
  Submission Make(const OutboxFrame& frame) const override {
    return {frame.id, {{"time", UtcTimestamp(frame.received)}, {"line", frame.text}}};
  }
  // The line is recorded before the scripted answer is looked at, so sent_ also counts attempts
  // that were refused or failed. With the queue empty every send is accepted, so a single scripted
  // answer decides only the first send.
  Answer Send(const Submission& submission) override {
    sent_.push_back(submission.fields.at(1).second);
    if (answers_.empty()) return {Verdict::kAccepted, {}};
    Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  // The public members let a test script the target. A non-empty problem_ shows that the target is
  // not ready and that ShareWaiting sends nothing through it.
  std::string problem_;
  std::deque<Answer> answers_;
  std::vector<std::string> sent_;  // the lines, in the order sent

 private:
  std::string name_;
};

// Uses EXPECT rather than ASSERT, so a failed read marks the test as failed but still returns a
// default status and the test goes on.
ShareStatus StatusOf(Archive& archive, std::string_view target) {
  ShareStatus status;
  std::string error;
  EXPECT_TRUE(ReadShareStatus(archive, target, &status, &error)) << error;
  return status;
}

class OutboxTest : public testing::Test {
 protected:
  // The dashboard's outbox is opened before anything is stored, so the frames stored below wait
  // for it. OutboxOpenedLaterTakesTheFramesStoredFromThenOn shows that a target opened after
  // storing sees none of the earlier frames.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(OpenOutbox(archive_, "dashboard", &error)) << error;
    // A fixed clock makes the retry times exact: a failure at this now gives a next_try of now +
    // 60.
    options_.now = kPassStart + 3600.0;
    // Two frames to share, oldest first; the suspect one and the one without a time never are.
    const StoreResult stored = archive_.Store(std::vector<Frame>{
        FrameOf(kOtherNormalLine, Udp(), 2, kPassStart + 60.0),
        FrameOf(kNormalLine, Udp(), 1, kPassStart),
        FrameOf(kSuspectLine, Udp(), 3, kPassStart + 90.0),
        FrameOf(kNormalLine, Log(), 9),
    });
    // Of the four frames, only the first two can be shared. The suspect frame and the log frame
    // without a received time never enter any outbox count.
    ASSERT_TRUE(stored.ok()) << stored.error;
  }

  // The folder is declared before the archive, so it exists when the Archive is built and is
  // removed only after the Archive is destroyed.
  TempFolder folder_;
  Archive archive_{folder_.path() / "telemetry.sqlite"};
  ShareOptions options_;
};

// The oldest frame (kNormalLine at kPassStart) is sent first even though it was stored second, and
// it meets the scripted refusal. The next frame is accepted by default. The last_error carries the
// refused frame's received time in front of the reason.
TEST_F(OutboxTest, EachTargetKeepsItsOwnAccount) {
  FakeTarget dashboard("dashboard");
  dashboard.answers_ = {{Verdict::kRefused, "line too long"}};
  const ShareResult result = ShareWaiting(archive_, dashboard, options_);
  EXPECT_EQ(result.sent, 1u);
  EXPECT_EQ(result.refused, 1u);
  EXPECT_EQ(result.waiting, 0u);
  EXPECT_TRUE(Mentions(result.last_error, "2026-12-13T10:20:31.000Z: line too long"));
  EXPECT_EQ(dashboard.sent_,
            (std::vector<std::string>{std::string(kNormalLine), std::string(kOtherNormalLine)}));

  // The stored account matches the counts that ShareWaiting returned: one sent, one refused, none
  // waiting.
  const ShareStatus mine = StatusOf(archive_, "dashboard");
  EXPECT_EQ(mine.sent, 1u);
  EXPECT_EQ(mine.refused, 1u);
  EXPECT_EQ(mine.waiting, 0u);
  // What the dashboard took or refused is nothing to SiDS: both frames still wait for it.
  const ShareStatus sids = StatusOf(archive_, kSidsTargetName);
  EXPECT_EQ(sids.waiting, 2u);
  EXPECT_EQ(sids.sent + sids.refused, 0u);

  // A second run sends nothing, because the refused frame is not tried again and the accepted one
  // is done.
  EXPECT_EQ(ShareWaiting(archive_, dashboard, options_).sent, 0u);
  EXPECT_EQ(dashboard.sent_.size(), 2u) << "a frame goes to a target once";

  // A frame stored later waits for both.
  ASSERT_TRUE(
      archive_.Store(std::vector<Frame>{FrameOf(kCustomLine, Udp(), 4, kPassStart + 120)}).ok());
  // The new frame waits once for each target. For SiDS the total is 3, the two older frames that
  // it never sent plus this one.
  EXPECT_EQ(StatusOf(archive_, "dashboard").waiting, 1u);
  EXPECT_EQ(StatusOf(archive_, kSidsTargetName).waiting, 3u);
}

// A kTryLater answer on the oldest frame keeps both frames waiting and sets next_try to now + 60.
// The second frame is not tried at all, and only the dashboard's account gets the wait.
TEST_F(OutboxTest, TargetThatFailsWaitsAloneAndSaysWhy) {
  FakeTarget dashboard("dashboard");
  dashboard.answers_ = {{Verdict::kTryLater, "dashboard.local: connection refused"}};
  const ShareResult failed = ShareWaiting(archive_, dashboard, options_);
  EXPECT_EQ(failed.waiting, 2u);
  EXPECT_EQ(failed.last_error, "dashboard.local: connection refused");
  ASSERT_TRUE(failed.next_try.has_value());
  EXPECT_EQ(*failed.next_try, *options_.now + 60.0);
  EXPECT_EQ(dashboard.sent_.size(), 1u) << "the frames after a failure wait behind it";
  EXPECT_EQ(StatusOf(archive_, "dashboard").next_try, failed.next_try);
  EXPECT_FALSE(StatusOf(archive_, kSidsTargetName).next_try.has_value());

  // A target that is not ready sends nothing and says what it lacks.
  dashboard.problem_ = "no dashboard address";
  // Moving on 120 s passes the 60 s wait, so only problem_ keeps anything from going. sent_ stays
  // at the single earlier attempt.
  options_.now = *options_.now + 120.0;
  const ShareResult unready = ShareWaiting(archive_, dashboard, options_);
  EXPECT_EQ(unready.last_error, "Cannot share frames: no dashboard address");
  EXPECT_EQ(unready.waiting, 2u);
  std::vector<Submission> submissions;
  std::string error;
  // A dry run of a target that is not ready fails with the same message that ShareWaiting reports.
  EXPECT_FALSE(PreviewShare(archive_, dashboard, options_, &submissions, &error));
  EXPECT_EQ(error, "Cannot share frames: no dashboard address");
  EXPECT_EQ(dashboard.sent_.size(), 1u);
}

// This target had no outbox while SetUp stored its frames, so neither the preview nor the first
// real run finds anything. That run opens the outbox, and only frames stored afterwards join it.
TEST_F(OutboxTest, OutboxOpenedLaterTakesTheFramesStoredFromThenOn) {
  FakeTarget later("later");
  std::vector<Submission> submissions;
  std::string error;
  ASSERT_TRUE(PreviewShare(archive_, later, options_, &submissions, &error)) << error;
  EXPECT_TRUE(submissions.empty());
  EXPECT_EQ(ShareWaiting(archive_, later, options_).sent, 0u);  // opens its outbox

  ASSERT_TRUE(
      archive_.Store(std::vector<Frame>{FrameOf(kCustomLine, Udp(), 4, kPassStart + 120)}).ok());
  ASSERT_TRUE(PreviewShare(archive_, later, options_, &submissions, &error)) << error;
  ASSERT_EQ(submissions.size(), 1u);
  // The form encoding writes ':' as %3A and a space as %20. The time is kPassStart + 120, two
  // minutes after the pass start.
  EXPECT_EQ(submissions[0].Body(),
            "time=2026-12-13T10%3A22%3A31.000Z&line=QX0ZQXZANTIK%20G7%20A01");
  EXPECT_EQ(ShareWaiting(archive_, later, options_).sent, 1u);
  EXPECT_EQ(later.sent_, (std::vector<std::string>{std::string(kCustomLine)}));
}

// ---- An archive of the release that shared with SiDS alone.

TEST(OutboxMigrationTest, SidsRowsMoveIntoItsOutboxAsTheyWere) {
  // An archive file is built by hand with the schema of the release before targets existed. There,
  // a single shares table held SiDS's state for each frame.
  TempFolder folder;
  const fs::path path = folder.path() / "telemetry.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Four clean frames: the oldest failed twice and waits out its wait, one was sent, one refused,
  // one waits untried.
  const char* sids_release = R"sql(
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
    CREATE TABLE shares(
      frame_id INTEGER PRIMARY KEY REFERENCES frames(id), received REAL NOT NULL,
      state INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0, next_try REAL,
      last_error TEXT, done REAL);
    CREATE INDEX shares_waiting ON shares(received, frame_id) WHERE state = 0;
    PRAGMA application_id = 1515082827;
    INSERT INTO sources VALUES(1, 'udp', '127.0.0.1:7355');
    INSERT INTO stations VALUES(1, 'DL1ABC');
    INSERT INTO frames(id, received, utc, source_id, line, station_id, mode, suspect, text,
                       suspect_reasons, archived)
      VALUES(1, 1797157231.0, 1, 1, 1, 1, 'G7', 0, 'QX0ZQXZANTIK G7 A01', '', 1797157232.0),
            (2, 1797157291.0, 1, 1, 2, 1, 'G7', 0, 'QX0ZQXZANTIK G7 A02', '', 1797157292.0),
            (3, 1797157351.0, 1, 1, 3, 1, 'G7', 0, 'QX0ZQXZANTIK G7 A03', '', 1797157352.0),
            (4, 1797157411.0, 1, 1, 4, 1, 'G7', 0, 'QX0ZQXZANTIK G7 A04', '', 1797157412.0);
    INSERT INTO shares VALUES
      (1, 1797157231.0, 0, 2, 1797160000.0, 'https://db.example/ answered HTTP 503', NULL),
      (2, 1797157291.0, 1, 1, NULL, NULL, 1797157300.0),
      (3, 1797157351.0, 2, 1, NULL, 'HTTP 400: bad frame', 1797157360.0),
      (4, 1797157411.0, 0, 0, NULL, NULL, NULL);
    PRAGMA user_version = 2;
    COMMIT;
  )sql";
  // The script runs as one transaction. sqlite3_errmsg names the statement that failed, if one
  // does.
  ASSERT_EQ(sqlite3_exec(db, sids_release, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  // The raw connection is closed before Archive opens the same file, so the archive is the only
  // one using it.
  sqlite3_close(db);

  // Opening the archive carries the shares rows into SiDS's outbox. Rows in state 0 (frames 1 and
  // 4) count as waiting, state 1 (frame 2) counts as sent and state 2 (frame 3) counts as refused.
  // The wait and the error come from frame 1's row.
  Archive archive(path);
  ASSERT_TRUE(archive.Open()) << archive.error();
  const ShareStatus status = StatusOf(archive, kSidsTargetName);
  EXPECT_EQ(status.waiting, 2u);
  EXPECT_EQ(status.sent, 1u);
  EXPECT_EQ(status.refused, 1u);
  EXPECT_EQ(status.last_error, "https://db.example/ answered HTTP 503");
  EXPECT_EQ(status.next_try, 1797160000.0);

  // Its wait is kept: before it ends nothing goes, after it the two waiting frames go in order.
  FakeTarget sids{std::string(kSidsTargetName)};
  ShareOptions options;
  // The time 1797159000 falls before the carried-over next_try of 1797160000, so nothing is sent.
  // At 1797161000 the wait is over, and frame 1 goes first, then frame 4, which was waiting behind
  // it. Frames 2 and 3 are not sent again.
  options.now = 1797159000.0;
  EXPECT_EQ(ShareWaiting(archive, sids, options).waiting, 2u);
  EXPECT_TRUE(sids.sent_.empty());
  options.now = 1797161000.0;
  EXPECT_EQ(ShareWaiting(archive, sids, options).sent, 2u);
  EXPECT_EQ(sids.sent_, (std::vector<std::string>{"QX0ZQXZANTIK G7 A01", "QX0ZQXZANTIK G7 A04"}));

  // Frames stored now wait for SiDS as before.
  ASSERT_TRUE(
      archive.Store(std::vector<Frame>{FrameOf(kNormalLine, Udp(), 5, kPassStart + 900)}).ok());
  EXPECT_EQ(StatusOf(archive, kSidsTargetName).waiting, 1u);

  // The file is reopened raw to check that the migration wrote the current schema version into
  // user_version.
  archive.Close();
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), kSchemaVersion);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

}  // namespace
}  // namespace zantik::archive
