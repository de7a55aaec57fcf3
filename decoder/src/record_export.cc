/*
 * Turns decoded telemetry records into CSV or JSON Lines text. RecordWriter numbers each record
 * from 1 and builds its row through AppendRow into one buffer. It writes that buffer to the stream
 * once the buffer holds kBlockSize bytes, and Flush and the destructor write the rest. Both
 * formats share the cell writers: channel values in shortest form, suspect channels by caption,
 * and the received time as seconds into a recording or as a UTC timestamp. Only CSV has a header
 * line, whose columns follow the order every CSV row writes.
 */
#include "zantik/record_export.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "utf8.h"
#include "zantik/channel_table.h"

namespace zantik {
namespace {

constexpr std::array<std::string_view, 4> kLeadingColumns = {"record", "source", "line", "mode"};

const std::array<std::string, kChannelCount>& ChannelTitles() {
  // Built once on first use; the same titles serve as CSV header columns and as JSON keys, so both
  // formats name channels alike.
  static const std::array<std::string, kChannelCount> titles = [] {
    std::array<std::string, kChannelCount> t;
    for (int ch = 0; ch < kChannelCount; ++ch) t[static_cast<std::size_t>(ch)] = ChannelTitle(ch);
    return t;
  }();
  return titles;
}

void AppendCount(std::size_t value, std::string* out) {
  // Twenty-four bytes hold any 64-bit count, which has at most twenty digits.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

// RFC 4180: a field holding a comma, a quote or a line break goes in quotes, quotes doubled.
void AppendCsvField(std::string_view field, std::string* out) {
  // A field without those characters is written as it stands; the quoted form turns a"b into
  // "a""b".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// File names are bytes, not text: a byte that starts no valid UTF-8 sequence becomes U+FFFD so
// that every line stays valid JSON.
void AppendJsonString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x80) {
      const std::size_t n = internal::Utf8SequenceLength(text, i);
      if (n == 0) {
        out->append("\\ufffd");
        ++i;
      } else {
        out->append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (u) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out->append("\\u00");
          out->push_back(kHex[u >> 4]);
          out->push_back(kHex[u & 0xF]);
        } else {
          out->push_back(static_cast<char>(u));
        }
    }
    ++i;
  }
  out->push_back('"');
}

// Seconds into the recording, to a tenth: the keying itself is no finer than that at 20 WPM.
bool AppendRecordingSeconds(double seconds, std::string* out) {
  if (!std::isfinite(seconds)) return false;
  char buf[48];
  // Fixed notation with one decimal: 12.34 gives 12.3, and 1e6 gives 1000000.0 rather than an
  // exponent.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
  if (ec != std::errc()) return false;
  out->append(buf, end);
  return true;
}

// The received cell: seconds into a recording as a number, a UTC time as ISO 8601 (a string in
// JSON). Null in JSON and empty in CSV when there is none or it cannot be written.
void AppendReceived(ExportFormat format, const TelemetryRecord& record, std::string* out) {
  const bool json = format == ExportFormat::kJsonLines;
  bool written = false;
  if (record.received) {
    if (record.received_clock == ReceivedClock::kUtc) {
      // The cell's start is remembered so that a failed UTC write can be taken back, opening quote
      // included.
      const std::size_t start = out->size();
      if (json) out->push_back('"');
      written = AppendUtc(*record.received, out);
      if (written && json) out->push_back('"');
      if (!written) out->resize(start);
    } else {
      written = AppendRecordingSeconds(*record.received, out);
    }
  }
  // In CSV, a missing or unwritable time leaves the cell empty because nothing is appended.
  if (!written && json) out->append("null");
}

void AppendCsvRow(std::size_t number, std::string_view source, const TelemetryRecord& record,
                  std::string* out) {
  AppendCount(number, out);
  out->push_back(',');
  AppendCsvField(source, out);
  out->push_back(',');
  AppendCount(record.line, out);
  out->push_back(',');
  out->append(KindOf(record.mode).code);
  // One cell per channel in table order, empty when the record does not carry that channel,
  // matching the header's title columns.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    out->push_back(',');
    if (record.Carries(ch)) AppendNumber(record.value[static_cast<std::size_t>(ch)], out);
  }
  out->push_back(',');
  // Captions hold neither a comma nor a quote: the list needs no quoting.
  bool first = true;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (!record.Suspect(ch)) continue;
    if (!first) out->push_back(';');
    out->append(ChannelTable[static_cast<std::size_t>(ch)].caption);
    first = false;
  }
  out->push_back(',');
  AppendReceived(ExportFormat::kCsv, record, out);
  out->push_back('\n');
}

void AppendJsonRow(std::size_t number, std::string_view source, const TelemetryRecord& record,
                   std::string* out) {
  out->append("{\"record\":");
  AppendCount(number, out);
  out->append(",\"source\":");
  AppendJsonString(source, out);
  out->append(",\"line\":");
  AppendCount(record.line, out);
  out->append(",\"mode\":\"");
  out->append(KindOf(record.mode).code);
  out->push_back('"');
  const auto& titles = ChannelTitles();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    out->push_back(',');
    AppendJsonString(titles[i], out);
    out->push_back(':');
    // JSON has no text for infinities or NaN; the decoder never makes them, but stay valid.
    if (record.Carries(ch) && std::isfinite(record.value[i])) {
      AppendNumber(record.value[i], out);
    } else {
      out->append("null");
    }
  }
  // Suspect channels go out as an array of captions in channel order, which is empty when there
  // are none.
  out->append(",\"suspect\":[");
  bool first = true;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (!record.Suspect(ch)) continue;
    if (!first) out->push_back(',');
    AppendJsonString(ChannelTable[static_cast<std::size_t>(ch)].caption, out);
    first = false;
  }
  out->append("],\"received\":");
  AppendReceived(ExportFormat::kJsonLines, record, out);
  out->append("}\n");
}

}  // namespace

bool AppendUtc(double seconds, std::string* out) {
  constexpr double kLimit = 253402300800.0;  // 10000-01-01T00:00:00Z
  constexpr double kYearZero = -62167219200.0;
  // The negated test also turns away NaN, which fails both comparisons.
  if (!(seconds >= kYearZero && seconds < kLimit)) return false;
  constexpr long long kTenthsPerDay = 864000;
  // Rounding to tenths first lets a carry move the time into the next second or day: 86399.96
  // gives 864000 tenths, written as 1970-01-02T00:00:00.0Z.
  long long tenths = std::llround(seconds * 10);
  if (tenths >= static_cast<long long>(kLimit) * 10) return false;  // rounded up into 10000
  long long day_count = tenths / kTenthsPerDay;
  tenths %= kTenthsPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For
  // example, -0.05 s rounds to -1 tenth, which becomes day -1 at 863999 tenths and is written as
  // 1969-12-31T23:59:59.9Z.
  if (tenths < 0) {
    tenths += kTenthsPerDay;
    --day_count;
  }
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<int>(day_count)))};
  const long long second_of_day = tenths / 10;
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%lldZ",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()), second_of_day / 3600,
                              second_of_day / 60 % 60, second_of_day % 60, tenths % 10);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  out->append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string TimeLine(double utc_seconds) {
  std::string line = "# ";
  // On failure the result is empty rather than a bare "# ".
  if (!AppendUtc(utc_seconds, &line)) return std::string();
  return line;
}

void AppendNumber(double value, std::string* out) {
  char buf[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24 characters
  // Gives the shortest text that reads back as the same double, so 0.1 stays 0.1.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

void AppendHeader(ExportFormat format, std::string* out) {
  // JSON Lines gets no header, because every object names its own fields.
  if (format != ExportFormat::kCsv) return;
  // Each leading column ends in a comma, so the channel titles start right after mode.
  for (std::string_view column : kLeadingColumns) {
    out->append(column);
    out->push_back(',');
  }
  const auto& titles = ChannelTitles();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendCsvField(titles[i], out);
  }
  out->append(",suspect,received\n");
}

void AppendRow(ExportFormat format, std::size_t number, std::string_view source,
               const TelemetryRecord& record, std::string* out) {
  if (format == ExportFormat::kCsv) {
    AppendCsvRow(number, source, record, out);
  } else {
    AppendJsonRow(number, source, record, out);
  }
}

RecordWriter::RecordWriter(std::ostream* out, ExportFormat format) : out_(out), format_(format) {
  // The header goes into the buffer, not the stream; it reaches the stream with the first full
  // block or on Flush.
  buffer_.reserve(kBlockSize + 1024);
  AppendHeader(format_, &buffer_);
}

RecordWriter::~RecordWriter() { Flush(); }

void RecordWriter::Write(std::string_view source, const TelemetryRecord& record) {
  // Records are numbered from 1 in the order written, and the buffer is written out whole once it
  // reaches kBlockSize, so each write holds complete rows.
  AppendRow(format_, ++count_, source, record, &buffer_);
  if (buffer_.size() >= kBlockSize) {
    out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
}

bool RecordWriter::Flush() {
  if (!buffer_.empty()) {
    out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  // The stream is flushed even when the buffer is empty, and the stream's state afterwards is the
  // result; the destructor ignores it.
  out_->flush();
  return static_cast<bool>(*out_);
}

}  // namespace zantik
