/*
 * Shares through SiDS using the station settings: each call builds a SidsTarget from the settings
 * and options and hands it to the overloads that take a target, or reads status under
 * kSidsTargetName. A target lives for one call, so its HTTP handle does too.
 */
#include "zantik/archive/share.h"

namespace zantik::archive {

bool PreviewShare(Archive& archive, const StationSettings& settings, const ShareOptions& options,
                  std::vector<SidsForm>* forms, std::string* error) {
  const SidsTarget sids(settings, options);
  return PreviewShare(archive, sids, options, forms, error);
}

ShareResult ShareWaiting(Archive& archive, const StationSettings& settings,
                         const ShareOptions& options) {
  // Sharing off: nothing is sent and no outbox is opened, yet the result says how many frames wait
  // and how to turn sharing on.
  if (!settings.share) {
    ShareResult result;
    if (!archive.Ready("Cannot read the archive")) {
      result.last_error = archive.error();
      return result;
    }
    result.waiting = CountWaiting(archive, kSidsTargetName);
    result.last_error = "Sharing is off (SHARE = YES in the station settings turns it on)";
    return result;
  }
  SidsTarget sids(settings, options);
  return ShareWaiting(archive, sids, options);
}

bool ReadShareStatus(Archive& archive, ShareStatus* status, std::string* error) {
  return ReadShareStatus(archive, kSidsTargetName, status, error);
}

// Only the sent count gets the word frame: sent 1, refused 0, waiting 3 gives "1 frame sent, 0
// refused, 3 waiting".
std::string ShareSummary(const ShareResult& result) {
  const auto frames = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
  };
  return frames(result.sent) + " sent, " + std::to_string(result.refused) + " refused, " +
         std::to_string(result.waiting) + " waiting";
}

}  // namespace zantik::archive
