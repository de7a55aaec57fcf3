#pragma once
// Sharing frames with the satellite's team by the Simple Downlink Share Convention (SiDS), as
// SatNOGS DB and other telemetry servers take them: one HTTP POST of form fields per frame,
//
//   noradID=99999&source=DL1ABC&timestamp=2026-12-13T10:20:31.400Z&frame=5158305A...
//   &locator=longLat&longitude=13.375E&latitude=52.520833N&version=0.2.0
//
// where frame is the upper-case hexadecimal of the bytes of the frame's line as it was heard,
// timestamp its UTC time of reception, and source the callsign of the station that heard it (the
// station settings' callsign for a frame stored without one).
//
// Every archived frame with a UTC time of reception and no suspect channel waits to be shared
// (the archive marks it when the frame is stored) and is sent once, oldest first. A 2xx answer
// marks it sent. A refusal (4xx) marks it refused, with the server's reason, and it is never sent
// again; but an answer that speaks of the address or of the server rather than of the frame (401,
// 403, 404, 405, 407, 408, 429) leaves it waiting, as does a network error or a 5xx: the frame is
// tried again after a wait that doubles with each failure (one minute up to an hour), and the
// frames after it wait behind it. TLS certificates are always verified.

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
#include "zantik/station.h"

namespace zantik::archive {

// The program's version, sent in the version field.
std::string_view ProgramVersion();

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
  // station settings lack. Empty when nothing failed.
  std::string last_error;
  std::optional<double> next_try;  // when the waiting frames are tried again, when they wait
};

// The state of sharing in the archive, for the status line.
struct ShareStatus {
  std::size_t waiting = 0;
  std::size_t sent = 0;
  std::size_t refused = 0;
  std::string last_error;  // why the oldest waiting frame failed, if it did
  std::optional<double> next_try;
};

struct SidsForm {
  std::int64_t frame_id = 0;
  // noradID, source, timestamp, frame, locator, longitude, latitude, version: in this order.
  std::vector<std::pair<std::string, std::string>> fields;

  // The request body: the fields URL-encoded as an HTML form sends them.
  std::string Body() const;
};

// What the station settings lack for sharing ("no CALLSIGN in the station settings"); empty when
// frames can be shared. SHARE itself is not looked at here.
std::string SharingProblem(const StationSettings& settings);

// "2026-12-13T10:20:31.400Z": UTC seconds in ISO 8601 with milliseconds.
std::string SidsTimestamp(double utc_seconds);

// "13.375E" / "52.520833N": degrees as SiDS writes them.
std::string SidsLongitude(double degrees);
std::string SidsLatitude(double degrees);

// The forms of the frames waiting to be shared, oldest first, at most options.max_frames, as
// ShareWaiting would send them; nothing is sent or marked. False with a message when the station
// settings lack something or the archive cannot be read.
bool PreviewShare(Archive& archive, const StationSettings& settings, const ShareOptions& options,
                  std::vector<SidsForm>* forms, std::string* error);

// Sends the waiting frames, oldest first, to settings.sids_url, and marks each in the archive.
// Nothing is sent unless settings.share is on and the settings are complete (last_error says
// what is missing). Never throws; blocks for at most about options.timeout per frame.
ShareResult ShareWaiting(Archive& archive, const StationSettings& settings,
                         const ShareOptions& options = {});

bool ReadShareStatus(Archive& archive, ShareStatus* status, std::string* error);

// What a call did, in a few words: "2 frames sent, 1 refused, 3 waiting".
std::string ShareSummary(const ShareResult& result);

}  // namespace zantik::archive
