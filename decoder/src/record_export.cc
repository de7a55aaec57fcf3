#include "zantik/record_export.h"

#include <array>
#include <charconv>
#include <cmath>

#include "utf8.h"
#include "zantik/channel_table.h"

namespace zantik {
namespace {

constexpr std::array<std::string_view, 4> kLeadingColumns = {"record", "source", "line", "mode"};

const std::array<std::string, kChannelCount>& ChannelTitles() {
  static const std::array<std::string, kChannelCount> titles = [] {
    std::array<std::string, kChannelCount> t;
    for (int ch = 0; ch < kChannelCount; ++ch) t[static_cast<std::size_t>(ch)] = ChannelTitle(ch);
    return t;
  }();
  return titles;
}

void AppendCount(std::size_t value, std::string* out) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

// RFC 4180: a field holding a comma, a quote or a line break goes in quotes, quotes doubled.
void AppendCsvField(std::string_view field, std::string* out) {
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
void AppendReceived(double seconds, std::string* out) {
  if (!std::isfinite(seconds)) return;
  char buf[48];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
  if (ec == std::errc()) out->append(buf, end);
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
  if (record.received) AppendReceived(*record.received, out);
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
  out->append(",\"suspect\":[");
  bool first = true;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (!record.Suspect(ch)) continue;
    if (!first) out->push_back(',');
    AppendJsonString(ChannelTable[static_cast<std::size_t>(ch)].caption, out);
    first = false;
  }
  out->append("],\"received\":");
  if (record.received && std::isfinite(*record.received)) {
    AppendReceived(*record.received, out);  // never empty: the value is finite
  } else {
    out->append("null");
  }
  out->append("}\n");
}

}  // namespace

void AppendNumber(double value, std::string* out) {
  char buf[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24 characters
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

void AppendHeader(ExportFormat format, std::string* out) {
  if (format != ExportFormat::kCsv) return;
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
  buffer_.reserve(kBlockSize + 1024);
  AppendHeader(format_, &buffer_);
}

RecordWriter::~RecordWriter() { Flush(); }

void RecordWriter::Write(std::string_view source, const TelemetryRecord& record) {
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
  out_->flush();
  return static_cast<bool>(*out_);
}

}  // namespace zantik
