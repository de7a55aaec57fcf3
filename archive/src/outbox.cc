// The outboxes of the share targets: which frames wait for each, and the loop that sends them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "archive_impl.h"
#include "zantik/archive/share_target.h"

namespace zantik::archive {
namespace {

using internal::BindText;
using internal::ColumnOptional;
using internal::ColumnText;

constexpr const char* kCannotRead = "Cannot read the archive";
constexpr const char* kCannotMark = "Cannot mark shared frames in the archive";

// The values stored in outbox.state. ReadWaiting and Waiting write the waiting state as a literal
// 0 in their SQL, so kWaiting has to stay 0; ReadShareStatus counts only these three values.
enum OutboxState : int { kWaiting = 0, kSent = 1, kRefused = 2 };

// The first wait after a failure, doubled with each further one up to the last.
constexpr double kFirstWait = 60.0;
constexpr double kLongestWait = 3600.0;

// Wait after `attempts` tries in all: 1 or less gives 60 s, 2 gives 120, 3 gives 240, and 7
// doubles to 3840, which the cap brings down to 3600. The loop stops doubling once the cap is
// reached, so even a huge count costs at most six doublings.
double Backoff(std::int64_t attempts) {
  double wait = kFirstWait;
  for (std::int64_t i = 1; i < attempts && wait < kLongestWait; ++i) wait *= 2.0;
  return std::min(wait, kLongestWait);
}

// The frames waiting for `target`, oldest first, from the one after `after` (received, id) on.
int ReadWaiting(sqlite3* db, std::string_view target, std::size_t limit,
                std::optional<std::pair<double, std::int64_t>> after,
                std::vector<OutboxFrame>* frames) {
  frames->clear();
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(
      db,
      "SELECT o.frame_id, o.received, f.text, st.callsign, o.attempts, o.next_try, o.last_error "
      "FROM outbox o JOIN frames f ON f.id = o.frame_id "
      "LEFT JOIN stations st ON st.id = f.station_id "
      "WHERE o.target = ? AND o.state = 0 AND (o.received, o.frame_id) > (?, ?) "
      "ORDER BY o.received, o.frame_id LIMIT ?",
      -1, &raw, nullptr);
  internal::Statement query(raw);
  if (code != SQLITE_OK) return code;
  BindText(raw, 1, target);
  // With no cursor the key starts at (-infinity, 0), so the row-value comparison lets every
  // waiting frame with a finite received time through; with one, reading resumes strictly after
  // that frame.
  sqlite3_bind_double(raw, 2, after ? after->first : -HUGE_VAL);
  sqlite3_bind_int64(raw, 3, after ? after->second : 0);
  sqlite3_bind_int64(raw, 4, static_cast<sqlite3_int64>(limit));
  // SQLITE_DONE is the normal end and is reported as SQLITE_OK; any other step code goes back to
  // the caller, with the rows read before it left in `frames`.
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    OutboxFrame frame;
    frame.id = sqlite3_column_int64(raw, 0);
    frame.received = sqlite3_column_double(raw, 1);
    frame.text = ColumnText(raw, 2);
    frame.station = ColumnText(raw, 3);
    frame.attempts = sqlite3_column_int64(raw, 4);
    // Mark stores a next_try only for a try-later answer; the other verdicts pass none.
    frame.next_try = ColumnOptional(raw, 5);
    frame.last_error = ColumnText(raw, 6);
    frames->push_back(std::move(frame));
  }
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// A failed prepare or step gives 0, the same as an empty outbox. The statement is finalized here
// directly; finalizing the null left by a failed prepare does nothing.
std::size_t Waiting(sqlite3* db, std::string_view target) {
  std::int64_t count = 0;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM outbox WHERE target = ? AND state = 0", -1, &raw,
                         nullptr) == SQLITE_OK) {
    BindText(raw, 1, target);
    if (sqlite3_step(raw) == SQLITE_ROW) count = sqlite3_column_int64(raw, 0);
  }
  sqlite3_finalize(raw);
  return static_cast<std::size_t>(count);
}

// Records one try of a frame: attempts goes up by one whatever the state. An empty message is
// stored as NULL, and done gets `now` only for sent or refused, NULL while the frame still waits.
// An UPDATE that matches no row still ends in SQLITE_DONE, so an unknown frame is not reported as
// an error.
int Mark(sqlite3* db, std::string_view target, std::int64_t frame_id, OutboxState state,
         std::optional<double> next_try, const std::string& message, double now) {
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(db,
                                "UPDATE outbox SET state = ?, attempts = attempts + 1, "
                                "next_try = ?, last_error = ?, done = ? "
                                "WHERE target = ? AND frame_id = ?",
                                -1, &raw, nullptr);
  internal::Statement update(raw);
  if (code != SQLITE_OK) return code;
  sqlite3_bind_int(raw, 1, state);
  internal::BindOptional(raw, 2, next_try);
  if (message.empty()) {
    sqlite3_bind_null(raw, 3);
  } else {
    BindText(raw, 3, message);
  }
  if (state == kWaiting) {
    sqlite3_bind_null(raw, 4);
  } else {
    sqlite3_bind_double(raw, 4, now);
  }
  BindText(raw, 5, target);
  sqlite3_bind_int64(raw, 6, frame_id);
  code = sqlite3_step(raw);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// Whether `name` has an outbox; looked at before writing, so that a target already known costs
// no write (and no wait on another program that holds the database).
int HasOutbox(sqlite3* db, std::string_view name, bool* has) {
  sqlite3_stmt* raw = nullptr;
  int code =
      sqlite3_prepare_v2(db, "SELECT 1 FROM share_targets WHERE name = ?", -1, &raw, nullptr);
  internal::Statement query(raw);
  if (code != SQLITE_OK) return code;
  BindText(raw, 1, name);
  code = sqlite3_step(raw);
  *has = code == SQLITE_ROW;
  // SQLITE_DONE means no row: the name is unknown, which is an answer, not a failure.
  return code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
}

}  // namespace

std::string_view ProgramVersion() { return ZANTIK_VERSION; }

// The fields go in their order as name=value pairs joined by '&'. Example: the pair ("a b", "x&y")
// gives "a%20b=x%26y", since space is byte 0x20 and '&' is 0x26.
std::string Submission::Body() const {
  // As an HTML form sends its fields: RFC 3986's unreserved characters stay, every other byte
  // becomes %XX (as curl_easy_escape writes it).
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string body;
  const auto append_escaped = [&body](std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                         (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~';
      if (plain) {
        body.push_back(c);
      } else {
        body.push_back('%');
        body.push_back(kDigits[u >> 4]);
        body.push_back(kDigits[u & 0xF]);
      }
    }
  };
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    append_escaped(name);
    body.push_back('=');
    append_escaped(value);
  }
  return body;
}

// Rounds to whole milliseconds before splitting, so 0.9996 s prints as 00:00:01.000 rather than a
// fraction of 1000. A negative fraction borrows a second: -0.25 gives millis -250, then fraction
// 750 and seconds -1, printed as 1969-12-31T23:59:59.750Z.
std::string UtcTimestamp(double utc_seconds) {
  const auto millis = static_cast<long long>(std::llround(utc_seconds * 1000.0));
  long long seconds = millis / 1000;
  long long fraction = millis % 1000;
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &parts);
  char millis_text[8];
  std::snprintf(millis_text, sizeof millis_text, ".%03lldZ", fraction);
  return std::string(buf, n) + millis_text;
}

// True when `name` already has a row in share_targets or one is added. Another program may add the
// same name between the look and the INSERT; OR IGNORE turns that into success instead of a
// constraint error.
bool OpenOutbox(Archive& archive, std::string_view name, std::string* error) {
  const auto failed = [&](int code) {
    if (error != nullptr) {
      *error = archive.impl()->Failure("Cannot open an outbox in the archive", code);
    }
    return false;
  };
  // An archive that is not ready already holds its message, so that is copied instead of one built
  // from an SQLite code.
  if (!archive.Ready("Cannot open an outbox in the archive")) {
    if (error != nullptr) *error = archive.error();
    return false;
  }
  sqlite3* db = archive.impl()->db;
  bool has = false;
  int code = HasOutbox(db, name, &has);
  if (code != SQLITE_OK) return failed(code);
  if (has) return true;
  sqlite3_stmt* raw = nullptr;
  code = sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO share_targets(name, added) VALUES(?, ?)", -1,
                            &raw, nullptr);
  internal::Statement insert(raw);
  if (code != SQLITE_OK) return failed(code);
  BindText(raw, 1, name);
  sqlite3_bind_double(raw, 2, internal::NowUtc());
  code = sqlite3_step(raw);
  if (code != SQLITE_DONE) return failed(code);
  return true;
}

std::size_t CountWaiting(Archive& archive, std::string_view target) {
  if (!archive.Ready(kCannotRead)) return 0;
  return Waiting(archive.impl()->db, target);
}

// Builds what the next share would send, oldest first and at most options.max_frames, without
// sending or marking anything. It opens no outbox and ignores next_try, so frames still in their
// backoff are shown too. On failure the vector stays empty, having been cleared first.
bool PreviewShare(Archive& archive, const ShareTarget& target, const ShareOptions& options,
                  std::vector<Submission>* submissions, std::string* error) {
  submissions->clear();
  const std::string problem = target.Problem();
  if (!problem.empty()) {
    if (error != nullptr) *error = "Cannot share frames: " + problem;
    return false;
  }
  if (!archive.Ready(kCannotRead)) {
    if (error != nullptr) *error = archive.error();
    return false;
  }
  std::vector<OutboxFrame> waiting;
  const int code =
      ReadWaiting(archive.impl()->db, target.name(), options.max_frames, std::nullopt, &waiting);
  if (code != SQLITE_OK) {
    if (error != nullptr) *error = archive.impl()->Failure(kCannotRead, code);
    return false;
  }
  for (const OutboxFrame& frame : waiting) submissions->push_back(target.Make(frame));
  return true;
}

ShareResult ShareWaiting(Archive& archive, ShareTarget& target, const ShareOptions& options) {
  ShareResult result;
  if (!archive.Ready(kCannotRead)) {
    result.last_error = archive.error();
    return result;
  }
  // The outbox is opened and the waiting count taken before the target's settings are checked, so
  // a target with a problem still reports how many frames wait for it.
  if (!OpenOutbox(archive, target.name(), &result.last_error)) return result;
  const std::string_view name = target.name();
  sqlite3* db = archive.impl()->db;
  result.waiting = Waiting(db, name);
  if (const std::string problem = target.Problem(); !problem.empty()) {
    result.last_error = "Cannot share frames: " + problem;
    return result;
  }
  // One time for the whole call: every backoff comparison, done stamp and new next_try uses it,
  // and options.now can fix it.
  const double now = options.now.value_or(internal::NowUtc());
  const auto stopping = [&options] { return options.stop != nullptr && options.stop->load(); };

  // Pages of at most 64 frames, each starting after the (received, id) of the last frame looked at
  // rather than at an offset, so frames marked sent or refused in one page do not shift the next.
  // With max_frames 100 and no stop, the pages ask for 64, then 36.
  constexpr std::size_t kBatch = 64;
  std::vector<OutboxFrame> batch;
  std::optional<std::pair<double, std::int64_t>> after;
  std::size_t tried = 0;
  while (tried < options.max_frames) {
    int code = ReadWaiting(db, name, std::min(kBatch, options.max_frames - tried), after, &batch);
    if (code != SQLITE_OK) {
      result.last_error = archive.impl()->Failure(kCannotRead, code);
      break;
    }
    if (batch.empty()) break;
    bool stop = false;
    for (const OutboxFrame& frame : batch) {
      after = std::make_pair(frame.received, frame.id);
      // With wait_for_backoff off the stored next_try is ignored and a frame is sent even before
      // its time.
      if (options.wait_for_backoff && frame.next_try && *frame.next_try > now) {
        // The oldest frame waits out its failure; the ones after it wait behind it.
        result.last_error = frame.last_error;
        result.next_try = frame.next_try;
        stop = true;
        break;
      }
      if (stopping()) {
        stop = true;
        break;
      }
      ++tried;
      const Answer answer = target.Send(target.Make(frame));
      if (answer.verdict == Verdict::kTryLater && stopping()) {
        stop = true;  // given up by us, not by the network: the frame waits as it did
        break;
      }
      // Accepted and refused are final and the loop goes on to the next frame; try later keeps the
      // frame waiting with a new next_try and ends the call, so no later frame overtakes it.
      switch (answer.verdict) {
        case Verdict::kAccepted:
          code = Mark(db, name, frame.id, kSent, std::nullopt, {}, now);
          ++result.sent;
          break;
        case Verdict::kRefused:
          code = Mark(db, name, frame.id, kRefused, std::nullopt, answer.message, now);
          ++result.refused;
          result.last_error = "The server refused the frame of " + UtcTimestamp(frame.received) +
                              ": " + answer.message;
          break;
        case Verdict::kTryLater:
          // attempts + 1 counts this try: a frame tried for the first time (attempts 0) waits
          // Backoff(1) = 60 s, one already tried twice waits Backoff(3) = 240 s.
          result.next_try = now + Backoff(frame.attempts + 1);
          code = Mark(db, name, frame.id, kWaiting, result.next_try, answer.message, now);
          result.last_error = answer.message;
          stop = true;
          break;
      }
      if (code != SQLITE_OK) {
        // The target has the frame but the archive does not know: it may go twice, never lost.
        result.last_error = archive.impl()->Failure(kCannotMark, code);
        stop = true;
      }
      if (stop || tried >= options.max_frames) break;
    }
    if (stop) break;
  }
  // Counted again so the result shows what is left after this call's marks.
  result.waiting = Waiting(db, name);
  return result;
}

// Gives the target's count per state and, from its oldest waiting frame, the last error and next
// try, which belong to the frame a share looks at first.
bool ReadShareStatus(Archive& archive, std::string_view target, ShareStatus* status,
                     std::string* error) {
  *status = ShareStatus{};
  if (!archive.Ready(kCannotRead)) {
    if (error != nullptr) *error = archive.error();
    return false;
  }
  sqlite3* db = archive.impl()->db;
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(
      db, "SELECT state, count(*) FROM outbox WHERE target = ? GROUP BY state", -1, &raw, nullptr);
  internal::Statement counts(raw);
  if (code == SQLITE_OK) BindText(raw, 1, target);
  // Each row resets code to SQLITE_OK so the loop goes on; it leaves with SQLITE_DONE after the
  // last row, with an error code, or at once when the prepare failed. States other than the three
  // known ones are skipped.
  while (code == SQLITE_OK && (code = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto n = static_cast<std::size_t>(sqlite3_column_int64(raw, 1));
    switch (sqlite3_column_int(raw, 0)) {
      case kWaiting:
        status->waiting = n;
        break;
      case kSent:
        status->sent = n;
        break;
      case kRefused:
        status->refused = n;
        break;
    }
    code = SQLITE_OK;
  }
  std::vector<OutboxFrame> oldest;
  if (code == SQLITE_DONE || code == SQLITE_OK) {
    code = ReadWaiting(db, target, 1, std::nullopt, &oldest);
  }
  if (code != SQLITE_OK) {
    if (error != nullptr) *error = archive.impl()->Failure(kCannotRead, code);
    return false;
  }
  if (!oldest.empty()) {
    status->last_error = oldest.front().last_error;
    status->next_try = oldest.front().next_try;
  }
  return true;
}

}  // namespace zantik::archive
