#pragma once
// What the archive holds, read back: frames between two times (for zantik-decode --history), the
// passes (runs of frames less than ten minutes apart) and one channel over chosen passes for the
// history chart. Only frames with a UTC time of reception have a place in time; frames without one
// (pasted text without time lines, recordings of unknown start) are listed by ForEachFrame alone.
//
// Every function returns false, with a message naming the file and the reason, when the archive
// cannot be read; none throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zantik/archive/archive.h"
#include "zantik/record_export.h"

namespace zantik::archive {

// Times of reception in UTC seconds since 1970-01-01; both ends belong to the range, and a missing
// end leaves that side open.
struct TimeRange {
  std::optional<double> since;
  std::optional<double> until;

  bool bounded() const { return since.has_value() || until.has_value(); }
};

struct StoredFrame {
  std::int64_t id = 0;
  Frame frame;
  double archived = 0.0;  // when it was stored, UTC seconds
};

// Calls `visit` for every frame with a UTC time in the range, oldest first. With no bound, the
// frames without a UTC time follow, in the order they were archived. `visit` returns false to stop.
bool ForEachFrame(Archive& archive, const TimeRange& range,
                  const std::function<bool(const StoredFrame&)>& visit, std::string* error);

// Writes what ForEachFrame gives through the writer, in any of its formats; the source column
// is SourceLabel's. The writer numbers the rows.
bool WriteHistory(Archive& archive, const TimeRange& range, RecordWriter* writer,
                  std::string* error);

// Frames less than this many seconds apart belong to one pass.
inline constexpr double kPassGap = 600.0;

struct Pass {
  double start = 0.0;  // UTC of its first frame
  double end = 0.0;    // UTC of its last frame
  std::size_t frames = 0;
  std::vector<std::string> sources;   // SourceLabel of each source, in order of its first frame
  std::vector<std::string> stations;  // callsigns, likewise; none when no station was set

  double length() const { return end - start; }
};

// The passes of the frames in the range, oldest first.
bool ListPasses(Archive& archive, const TimeRange& range, std::vector<Pass>* passes,
                std::string* error);

struct ChartPoint {
  double utc = 0.0;
  double value = 0.0;
  std::uint32_t pass = 0;  // index in the passes given
  bool suspect = false;    // the channel is in doubt in this frame
};

// One channel (0-14) of every frame of the passes, in time order, replacing *points. Frames that do
// not carry the channel (a custom-mode frame has the bus voltage only) give no point.
bool LoadChannel(Archive& archive, std::span<const Pass> passes, int channel,
                 std::vector<ChartPoint>* points, std::string* error);

}  // namespace zantik::archive
