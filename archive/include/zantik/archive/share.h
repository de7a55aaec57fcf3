#pragma once
// Sharing archived frames as the station settings say: with SiDS (sids_target.h) at
// settings.sids_url, once SHARE = YES. The frames wait in SiDS's outbox (share_target.h) from the
// moment they are stored, whether sharing is on or not, and go out oldest first.

#include <cstddef>
#include <string>
#include <vector>

#include "zantik/archive/archive.h"
#include "zantik/archive/share_target.h"
#include "zantik/archive/sids_target.h"
#include "zantik/station.h"

namespace zantik::archive {

using SidsForm = Submission;

// The forms of the frames waiting for SiDS, oldest first, at most options.max_frames, as
// ShareWaiting would send them; nothing is sent or marked. False with a message when the station
// settings lack something or the archive cannot be read.
bool PreviewShare(Archive& archive, const StationSettings& settings, const ShareOptions& options,
                  std::vector<SidsForm>* forms, std::string* error);

// Sends the frames waiting for SiDS, oldest first, to settings.sids_url, and marks each in the
// archive. Nothing is sent unless settings.share is on and the settings are complete (last_error
// says what is missing). Never throws; blocks for at most about options.timeout per frame.
ShareResult ShareWaiting(Archive& archive, const StationSettings& settings,
                         const ShareOptions& options = {});

// SiDS's outbox.
bool ReadShareStatus(Archive& archive, ShareStatus* status, std::string* error);

// What a call did, in a few words: "2 frames sent, 1 refused, 3 waiting".
std::string ShareSummary(const ShareResult& result);

}  // namespace zantik::archive
