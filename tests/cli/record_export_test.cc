/*
 * Checks the export of telemetry records. AppendHeader, AppendRow and AppendNumber build CSV or
 * JSON-lines text straight into a string, and RecordWriter streams the same rows to an output
 * stream while numbering records across every source it is given. The tests fix the column order:
 * record, source, line, mode, one column per channel, suspect, received. They also fix the number
 * text, which must be shortest round-trip whatever the locale, plus CSV quoting, JSON escaping and
 * the received time to a tenth of a second. A channel a frame does not carry is an empty CSV field
 * and a JSON null.
 */
#include "zantik/record_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zantik {
namespace {

// Column titles in channel order, index ch naming channel ch; the CSV header and every JSON key
// must match these exactly.
constexpr std::string_view kTitles[kChannelCount] = {
    "Bus Voltage [V]",    "Bus Current [mA]",   "Batt 1 Temp [C]",    "Batt 2 Temp [C]",
    "Shunt Info",         "Mission System",     "TX1 Temp [C]",       "RX1 Temp [C]",
    "Satellite Time [s]", "Panel +X Curr [mA]", "Panel -X Curr [mA]", "Panel +Y Curr [mA]",
    "Panel -Y Curr [mA]", "Panel +Z Curr [mA]", "Panel -Z Curr [mA]"};

// Only channel 0 is carried in custom mode, so the 99 in value[1] must never appear: the exporter
// has to follow what the record carries, not the raw array. The voltage is a multiple of 1/4096,
// so it is exact in binary and prints as written.
TelemetryRecord CustomRecord(std::size_t line) {
  TelemetryRecord record;
  record.mode = FrameMode::kCustom;
  record.line = line;
  record.value[0] = 3.126220703125;
  record.value[1] = 99.0;  // not carried: must not show
  return record;
}

// The JSON line of CustomRecord(7) with the given (already escaped) source text.
std::string CustomJsonLine(std::string_view source_json) {
  // Keys follow the CSV column order, and the record number is 1 because Row's default is 1.
  std::string line = "{\"record\":1,\"source\":" + std::string(source_json) +
                     ",\"line\":7,\"mode\":\"G7\",\"Bus Voltage [V]\":3.126220703125";
  for (int ch = 1; ch < kChannelCount; ++ch) line += ",\"" + std::string(kTitles[ch]) + "\":null";
  // A custom record with no flags and no receive time ends with an empty suspect array and a null
  // received.
  return line + ",\"suspect\":[],\"received\":null}\n";
}

// Formats one record into a fresh string; number fills the record column, not the line column.
std::string Row(ExportFormat format, std::string_view source, const TelemetryRecord& record,
                std::size_t number = 1) {
  std::string out;
  AppendRow(format, number, source, record, &out);
  return out;
}

// CSV gets one header line: the four fixed columns, every title in kTitles, then suspect and
// received. JSON lines get no header at all, since each object names its own keys.
TEST(RecordExportTest, HeaderNamesChannelsAsTheChartsDo) {
  std::string expected = "record,source,line,mode";
  for (std::string_view title : kTitles) {
    expected += ',';
    expected += title;
  }
  std::string csv;
  AppendHeader(ExportFormat::kCsv, &csv);
  EXPECT_EQ(csv, expected + ",suspect,received\n");
  std::string json;
  AppendHeader(ExportFormat::kJsonLines, &json);
  EXPECT_EQ(json, "");
}

// Each value gets the fewest digits that read back to the same double. Whole numbers lose the
// point, 0.1 + 0.2 keeps all seventeen digits, and very large or subnormal values use exponent
// form.
TEST(RecordExportTest, NumbersAreShortestRoundTripText) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {0.0, "0"},
      {2.0, "2"},
      {-0.1356, "-0.1356"},
      {10718.7, "10718.7"},
      {3.126220703125, "3.126220703125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {107187.0, "107187"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendNumber(c.value, &out);
    EXPECT_EQ(out, c.text);
  }
}

// Random bit patterns reach every exponent. NaN and infinities are skipped because they have no
// round-trip decimal text. from_chars must consume the whole text and give back the identical
// bits.
TEST(RecordExportTest, EveryNumberReadsBackExactly) {
  // A fixed seed makes any failing value repeat on every run.
  std::mt19937_64 bits(20240501);
  for (int i = 0; i < 100000; ++i) {
    const double value = std::bit_cast<double>(bits());
    if (!std::isfinite(value)) continue;
    std::string text;
    AppendNumber(value, &text);
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

// An operator whose regional settings write 3,5 and 1.234 must still get files other tools read.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Groups of three make a locale-aware formatter write 1234 as 1.234, which the test must never
  // find.
  std::string do_grouping() const override { return "\3"; }
};

TEST(RecordExportTest, DecimalPointWhateverTheLocale) {
  // The comma locale goes both into the global locale and onto the stream, so neither route may
  // reach the number text.
  const std::locale comma(std::locale::classic(), new CommaDecimal);
  const std::locale previous = std::locale::global(comma);
  std::ostringstream out;
  out.imbue(comma);
  {
    RecordWriter writer(&out, ExportFormat::kCsv);
    TelemetryRecord record = CustomRecord(1234);
    // 1234 rows bring the record number to four digits, the first size where thousands grouping
    // would show.
    for (int i = 0; i < 1234; ++i) writer.Write("log.txt", record);
  }
  // Restored before any check, so later tests run in the previous locale; the writer's block has
  // already closed, so its rows are in out.
  std::locale::global(previous);
  const std::string text = out.str();
  // The 1234th row: record number, source, line, mode and bus voltage, each with no comma or group
  // separator.
  EXPECT_NE(text.find("\n1234,log.txt,1234,G7,3.126220703125,,"), std::string::npos);
  EXPECT_EQ(text.find("3,126"), std::string::npos);
  EXPECT_EQ(text.find("1.234"), std::string::npos);
}

TEST(RecordExportTest, RowsCarryOnlyTheChannelsOfTheirFrame) {
  EXPECT_EQ(Row(ExportFormat::kCsv, "log.txt", CustomRecord(7)),
            "1,log.txt,7,G7,3.126220703125,,,,,,,,,,,,,,,,\n");
  EXPECT_EQ(Row(ExportFormat::kJsonLines, "log.txt", CustomRecord(7)),
            CustomJsonLine("\"log.txt\""));

  TelemetryRecord normal;
  normal.line = 3;
  for (int ch = 0; ch < kChannelCount; ++ch) normal.value[ch] = ch - 0.5;
  EXPECT_EQ(Row(ExportFormat::kCsv, "-", normal, 42),
            "42,-,3,G3,-0.5,0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5,10.5,11.5,12.5,13.5,,\n");
  const std::string json = Row(ExportFormat::kJsonLines, "-", normal, 42);
  EXPECT_TRUE(json.starts_with(
      R"({"record":42,"source":"-","line":3,"mode":"G3","Bus Voltage [V]":-0.5,"Bus Current [mA]":0.5,)"))
      << json;
  EXPECT_NE(json.find(",\"Shunt Info\":3.5,\"Mission System\":4.5,"), std::string::npos);
  // Every channel carried: no null among them.
  EXPECT_EQ(json.substr(0, json.find(",\"suspect\"")).find("null"), std::string::npos);
}

// A field is quoted only when it holds a comma, a double quote, CR or LF, and inner quotes are
// doubled. Semicolons, spaces and single quotes pass bare, and an empty source stays an empty
// field.
TEST(RecordExportTest, CsvQuotesSourcesThatNeedIt) {
  const struct {
    std::string_view source;
    std::string_view field;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"", ""},
      {"pass 1; 'g3'.txt", "pass 1; 'g3'.txt"},
      {"a,b.txt", "\"a,b.txt\""},
      {"say \"hi\".txt", "\"say \"\"hi\"\".txt\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Row(ExportFormat::kCsv, c.source, CustomRecord(7)),
              "1," + std::string(c.field) + ",7,G7,3.126220703125,,,,,,,,,,,,,,,,\n")
        << c.source;
  }
}

// Bit n of suspect flags channel n. Flags are named by title without the bracketed unit, in
// channel order: joined by ';' in CSV and listed in a JSON array. Bits 1 and 14 here give Bus
// Current;Panel -Z Curr.
TEST(RecordExportTest, SuspectChannelsNamedLastInBothFormats) {
  TelemetryRecord record;
  record.line = 2;
  record.suspect = (1u << 1) | (1u << 14);
  const std::string csv = Row(ExportFormat::kCsv, "log.txt", record);
  // Panel -Z's value 0 comes first, then the suspect list, then the empty received field.
  EXPECT_TRUE(csv.ends_with(",0,Bus Current;Panel -Z Curr,\n")) << csv;
  const std::string json = Row(ExportFormat::kJsonLines, "log.txt", record);
  EXPECT_TRUE(json.ends_with(R"(,"suspect":["Bus Current","Panel -Z Curr"],"received":null})"
                             "\n"))
      << json;
  // A custom-mode frame carries the bus voltage only: a flag on another channel means nothing.
  TelemetryRecord custom = CustomRecord(3);
  custom.suspect = 1u << 1;
  // Channels 1 to 14 are empty and the flag is dropped, so the row still ends with an empty
  // suspect and an empty received.
  EXPECT_TRUE(Row(ExportFormat::kCsv, "log.txt", custom).ends_with(",,,\n"));
  EXPECT_TRUE(Row(ExportFormat::kJsonLines, "log.txt", custom)
                  .ends_with(R"("suspect":[],"received":null})"
                             "\n"));
}

// The end a row must have: `before`, the received text, `after`. Built by appending, since
// GCC 12 warns (wrongly, -Wrestrict) about a chain of string additions inlined here.
std::string Ending(std::string_view before, std::string_view received, std::string_view after) {
  std::string ending(before);
  ending.append(received).append(after);
  return ending;
}

// A plain receive time always has one decimal, rounded to the nearest tenth: 12.36 gives 12.4, and
// 3601.96 carries into 3602.0. JSON writes it as a bare number.
TEST(RecordExportTest, ReceivedToATenthOfASecond) {
  const struct {
    double seconds;
    std::string_view text;
  } cases[] = {{0.0, "0.0"}, {12.34, "12.3"}, {12.36, "12.4"}, {3601.96, "3602.0"}};
  for (const auto& c : cases) {
    TelemetryRecord record = CustomRecord(1);
    record.received = c.seconds;
    EXPECT_TRUE(Row(ExportFormat::kCsv, "rec.wav", record).ends_with(Ending(",", c.text, "\n")))
        << c.seconds;
    EXPECT_TRUE(Row(ExportFormat::kJsonLines, "rec.wav", record)
                    .ends_with(Ending(",\"received\":", c.text, "}\n")))
        << c.seconds;
  }
}

// With the UTC clock the time becomes an ISO 8601 date and time with tenths and a trailing Z,
// quoted in JSON. Rounding to the tenth can carry into the next minute, and -0.3 lands 0.7 s
// before the epoch.
TEST(RecordExportTest, UtcReceivedIsIso8601) {
  const struct {
    double seconds;
    std::string_view text;
  } cases[] = {
      {1797157231.4, "2026-12-13T10:20:31.4Z"},  {1797157231.0, "2026-12-13T10:20:31.0Z"},
      {1797157199.96, "2026-12-13T10:20:00.0Z"},  // a tenth rounds up into the next minute
      {1709251199.9, "2024-02-29T23:59:59.9Z"},  {0.0, "1970-01-01T00:00:00.0Z"},
      {-0.3, "1969-12-31T23:59:59.7Z"},
  };
  for (const auto& c : cases) {
    TelemetryRecord record = CustomRecord(1);
    record.received = c.seconds;
    record.received_clock = ReceivedClock::kUtc;
    EXPECT_TRUE(Row(ExportFormat::kCsv, "log.txt", record).ends_with(Ending(",", c.text, "\n")))
        << Row(ExportFormat::kCsv, "log.txt", record);
    EXPECT_TRUE(Row(ExportFormat::kJsonLines, "log.txt", record)
                    .ends_with(Ending(",\"received\":\"", c.text, "\"}\n")))
        << c.seconds;
  }
  // A time ISO 8601 cannot write plainly is left out, never written half.
  for (const double seconds : {1e300, -1e13, std::nan("")}) {
    TelemetryRecord record = CustomRecord(1);
    record.received = seconds;
    record.received_clock = ReceivedClock::kUtc;
    EXPECT_TRUE(Row(ExportFormat::kCsv, "log.txt", record).ends_with(",\n")) << seconds;
    EXPECT_TRUE(Row(ExportFormat::kJsonLines, "log.txt", record).ends_with(":null}\n")) << seconds;
  }
}

TEST(RecordExportTest, JsonEscapesAnyFileName) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view source;
    std::string_view json;
  } cases[] = {
      {"plain.txt", R"("plain.txt")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\logs\\pass", R"("C:\\logs\\pass")"},
      {"tab\there\nnl\rcr\bbs\fff", R"("tab\there\nnl\rcr\bbs\fff")"},
      {"\x01\x1f\x7f/ok"sv, R"("\u0001\u001f\u007f/ok")"},
      {"nul\0byte"sv, R"("nul\u0000byte")"},
      {"caf\xc3\xa9 \xf0\x9f\x93\xa1", "\"caf\xc3\xa9 \xf0\x9f\x93\xa1\""},  // valid UTF-8 stays
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xc3", R"("cut\ufffd")"},
      {"\xc3(", R"("\ufffd(")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Row(ExportFormat::kJsonLines, c.source, CustomRecord(7)), CustomJsonLine(c.json))
        << c.json;
  }
}

// Record numbers run from 1 to 5000 straight through the change of source. The streamed text must
// equal the header plus the same rows built one by one with AppendRow.
TEST(RecordExportTest, WriterNumbersAcrossSourcesAndLosesNoRow) {
  // Far more than one block, so rows cross the writer's block boundary.
  std::ostringstream out;
  std::string expected;
  AppendHeader(ExportFormat::kCsv, &expected);
  {
    RecordWriter writer(&out, ExportFormat::kCsv);
    for (std::size_t i = 1; i <= 5000; ++i) {
      const std::string source = i <= 2500 ? "a.txt" : "b.txt";
      const TelemetryRecord record = CustomRecord(i % 2500 + 1);
      writer.Write(source, record);
      AppendRow(ExportFormat::kCsv, i, source, record, &expected);
    }
    EXPECT_EQ(writer.records_written(), 5000u);
  }
  EXPECT_EQ(out.str(), expected);
}

// A CSV writer puts out its header exactly once, even with no rows and a Flush before its
// destruction. A JSON-lines writer puts out nothing.
TEST(RecordExportTest, WriterWithNoRecordWritesTheHeaderOnly) {
  std::ostringstream csv, json;
  {
    RecordWriter csv_writer(&csv, ExportFormat::kCsv);
    RecordWriter json_writer(&json, ExportFormat::kJsonLines);
    EXPECT_TRUE(csv_writer.Flush());
  }
  const std::string header = csv.str();
  EXPECT_EQ(header.substr(0, 24), "record,source,line,mode,");
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 1);
  EXPECT_EQ(json.str(), "");
}

}  // namespace
}  // namespace zantik
