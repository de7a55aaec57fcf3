// Feeds any bytes to the beacon decoder, whole and in pieces, with and without splitting lines
// at frame headers. Both ways must find the same frames, near misses, suspect fields and lines; and
// every line of plain ASCII must come out as a simple model of the frame rules says: lower-case it,
// drop its spaces, then look at header and length. A frame right under a time line
// ("# 2026-12-13T10:20:31.4Z") carries that time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/beacon_decoder.h"
#include "zantik/channel_table.h"
#include "zantik/hex_field.h"
#include "zantik/text_encoding.h"

namespace {

using zantik::DecodeResult;
using zantik::Diagnostic;
using zantik::DiagnosticKind;
using zantik::FrameKind;
using zantik::TelemetryRecord;

void Expect(bool ok, const char* what, std::size_t line = 0) {
  if (ok) return;
  std::fprintf(stderr, "decode_fuzzer: %s (line %zu)\n", what, line);
  std::abort();
}

bool SameRecord(const TelemetryRecord& a, const TelemetryRecord& b) {
  // Bit for bit: the same field text must give the very same double.
  return a.line == b.line && a.mode == b.mode && a.suspect == b.suspect &&
         std::memcmp(a.value.data(), b.value.data(), sizeof a.value) == 0 &&
         a.received == b.received && a.received_clock == b.received_clock;
}

// The time of a time line, worked out the long way: '#', spaces, "YYYY-MM-DDTHH:MM:SS", maybe
// ".T", 'Z', spaces; days counted year by year from 1970.
std::optional<double> ModelTime(std::string_view line) {
  if (line.empty() || line[0] != '#') return std::nullopt;
  std::string t(line.substr(1));
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::string pattern = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() == 22) pattern = "dddd-dd-ddTdd:dd:dd.dZ";
  if (t.size() != pattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (pattern[i] == 'd' ? !digit : t[i] != pattern[i]) return std::nullopt;
  }
  const int year = std::stoi(t.substr(0, 4));
  const int month = std::stoi(t.substr(5, 2));
  const int day = std::stoi(t.substr(8, 2));
  const int hour = std::stoi(t.substr(11, 2));
  const int minute = std::stoi(t.substr(14, 2));
  const int second = std::stoi(t.substr(17, 2));
  const int tenths = t.size() == 22 ? t[20] - '0' : 0;
  const auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int month_days[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  long days = 0;
  for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += month_days[m - 1];
  days += day - 1;
  return static_cast<double>(days) * 86400.0 + hour * 3600 + minute * 60 + second + tenths / 10.0;
}

bool SameDiagnostic(const Diagnostic& a, const Diagnostic& b) {
  return a.line == b.line && a.kind == b.kind && a.mode == b.mode && a.length == b.length &&
         a.offset == b.offset;
}

class CollectingSink : public zantik::DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic& diagnostic) override { diagnostics.push_back(diagnostic); }
  void OnUnreadableField(const zantik::UnreadableField& field) override { fields.push_back(field); }
  std::vector<TelemetryRecord> records;
  std::vector<Diagnostic> diagnostics;
  std::vector<zantik::UnreadableField> fields;
};

// The lines of a text, each without its break: CR LF, LF and CR each end a line; an empty text
// has none, a text ending in a break has an empty last line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// What the decoder must make of one line of plain ASCII.
struct Expected {
  std::optional<TelemetryRecord> record;
  std::optional<Diagnostic> diagnostic;
};

Expected Model(std::string_view line, std::size_t line_number) {
  std::string s;
  for (char c : line) {
    if (c == ' ') continue;
    s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  Expected expected;
  for (const FrameKind& kind : zantik::kFrameKinds) {
    if (s.size() != kind.length || s.compare(0, kind.header.size(), kind.header) != 0) continue;
    TelemetryRecord record;
    record.mode = kind.mode;
    record.line = line_number;
    for (int ch = 0; ch < kind.carried_channels; ++ch) {
      const zantik::ChannelSpec& channel = zantik::ChannelTable[static_cast<std::size_t>(ch)];
      const std::string field = s.substr(static_cast<std::size_t>(channel.start - 1),
                                         static_cast<std::size_t>(channel.length));
      record.value[static_cast<std::size_t>(ch)] =
          zantik::Convert(channel.conversion, channel.length > 4 ? zantik::HexToLong32(field)
                                                                 : zantik::HexToLong(field));
      if (field.find_first_not_of("0123456789abcdef") != std::string::npos) {
        record.suspect |= static_cast<std::uint16_t>(1u << ch);
      }
    }
    expected.record = record;
    return expected;
  }
  // Not a frame: explained when a header stands anywhere in it.
  std::size_t headers = 0;
  Diagnostic first;
  for (std::size_t at = 0; at < s.size(); ++at) {
    for (const FrameKind& kind : zantik::kFrameKinds) {
      if (s.compare(at, kind.header.size(), kind.header) != 0) continue;
      if (headers++ == 0) {
        first.mode = kind.mode;
        first.offset = at;
      }
    }
  }
  if (headers == 0) return expected;
  first.line = line_number;
  first.length = s.size();
  first.kind = headers > 1         ? DiagnosticKind::kTwoFrames
               : first.offset == 0 ? DiagnosticKind::kWrongLength
                                   : DiagnosticKind::kHeaderNotAtStart;
  expected.diagnostic = first;
  return expected;
}

bool IsAscii(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void CheckAgainstModel(std::string_view text, const DecodeResult& result) {
  const std::vector<std::string_view> lines = SplitLines(text);
  Expect(result.line_count == lines.size(), "line count differs from a plain count of breaks");
  std::size_t r = 0;
  std::size_t d = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const bool has_record = r < result.records.size() && result.records[r].line == number;
    const std::optional<double> time = i > 0 ? ModelTime(lines[i - 1]) : std::nullopt;
    if (has_record) {
      Expect(result.records[r].received == time, "time line missed, misread or made up", number);
    }
    const bool has_diagnostic =
        d < result.diagnostics.size() && result.diagnostics[d].line == number;
    Expect(!(has_record && has_diagnostic), "a line gave a record and a diagnostic", number);
    if (IsAscii(lines[i])) {
      Expected expected = Model(lines[i], number);
      Expect(has_record == expected.record.has_value(), "frame found or missed wrongly", number);
      Expect(has_diagnostic == expected.diagnostic.has_value(), "diagnostic given or missed",
             number);
      if (has_record) {
        if (time) {
          expected.record->received = time;
          expected.record->received_clock = zantik::ReceivedClock::kUtc;
        }
        Expect(SameRecord(result.records[r], *expected.record), "record values differ", number);
      }
      if (has_diagnostic) {
        Expect(SameDiagnostic(result.diagnostics[d], *expected.diagnostic), "diagnostic differs",
               number);
      }
    }
    if (has_record) ++r;
    if (has_diagnostic) {
      Expect(!result.diagnostics[d].Message().empty(), "diagnostic without a message", number);
      ++d;
    }
  }
  Expect(r == result.records.size(), "record for a line that does not exist");
  Expect(d == result.diagnostics.size(), "diagnostic for a line that does not exist");
}

// Feeds the text to a StreamDecoder in pieces of 0 to 79 bytes, sizes drawn from a generator
// seeded with the text, so that a failing input fails again.
void CheckStream(std::string_view text, const DecodeResult& whole,
                 const zantik::DecodeOptions& options) {
  std::uint32_t seed = 2166136261u;  // FNV-1a
  for (char c : text) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
  std::minstd_rand pieces(seed);

  CollectingSink sink;
  zantik::StreamDecoder decoder(&sink, options);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, pieces() % 80);
    decoder.Feed(text.substr(at, n));
    at += n;
  }
  decoder.Finish();

  // A line longer than any frame can be is skipped by the stream, with a note, where the whole
  // text reads it: the two agree on texts whose lines are all shorter (libFuzzer's inputs are,
  // unless it is given a -max_len beyond kLongestLine).
  std::size_t longest = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t brk = std::min(text.find_first_of("\r\n", at), text.size());
    longest = std::max(longest, brk - at);
    at = brk + 1;
  }
  if (longest > zantik::kLongestLine) return;

  Expect(decoder.line_count() == whole.line_count, "stream counts other lines");
  Expect(sink.records.size() == whole.records.size(), "stream finds other frames");
  Expect(sink.diagnostics.size() == whole.diagnostics.size(), "stream explains other lines");
  Expect(sink.fields.size() == whole.unreadable_fields.size(), "stream flags other fields");
  for (std::size_t i = 0; i < sink.fields.size(); ++i) {
    const zantik::UnreadableField& a = sink.fields[i];
    const zantik::UnreadableField& b = whole.unreadable_fields[i];
    Expect(a.line == b.line && a.record == b.record && a.channel == b.channel && a.text == b.text &&
               a.reading == b.reading,
           "stream field differs", b.line);
  }
  for (std::size_t i = 0; i < sink.records.size(); ++i) {
    Expect(SameRecord(sink.records[i], whole.records[i]), "stream record differs",
           whole.records[i].line);
  }
  for (std::size_t i = 0; i < sink.diagnostics.size(); ++i) {
    Expect(SameDiagnostic(sink.diagnostics[i], whole.diagnostics[i]), "stream diagnostic differs",
           whole.diagnostics[i].line);
  }
}

// A file's text must not depend on how its bytes arrive.
void CheckFileText(std::string_view bytes) {
  zantik::TextFileDecoder whole;
  std::string once(whole.Feed(bytes));
  once += whole.Finish();
  zantik::TextFileDecoder pieces;
  std::string piecewise;
  for (std::size_t at = 0; at < bytes.size(); at += 3)
    piecewise += pieces.Feed(bytes.substr(at, 3));
  piecewise += pieces.Finish();
  Expect(once == piecewise, "a file's text depends on the pieces it came in");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DecodeResult whole = zantik::DecodeBeaconText(text);
  CheckAgainstModel(text, whole);
  CheckStream(text, whole, {});
  // Split at headers, every flagged field belongs to a suspect channel of its record, and whole
  // and streamed must still agree.
  const zantik::DecodeOptions split{.split_headers = true};
  const DecodeResult pieces = zantik::DecodeBeaconText(text, split);
  for (const zantik::UnreadableField& field : pieces.unreadable_fields) {
    Expect(
        field.record < pieces.records.size() && pieces.records[field.record].Suspect(field.channel),
        "a suspect field of no suspect channel", field.line);
  }
  CheckStream(text, pieces, split);
  CheckFileText(text);
  return 0;
}
