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
// A 2xx answer is accepted. A refusal (4xx) is the frame's, with the server's reason; but an
// answer that speaks of the address or of the server rather than of the frame (401, 403, 404,
// 405, 407, 408, 429), a network error or a 5xx is tried later. TLS certificates are always
// verified.

#include <memory>
#include <string>
#include <string_view>

#include "zantik/archive/share_target.h"
#include "zantik/station.h"

namespace zantik::archive {

// What the station settings lack for sharing ("no CALLSIGN in the station settings"); empty when
// frames can be shared. SHARE itself is not looked at here.
std::string SharingProblem(const StationSettings& settings);

// "2026-12-13T10:20:31.400Z".
inline std::string SidsTimestamp(double utc_seconds) { return UtcTimestamp(utc_seconds); }

// "13.375E" / "52.520833N": degrees as SiDS writes them.
std::string SidsLongitude(double degrees);
std::string SidsLatitude(double degrees);

class SidsTarget final : public ShareTarget {
 public:
  // Posts to settings.sids_url; `options` gives the timeout, the version and the stop flag.
  SidsTarget(const StationSettings& settings, const ShareOptions& options);
  ~SidsTarget() override;

  std::string_view name() const override { return kSidsTargetName; }
  std::string Problem() const override { return SharingProblem(settings_); }
  Submission Make(const OutboxFrame& frame) const override;
  Answer Send(const Submission& submission) override;

 private:
  class Poster;

  StationSettings settings_;
  ShareOptions options_;
  std::unique_ptr<Poster> poster_;  // made at the first send
};

}  // namespace zantik::archive
