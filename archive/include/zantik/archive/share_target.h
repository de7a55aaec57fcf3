#pragma once
// Where archived frames are shared, and the outbox each such place has in the archive.
//
// A share target turns a stored frame into a submission, sends it, and reads the answer as
// accepted, refused (never sent again) or try later. The archive keeps one outbox per target,
// by the target's name: every frame with a UTC time of reception and no suspect channel waits in
// the outbox of every target the archive knows when the frame is stored, and is sent to each
// once, oldest first. What one target accepted or refused is nothing to another.
//
// A frame that one target could not take (try later) is tried again after a wait that doubles
// with each failure (one minute up to an hour), and the frames after it wait behind it.
//
// SiDS (sids_target.h) is one target; another is one class deriving from ShareTarget.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantik/archive/archive.h"

namespace zantik::archive {

// The program's version, sent with the frames shared.
std::string_view ProgramVersion();

// The name of SiDS's outbox; the one the archive's first sharing release kept.
inline constexpr std::string_view kSidsTargetName = "sids";

struct ShareOptions {
  // At most this many frames in one call, so that a long backlog does not hold the caller; the
  // rest go with the next calls.
  std::size_t max_frames = 1000;
  // How long one request may take, connecting included, before it counts as a network error.
  std::chrono::milliseconds timeout{30000};
  // False: a frame that failed is tried now, whatever its wait (when the operator asks).
  bool wait_for_backoff = true;
  std::optional<double> now;  // UTC seconds; the system clock's when not given
  std::string version = std::string(ProgramVersion());
  // Set from another thread (the program is closing): the request under way is given up within
  // about a second, and its frame left waiting as it was, not counted as a failure.
  const std::atomic<bool>* stop = nullptr;
};

struct ShareResult {
  std::size_t sent = 0;     // by this call
  std::size_t refused = 0;  // by this call
  std::size_t waiting = 0;  // still waiting after it
  // Why frames still wait: the network's, the server's or the archive's failure, or what the
  // target lacks. Empty when nothing failed.
  std::string last_error;
  std::optional<double> next_try;  // when the waiting frames are tried again, when they wait
};

// The state of one outbox, for the status line.
struct ShareStatus {
  std::size_t waiting = 0;
  std::size_t sent = 0;
  std::size_t refused = 0;
  std::string last_error;  // why the oldest waiting frame failed, if it did
  std::optional<double> next_try;
};

// A frame as it waits in an outbox.
struct OutboxFrame {
  std::int64_t id = 0;
  double received = 0.0;  // UTC seconds
  std::string text;       // the frame's line as it was heard
  std::string station;    // the callsign it was stored under; empty when none
  std::int64_t attempts = 0;
  std::optional<double> next_try;
  std::string last_error;
};

// What a target sends for one frame: named fields, in the target's order.
struct Submission {
  std::int64_t frame_id = 0;
  std::vector<std::pair<std::string, std::string>> fields;

  // The fields URL-encoded as an HTML form sends them.
  std::string Body() const;
};

enum class Verdict : std::uint8_t {
  kAccepted,  // the frame is marked sent
  kRefused,   // the frame itself was refused: marked, with the reason, and never sent again
  kTryLater,  // the network, the server or the address failed: the frame waits
};

struct Answer {
  Verdict verdict = Verdict::kTryLater;
  std::string message;  // for a refusal the target's reason, else what went wrong
};

class ShareTarget {
 public:
  virtual ~ShareTarget() = default;
  // Its outbox's name in the archive; a name once used keeps its frames' states.
  virtual std::string_view name() const = 0;
  // What keeps frames from being made or sent ("no CALLSIGN in the station settings"); empty
  // when nothing does.
  virtual std::string Problem() const = 0;
  virtual Submission Make(const OutboxFrame& frame) const = 0;
  // Sends one submission; blocks for at most about the target's timeout. A request given up
  // because the caller asked to stop answers kTryLater.
  virtual Answer Send(const Submission& submission) = 0;
};

// "2026-12-13T10:20:31.400Z": UTC seconds in ISO 8601 with milliseconds.
std::string UtcTimestamp(double utc_seconds);

// Opens `name`'s outbox in the archive when it has none: the frames stored from then on wait
// for it. False, with *error, when the archive cannot be written.
bool OpenOutbox(Archive& archive, std::string_view name, std::string* error);

// The submissions of the frames waiting for `target`, oldest first, at most options.max_frames,
// as ShareWaiting would send them; nothing is sent or marked. False with a message when the
// target lacks something or the archive cannot be read.
bool PreviewShare(Archive& archive, const ShareTarget& target, const ShareOptions& options,
                  std::vector<Submission>* submissions, std::string* error);

// Sends the frames waiting for `target`, oldest first, and marks each in its outbox (opened
// when it was not). Never throws.
ShareResult ShareWaiting(Archive& archive, ShareTarget& target, const ShareOptions& options = {});

bool ReadShareStatus(Archive& archive, std::string_view target, ShareStatus* status,
                     std::string* error);

// The frames waiting in `target`'s outbox; 0 when the archive cannot be read.
std::size_t CountWaiting(Archive& archive, std::string_view target);

}  // namespace zantik::archive
