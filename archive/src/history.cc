/*
 * Reads stored frames back out of the archive's SQLite database for replay, pass listing and
 * charts. ForEachFrame runs the shared frame query and hands each row, decoded by ReadFrame, to a
 * visitor. It first covers UTC-timed frames inside the range in time order, then, for an unbounded
 * range, frames timed by a recording clock. WriteHistory is that visitor writing records out.
 * ListPasses groups UTC frames into passes split by kPassGap gaps, and LoadChannel reads one
 * channel's values within those passes.
 */
#include "zantik/archive/history.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "archive_impl.h"

namespace zantik::archive {
namespace {

using internal::ColumnOptional;
using internal::ColumnText;

constexpr const char* kCannotRead = "Cannot read the archive";

// Open ends of a range become the farthest times a double holds.
double Since(const TimeRange& range) {
  return range.since.value_or(-std::numeric_limits<double>::infinity());
}
double Until(const TimeRange& range) {
  return range.until.value_or(std::numeric_limits<double>::infinity());
}

bool Fail(Archive& archive, int code, std::string* error) {
  if (error != nullptr) *error = archive.impl()->Failure(kCannotRead, code);
  return false;
}

bool NotOpen(Archive& archive, std::string* error) {
  // Ready returning true means the archive is open; otherwise the archive's own error text is
  // passed on.
  if (archive.Ready(kCannotRead)) return false;
  if (error != nullptr) *error = archive.error();
  return true;
}

internal::Statement Prepare(sqlite3* db, const std::string& sql, int* code) {
  sqlite3_stmt* statement = nullptr;
  *code =
      sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &statement, nullptr);
  return internal::Statement(statement);
}

SourceKind KindNamed(std::string_view name) {
  for (SourceKind kind : {SourceKind::kUdp, SourceKind::kSoundCard, SourceKind::kRecording,
                          SourceKind::kLog, SourceKind::kText}) {
    // This reverses SourceKindName; an unknown name reads as kText, matching that function's
    // fallback.
    if (SourceKindName(kind) == name) return kind;
  }
  return SourceKind::kText;
}

FrameMode ModeCoded(std::string_view code) {
  for (const FrameKind& kind : kFrameKinds) {
    // An unknown mode code reads as kNormal.
    if (kind.code == code) return kind.mode;
  }
  return FrameMode::kNormal;
}

// Columns of the frame query, in the order ReadFrame reads them.
std::string FrameQuery(std::string_view where) {
  // The LEFT JOIN keeps frames with no station, whose NULL callsign reads as empty text. Any
  // change to this column list needs the same change in ReadFrame.
  return "SELECT f.id, f.received, f.utc, s.kind, s.location, f.line, st.callsign, f.mode, "
         "f.suspect, " +
         internal::ChannelColumnList("f.") +
         ", f.text, f.suspect_reasons, f.archived FROM frames f JOIN sources s ON s.id = "
         "f.source_id LEFT JOIN stations st ON st.id = f.station_id WHERE " +
         std::string(where);
}

void ReadFrame(sqlite3_stmt* row, StoredFrame* stored) {
  int column = 0;
  stored->id = sqlite3_column_int64(row, column++);
  Frame& frame = stored->frame;
  TelemetryRecord& record = frame.record;
  // The record is reset first because one StoredFrame is reused for every row.
  record = TelemetryRecord{};
  record.received = ColumnOptional(row, column++);
  // A utc value of 1 means received is UTC time; any other value is taken as recording time.
  record.received_clock =
      sqlite3_column_int(row, column++) == 1 ? ReceivedClock::kUtc : ReceivedClock::kRecording;
  frame.source.kind = KindNamed(ColumnText(row, column++));
  frame.source.location = ColumnText(row, column++);
  record.line = static_cast<std::size_t>(sqlite3_column_int64(row, column++));
  frame.station = ColumnText(row, column++);
  record.mode = ModeCoded(ColumnText(row, column++));
  record.suspect = static_cast<std::uint16_t>(sqlite3_column_int(row, column++));
  for (int ch = 0; ch < kChannelCount; ++ch) {
    // A NULL channel value is read as 0.0.
    record.value[static_cast<std::size_t>(ch)] = ColumnOptional(row, column++).value_or(0.0);
  }
  frame.text = ColumnText(row, column++);
  frame.suspect_reasons = ColumnText(row, column++);
  stored->archived = sqlite3_column_double(row, column++);
}

// Runs a frame query to its end or until `visit` declines; the SQLite result code.
int VisitFrames(sqlite3_stmt* query, const std::function<bool(const StoredFrame&)>& visit) {
  StoredFrame stored;
  int code = SQLITE_ROW;
  while ((code = sqlite3_step(query)) == SQLITE_ROW) {
    ReadFrame(query, &stored);
    // A visitor that stops is reported as SQLITE_DONE, so callers treat an early stop as a
    // complete read.
    if (!visit(stored)) return SQLITE_DONE;
  }
  return code;
}

}  // namespace

bool ForEachFrame(Archive& archive, const TimeRange& range,
                  const std::function<bool(const StoredFrame&)>& visit, std::string* error) {
  if (NotOpen(archive, error)) return false;
  sqlite3* db = archive.impl()->db;
  bool go_on = true;
  // go_on remembers a stop, so the untimed query below is not started.
  const auto visit_until_stopped = [&](const StoredFrame& frame) {
    go_on = visit(frame);
    return go_on;
  };
  int code = SQLITE_OK;
  // One read transaction: a frame stored meanwhile by another program is in both lists or neither.
  if (internal::Execute(db, "BEGIN") != SQLITE_OK) return Fail(archive, SQLITE_ERROR, error);
  {
    internal::Statement timed = Prepare(
        db, FrameQuery("f.utc = 1 AND f.received BETWEEN ? AND ? ORDER BY f.received, f.id"),
        &code);
    if (code == SQLITE_OK) {
      sqlite3_bind_double(timed.get(), 1, Since(range));
      sqlite3_bind_double(timed.get(), 2, Until(range));
      code = VisitFrames(timed.get(), visit_until_stopped);
    }
  }
  // Frames timed by a recording clock cannot be placed in a time range, so they come after all
  // timed frames, and only when the range is not bounded.
  if (code == SQLITE_DONE && go_on && !range.bounded()) {
    internal::Statement untimed = Prepare(db, FrameQuery("f.utc = 0 ORDER BY f.id"), &code);
    if (code == SQLITE_OK) code = VisitFrames(untimed.get(), visit_until_stopped);
  }
  const bool read = code == SQLITE_DONE || code == SQLITE_OK;
  if (!read) Fail(archive, code, error);
  // COMMIT runs after a failure too, ending the read transaction begun above.
  internal::Execute(db, "COMMIT");
  return read;
}

bool WriteHistory(Archive& archive, const TimeRange& range, RecordWriter* writer,
                  std::string* error) {
  return ForEachFrame(
      archive, range,
      [writer](const StoredFrame& stored) {
        writer->Write(SourceLabel(stored.frame.source), stored.frame.record);
        // Every frame is written; this visitor never stops the read.
        return true;
      },
      error);
}

bool ListPasses(Archive& archive, const TimeRange& range, std::vector<Pass>* passes,
                std::string* error) {
  // Cleared first, so any failure leaves no passes.
  passes->clear();
  if (NotOpen(archive, error)) return false;
  sqlite3* db = archive.impl()->db;
  int code = SQLITE_OK;

  // Sources and stations are few: their names are read once.
  std::unordered_map<std::int64_t, std::string> source_labels;
  std::unordered_map<std::int64_t, std::string> callsigns;
  {
    // Labels and callsigns are keyed by row id, so each frame row below needs only its ids.
    internal::Statement sources = Prepare(db, "SELECT id, kind, location FROM sources", &code);
    while (code == SQLITE_OK && sqlite3_step(sources.get()) == SQLITE_ROW) {
      const Source source{KindNamed(ColumnText(sources.get(), 1)),
                          std::string(ColumnText(sources.get(), 2))};
      source_labels[sqlite3_column_int64(sources.get(), 0)] = SourceLabel(source);
    }
    internal::Statement stations =
        code == SQLITE_OK ? Prepare(db, "SELECT id, callsign FROM stations", &code) : nullptr;
    while (code == SQLITE_OK && sqlite3_step(stations.get()) == SQLITE_ROW) {
      callsigns[sqlite3_column_int64(stations.get(), 0)] = ColumnText(stations.get(), 1);
    }
  }
  if (code != SQLITE_OK) return Fail(archive, code, error);

  internal::Statement query = Prepare(db,
                                      "SELECT received, source_id, station_id FROM frames "
                                      "WHERE utc = 1 AND received BETWEEN ? AND ? "
                                      "ORDER BY received",
                                      &code);
  if (code != SQLITE_OK) return Fail(archive, code, error);
  sqlite3_bind_double(query.get(), 1, Since(range));
  sqlite3_bind_double(query.get(), 2, Until(range));
  const auto add_once = [](std::vector<std::string>* names, const std::string& name) {
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
  };
  std::int64_t last_source = -1;
  std::int64_t last_station = -1;
  while ((code = sqlite3_step(query.get())) == SQLITE_ROW) {
    const double received = sqlite3_column_double(query.get(), 0);
    // A frame arriving kPassGap or more after the current pass's last frame starts a new pass. The
    // negated test also starts one for a NaN difference.
    if (passes->empty() || !(received - passes->back().end < kPassGap)) {
      passes->push_back(Pass{received, received, 0, {}, {}});
      // Resetting the last ids makes sure each new pass lists its first source and station.
      last_source = last_station = -1;
    }
    Pass& pass = passes->back();
    pass.end = received;
    ++pass.frames;
    const std::int64_t source = sqlite3_column_int64(query.get(), 1);
    // Comparing with the previous row skips add_once's linear search for runs from one source. An
    // id missing from the map adds an empty label.
    if (source != last_source) add_once(&pass.sources, source_labels[source]);
    last_source = source;
    // A frame with no station adds none and leaves last_station unchanged.
    if (sqlite3_column_type(query.get(), 2) != SQLITE_NULL) {
      const std::int64_t station = sqlite3_column_int64(query.get(), 2);
      if (station != last_station) add_once(&pass.stations, callsigns[station]);
      last_station = station;
    }
  }
  if (code != SQLITE_DONE) {
    // Passes built before a failing step are dropped.
    passes->clear();
    return Fail(archive, code, error);
  }
  return true;
}

bool LoadChannel(Archive& archive, std::span<const Pass> passes, int channel,
                 std::vector<ChartPoint>* points, std::string* error) {
  points->clear();
  // The channel is checked before its column name is put into the query text.
  if (channel < 0 || channel >= kChannelCount) {
    if (error != nullptr) *error = "There is no channel " + std::to_string(channel);
    return false;
  }
  if (NotOpen(archive, error)) return false;
  sqlite3* db = archive.impl()->db;
  int code = SQLITE_OK;
  const std::string column(internal::kChannelColumns[static_cast<std::size_t>(channel)]);
  // Rows with NULL in this column are left out, so a pass may give fewer points than its frame
  // count.
  internal::Statement query = Prepare(db,
                                      "SELECT received, " + column +
                                          ", suspect FROM frames WHERE utc = 1 AND received "
                                          "BETWEEN ? AND ? AND " +
                                          column + " IS NOT NULL ORDER BY received",
                                      &code);
  if (code != SQLITE_OK) return Fail(archive, code, error);
  std::size_t expected = 0;
  // The reservation is the frame count each pass was listed with; an upper bound only if no frames
  // were stored since.
  for (const Pass& pass : passes) expected += pass.frames;
  points->reserve(expected);
  // This is the channel's bit in the suspect mask: channel 3 gives 0b1000.
  const unsigned bit = 1u << channel;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    // StatementUse resets and unbinds the query when each pass's iteration ends, so the next pass
    // can bind its own start and end.
    internal::StatementUse use(query.get());
    sqlite3_bind_double(query.get(), 1, passes[i].start);
    sqlite3_bind_double(query.get(), 2, passes[i].end);
    while ((code = sqlite3_step(query.get())) == SQLITE_ROW) {
      // Each point carries its pass's index in passes and whether its row had this channel's
      // suspect bit set.
      points->push_back(
          ChartPoint{sqlite3_column_double(query.get(), 0), sqlite3_column_double(query.get(), 1),
                     static_cast<std::uint32_t>(i),
                     (static_cast<unsigned>(sqlite3_column_int(query.get(), 2)) & bit) != 0});
    }
    if (code != SQLITE_DONE) {
      // Points already read are dropped when a step fails.
      points->clear();
      return Fail(archive, code, error);
    }
  }
  return true;
}

}  // namespace zantik::archive
