#pragma once
// Writes decoded records as CSV or JSON lines. The command-line tool and the window's export both
// come through here, so their columns and numbers always agree.
//
// Columns: record (a running number from 1), source (where the frame was read), line, mode ("G3"
// or "G7"), then the 15 channels titled as the charts title them ("Bus Voltage [V]", "Shunt
// Info", ...), and last `suspect`: the captions of the channels whose field text was not all
// hexadecimal digits, joined by ";" in CSV (empty when clean), an array in JSON; then
// `received`: for a frame read from a recording, the seconds from its start to the frame's first
// key-down, to a tenth; for a frame with a UTC time (a time line above it, or heard live), that
// time in ISO 8601, "2026-12-13T10:20:31.4Z" (a string in JSON); empty or null when the frame has
// no time. Channels the frame does not carry are empty
// cells in CSV and null in JSON.
// Numbers are the shortest text that reads back as the same double, always with '.'.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "zantik/beacon_decoder.h"

namespace zantik {

enum class ExportFormat : std::uint8_t { kCsv, kJsonLines };

// Appends the shortest decimal text that reads back as exactly `value`, whatever the locale.
void AppendNumber(double value, std::string* out);

// Appends "2026-12-13T10:20:31.4Z" for a time in UTC seconds since 1970-01-01, to a tenth;
// false, and nothing appended, outside the years 0000-9999 that ISO 8601 writes plainly.
bool AppendUtc(double utc_seconds, std::string* out);

// The line that stamps the frame on the next line with its time of reception, as ReadTimeLine
// reads it: "# 2026-12-13T10:20:31.4Z" (no line break); empty for a time AppendUtc cannot write.
std::string TimeLine(double utc_seconds);

// Appends the header line: the column titles for CSV; nothing for JSON lines, which have none.
void AppendHeader(ExportFormat format, std::string* out);

// Appends one record as one line (ending in LF).
void AppendRow(ExportFormat format, std::size_t number, std::string_view source,
               const TelemetryRecord& record, std::string* out);

// Writes records to a stream as they arrive, numbering them from 1 across every source, and
// hands the text over in large blocks rather than row by row.
class RecordWriter {
 public:
  // Writes the header at once (so a CSV with no frame still has its column titles).
  RecordWriter(std::ostream* out, ExportFormat format);
  ~RecordWriter();  // flushes
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Write(std::string_view source, const TelemetryRecord& record);
  // Hands everything held to the stream and flushes it; false when the stream has failed.
  bool Flush();

  std::size_t records_written() const { return count_; }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  std::ostream* out_;
  ExportFormat format_;
  std::size_t count_ = 0;
  std::string buffer_;
};

}  // namespace zantik
