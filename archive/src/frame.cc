/*
 * Helpers that name frame sources, label them for output, and build the text explaining a frame's
 * suspect channels.
 */
#include "zantik/archive/frame.h"

#include "zantik/channel_table.h"

namespace zantik::archive {

std::string_view SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kUdp:
      return "udp";
    case SourceKind::kSoundCard:
      return "sound card";
    case SourceKind::kRecording:
      return "recording";
    case SourceKind::kLog:
      return "log";
    case SourceKind::kText:
      return "text";
  }
  // Reached only for a value outside the listed kinds.
  return "text";
}

Source FileSource(SourceKind kind, const std::filesystem::path& path) {
  // An empty path or "-" gives a source with no location, which SourceLabel shows as "-".
  if (path.empty() || path == "-") return {kind, {}};
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {kind, path.string()};
  // weakly_canonical resolves the part of the path that exists. If it fails, the absolute path is
  // kept; if making the path absolute fails, the path as given is kept.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return {kind, (ec ? absolute : resolved).string()};
}

std::string SourceLabel(const Source& source) {
  switch (source.kind) {
    case SourceKind::kUdp:
      return "udp:" + source.location;
    case SourceKind::kSoundCard:
      return "sound card:" + source.location;
    case SourceKind::kRecording:
    case SourceKind::kLog:
    case SourceKind::kText:
      break;
  }
  return source.location.empty() ? std::string("-") : source.location;
}

std::string SuspectReasons(std::span<const UnreadableField> unreadable,
                           std::uint16_t low_confidence, FrameMode mode) {
  std::string reasons;
  const auto add = [&reasons](std::string_view reason) {
    // Reasons are joined with "; ", with unreadable-field messages first and then low-confidence
    // channels.
    if (!reasons.empty()) reasons.append("; ");
    reasons.append(reason);
  };
  for (const UnreadableField& field : unreadable) add(field.Message());
  // Only channels the mode carries are named: with low_confidence 0b101 and two carried channels,
  // only channel 0's caption appears.
  const int carried = KindOf(mode).carried_channels;
  for (int ch = 0; ch < carried; ++ch) {
    if (((low_confidence >> ch) & 1u) == 0) continue;
    add(std::string(ChannelTable[static_cast<std::size_t>(ch)].caption) +
        " heard with low confidence");
  }
  return reasons;
}

}  // namespace zantik::archive
