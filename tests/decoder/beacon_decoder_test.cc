#include "zantik/beacon_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fast_paths.h"

namespace zantik {
namespace {

// A normal-mode frame whose fields exercise every conversion, with the values it must give.
constexpr std::string_view kNormalFrame =
    "qx0zqxzantikg3a010cd800800268008000001a2b306400c8ffff000000011000";
constexpr double kNormalValues[kChannelCount] = {
    3.126220703125, 500.48828125, 3.116875, 3.08375, 2, 6,      2.69875, 2.071125,
    10718.7,        13.56,        27.12,    -0.1356, 0, 0.1356, 555.4176};
constexpr std::string_view kCustomFrame = "qx0zqxzantikg7a01";

std::string Lines(const std::vector<std::string>& lines, std::string_view brk = "\n") {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += brk;
    text += lines[i];
  }
  return text;
}

void ExpectNormalFrameValues(const TelemetryRecord& record) {
  EXPECT_EQ(record.mode, FrameMode::kNormal);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    EXPECT_TRUE(record.Carries(ch)) << ch;
    EXPECT_NEAR(record.value[ch], kNormalValues[ch], 1e-12) << ChannelTable[ch].caption;
  }
}

TEST(DecodeBeaconTextTest, WorkedExampleChannelByChannel) {
  ASSERT_EQ(kNormalFrame.size(), 65u);
  const DecodeResult result = DecodeBeaconText(kNormalFrame);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_TRUE(result.diagnostics.empty());
  const TelemetryRecord& r = result.records[0];
  ExpectNormalFrameValues(r);
  EXPECT_EQ(r.line, 1u);
  // The exact channels come out bit for bit.
  EXPECT_EQ(r.value[0], 3.126220703125);
  EXPECT_EQ(r.value[1], 500.48828125);
  EXPECT_EQ(r.value[8], 10718.7);
  EXPECT_EQ(r.value[14], 0.1356 * 4096);
  EXPECT_EQ(KindOf(r.mode).mode_text, "G3 Normal Mode ");
}

// The satellite time has eight digits and is never folded at 16 bits: from 0000 8000 to
// 0000 ffff (55 minutes to 1 h 49 min after a reset) it stays positive. Every road through the
// decoder must agree: all digits (the quick road), and a stray letter elsewhere in the frame,
// which sends the whole frame through the field-by-field reading.
TEST(DecodeBeaconTextTest, SatelliteTimeReadsAtThirtyTwoBits) {
  struct TimeCase {
    std::string_view field;
    double seconds;
  };
  constexpr TimeCase kCases[] = {
      {"00007fff", 3276.7},       {"00008000", 3276.8},  {"0000ffff", 6553.5},
      {"00010000", 6553.6},       {"0001a2b3", 10718.7}, {"7fffffff", 214748364.7},
      {"80000000", -214748364.8}, {"ffffffff", -0.1},    {"0000FFFF", 6553.5},
  };
  const std::size_t at = ChannelTable[kSatelliteTimeChannel].start - 1;
  for (const TimeCase& c : kCases) {
    std::string frame(kNormalFrame);
    frame.replace(at, 8, c.field);
    std::string stray = frame;
    stray.back() = 'z';  // Panel -Z reads "100" now, the other fields as before
    for (const std::string& line : {frame, stray}) {
      const DecodeResult result = DecodeBeaconText(line);
      ASSERT_EQ(result.records.size(), 1u) << line;
      EXPECT_EQ(result.records[0].value[kSatelliteTimeChannel], c.seconds) << line;
    }
    double plain[kChannelCount] = {};
    ASSERT_TRUE(internal::FrameValuesPortable(frame, FrameMode::kNormal, plain));
    EXPECT_EQ(plain[kSatelliteTimeChannel], c.seconds) << frame;
  }
  // The four-digit panel currents keep the 16-bit reading: ffff is -1, not 65535.
  EXPECT_EQ(DecodeBeaconText(kNormalFrame).records[0].value[11], -0.1356);
}

// A CW copy error inside a field still gives a value (HexToLong's reading), but the record
// says which channels came from such text, and the text names the field as written.
TEST(DecodeBeaconTextTest, FieldsThatAreNotHexadecimalAreFlagged) {
  struct SuspectCase {
    std::string line;
    std::uint16_t suspect;
    std::vector<std::string> messages;
  };
  const SuspectCase cases[] = {
      {"QX0Z QXZANTIK G3 A01 T0D 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000",
       1u << 1,
       {"Bus Current field \"T0D\" is not hexadecimal; read as 0"}},
      // Spaces are no part of a field; the time's two halves are one field.
      {"qx0z qxzantik g3 a01 0cd 800 800 2 6 800 800 0001 a2g3 064 00c8 ffff 0000 0001 1000",
       1u << 8,
       {"Satellite Time field \"0001a2g3\" is not hexadecimal; read as 418"}},
      // Prefixes and tabs read well enough by HexToLong's rules, but are not what the beacon
      // sends: flagged too. A non-ASCII character counts as one.
      {"qx0zqxzantikg3a010x0800800268008000001a2b306400c8ffff000000011\t00",
       (1u << 1) | (1u << 14),
       {"Bus Current field \"0x0\" is not hexadecimal; read as 0",
        "Panel -Z Curr field \"1\\x0900\" is not hexadecimal; read as 256"}},
      {"qx0zqxzantikg7a\xc3\xa9" "1",
       1u << 0,
       {"Bus Voltage field \"a\xc3\xa9" "1\" is not hexadecimal; read as 10"}},
      {std::string(kNormalFrame), 0, {}},
      {"QX0ZQXZANTIKG3A010CD800800268008000001A2B306400C8FFFF000000011000", 0, {}},
  };
  for (const SuspectCase& c : cases) {
    const std::string text = "CQ\n" + c.line;
    const DecodeResult result = DecodeBeaconText(text);
    ASSERT_EQ(result.records.size(), 1u) << c.line;
    EXPECT_EQ(result.records[0].suspect, c.suspect) << c.line;
    std::vector<std::string> messages;
    for (const UnreadableField& field : result.unreadable_fields) {
      EXPECT_EQ(field.line, 2u);
      EXPECT_EQ(field.record, 0u);
      EXPECT_TRUE(result.records[0].Suspect(field.channel));
      messages.push_back(field.Message());
    }
    EXPECT_EQ(messages, c.messages) << c.line;
  }
}

TEST(DecodeBeaconTextTest, HeaderBreaksWhereFramesRunOn) {
  struct BreakCase {
    std::string_view line;
    std::vector<std::size_t> breaks;
  };
  const BreakCase cases[] = {
      {"QX0Z QXZANTIK G3 EE6 0066 QX0Z QXZANTIK G3 FCC QX0Z QXZANTIK G7 70B", {26, 47}},
      {"  qx0zqxzantikg7a01", {}},                    // spaces before a header are no text
      {"DE QZ0ZZ qX0z QxZaNtIk g7 a01", {9}},         // case does not matter
      {"qx0zqxzantikg7a01qx0z qxzantik g5 123", {}},  // G5 is no header
      {"\xc3\xa9 qx0zqxzantikg7a01", {3}},            // offsets are bytes
      {"qx0zqxzantikg7a01 qx0zqxzantik", {}},         // a cut-off header is none
      {"", {}},
  };
  for (const BreakCase& c : cases) EXPECT_EQ(HeaderBreaks(c.line), c.breaks) << c.line;
}

TEST(DecodeBeaconTextTest, SplitHeadersReadsRunOnFrames) {
  const std::string run_on = "de qz0zz " + std::string(kNormalFrame) + " " +
                             std::string(kCustomFrame) + " " + std::string(kNormalFrame);
  const std::string text = "CQ\n" + run_on + "\n" + std::string(kCustomFrame) + " 5nn";
  EXPECT_TRUE(DecodeBeaconText(text).records.empty());
  const DecodeResult split = DecodeBeaconText(text, {.split_headers = true});
  ASSERT_EQ(split.records.size(), 3u);
  EXPECT_EQ(split.records[0].line, 2u);
  EXPECT_EQ(split.records[1].mode, FrameMode::kCustom);
  EXPECT_EQ(split.records[1].line, 2u);
  ExpectNormalFrameValues(split.records[2]);
  // The last line is one frame with text after it: still a frame of the wrong length.
  ASSERT_EQ(split.diagnostics.size(), 1u);
  EXPECT_EQ(split.diagnostics[0].line, 3u);
  EXPECT_EQ(split.diagnostics[0].kind, DiagnosticKind::kWrongLength);
}

TEST(DecodeBeaconTextTest, CaseAndSpacesDoNotMatter) {
  const std::vector<std::string> spellings = {
      "QX0ZQXZANTIKG3A010CD800800268008000001A2B306400C8FFFF000000011000",
      "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000",
      "  qX0z qxZantik g3 a01 0cd 800 800 2 6 800 800 0001 a2b3 064 00c8 ffff 0000 0001 1000  ",
  };
  for (const std::string& line : spellings) {
    const DecodeResult result = DecodeBeaconText(line);
    ASSERT_EQ(result.records.size(), 1u) << line;
    ExpectNormalFrameValues(result.records[0]);
  }
}

TEST(DecodeBeaconTextTest, CustomFrameCarriesBusVoltageOnly) {
  const DecodeResult result =
      DecodeBeaconText(Lines({std::string(kNormalFrame), "QX0Z QXZANTIK G7 A01"}));
  ASSERT_EQ(result.records.size(), 2u);
  const TelemetryRecord& custom = result.records[1];
  EXPECT_EQ(custom.mode, FrameMode::kCustom);
  EXPECT_EQ(custom.line, 2u);
  EXPECT_EQ(custom.Value(0), 3.126220703125);
  for (int ch = 1; ch < kChannelCount; ++ch) {
    EXPECT_FALSE(custom.Carries(ch)) << ch;
    EXPECT_FALSE(custom.Value(ch).has_value()) << ch;
    EXPECT_EQ(custom.value[ch], 0.0) << "nothing left over from the frame before";
  }
  EXPECT_EQ(KindOf(custom.mode).mode_text, "G7 Custom Mode (DEF)");
}

// Most frames hold plain digits and are read on a quicker road; a frame with any other field
// text must still be read by the hexadecimal reader's rules, field by field.
TEST(DecodeBeaconTextTest, OddFieldTextFollowsTheHexReaderRules) {
  struct Case {
    std::string_view field;  // the bus voltage field, three characters
    std::int32_t reading;
  };
  const Case cases[] = {
      {"0x1", 1}, {"&hf", 15}, {"0X1", 1}, {"1z3", 1}, {"zz0", 0}, {"a01", 0xa01}, {"A0F", 0xa0f},
  };
  for (const Case& c : cases) {
    std::string custom = "qx0zqxzantikg7" + std::string(c.field);
    std::string normal(kNormalFrame);
    normal.replace(14, 3, c.field);
    // Shouted, the frames are read where they stand, capitals and all: same values.
    for (const bool shout : {false, true}) {
      std::string text = custom + "\n" + normal;
      if (shout) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      const DecodeResult result = DecodeBeaconText(text);
      ASSERT_EQ(result.records.size(), 2u) << text;
      const double volts = (5.0 * c.reading) / 4096;
      EXPECT_EQ(result.records[0].value[0], volts) << text;
      EXPECT_EQ(result.records[1].value[0], volts) << text;
      // The fields after the odd one keep their values.
      for (int ch = 1; ch < kChannelCount; ++ch)
        EXPECT_NEAR(result.records[1].value[ch], kNormalValues[ch], 1e-12) << text << " " << ch;
    }
  }
}

TEST(DecodeBeaconTextTest, EveryLineBreakEndsALine) {
  const std::vector<std::string> frames = {std::string(kNormalFrame), std::string(kCustomFrame),
                                           std::string(kNormalFrame)};
  for (std::string_view brk : {"\r\n", "\n", "\r"}) {
    const DecodeResult result = DecodeBeaconText(Lines(frames, brk));
    ASSERT_EQ(result.records.size(), 3u);
    EXPECT_EQ(result.line_count, 3u);
    EXPECT_EQ(result.records[2].line, 3u);
  }
  // Mixed breaks; CR LF is one break, LF CR two.
  const DecodeResult mixed =
      DecodeBeaconText(std::string(kNormalFrame) + "\r\n" + std::string(kCustomFrame) + "\n\r" +
                       std::string(kNormalFrame) + "\r");
  ASSERT_EQ(mixed.records.size(), 2u + 1u);
  EXPECT_EQ(mixed.records[2].line, 4u);
  EXPECT_EQ(mixed.line_count, 5u);  // a text ending in a break has an empty last line
}

TEST(DecodeBeaconTextTest, EmptyTextHasNoLine) {
  const DecodeResult result = DecodeBeaconText("");
  EXPECT_EQ(result.line_count, 0u);
  EXPECT_TRUE(result.records.empty());
}

TEST(DecodeBeaconTextTest, SameTextTwiceGivesSameRecords) {
  const std::string text =
      Lines({"CQ CQ DE QZ0ZZ", std::string(kNormalFrame), std::string(kCustomFrame)}) + "\n";
  const DecodeResult first = DecodeBeaconText(text);
  const DecodeResult second = DecodeBeaconText(text);
  ASSERT_EQ(first.records.size(), 2u);
  ASSERT_EQ(second.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(first.records[i].line, second.records[i].line);
    EXPECT_EQ(first.records[i].value, second.records[i].value);
  }
}

TEST(DecodeBeaconTextTest, KeepsEveryFrameBeyondAHundred) {
  std::string text;
  for (int i = 0; i < 250; ++i) {
    char bus[4];
    std::snprintf(bus, sizeof bus, "%03x", i);
    text += "qx0zqxzantikg7" + std::string(bus) + "\n";
  }
  const DecodeResult result = DecodeBeaconText(text);
  ASSERT_EQ(result.records.size(), 250u);
  EXPECT_EQ(result.records[100].value[0], (5.0 * 100) / 4096);
  EXPECT_EQ(result.records[249].value[0], (5.0 * 249) / 4096);
  EXPECT_EQ(result.records[249].line, 250u);
}

struct NearMiss {
  std::string line;
  DiagnosticKind kind;
  FrameMode mode;
  std::string message;
};

TEST(DecodeBeaconTextTest, NearMissesAreExplained) {
  const std::string normal(kNormalFrame);
  const std::string custom(kCustomFrame);
  const NearMiss cases[] = {
      {normal.substr(0, 64), DiagnosticKind::kWrongLength, FrameMode::kNormal,
       "normal-mode frame with 64 characters; this kind has 65"},
      {normal + "0", DiagnosticKind::kWrongLength, FrameMode::kNormal,
       "normal-mode frame with 66 characters; this kind has 65"},
      {custom.substr(0, 16), DiagnosticKind::kWrongLength, FrameMode::kCustom,
       "custom-mode frame with 16 characters; this kind has 17"},
      {custom + "0", DiagnosticKind::kWrongLength, FrameMode::kCustom,
       "custom-mode frame with 18 characters; this kind has 17"},
      // A tab is a character like any other: it makes the line one too long.
      {normal.substr(0, 20) + "\t" + normal.substr(20), DiagnosticKind::kWrongLength,
       FrameMode::kNormal, "normal-mode frame with 66 characters; this kind has 65"},
      {normal + normal, DiagnosticKind::kTwoFrames, FrameMode::kNormal, "two frames on one line"},
      {custom + " " + normal, DiagnosticKind::kTwoFrames, FrameMode::kCustom,
       "two frames on one line"},
      {"de " + normal, DiagnosticKind::kHeaderNotAtStart, FrameMode::kNormal,
       "normal-mode frame header not at the start of the line (2 characters before it)"},
      {"e" + custom, DiagnosticKind::kHeaderNotAtStart, FrameMode::kCustom,
       "custom-mode frame header not at the start of the line (1 character before it)"},
  };
  for (const NearMiss& c : cases) {
    const DecodeResult result = DecodeBeaconText("CQ\n" + c.line + "\n");
    EXPECT_TRUE(result.records.empty()) << c.line;
    ASSERT_EQ(result.diagnostics.size(), 1u) << c.line;
    const Diagnostic& d = result.diagnostics[0];
    EXPECT_EQ(d.line, 2u);
    EXPECT_EQ(d.kind, c.kind) << c.line;
    EXPECT_EQ(d.mode, c.mode) << c.line;
    EXPECT_EQ(d.Message(), c.message);
  }
}

TEST(DecodeBeaconTextTest, OrdinaryTextHasNoDiagnostic) {
  const DecodeResult result = DecodeBeaconText(
      "CQ CQ DE QZ0ZZ K\n"
      "qx0zqxzantikg5a010cd800800268008000001a2b306400c8ffff000000011000\n"  // no such kind
      "qx0zqxzantik\n"
      "\n"
      "5NN TU 73\n");
  EXPECT_TRUE(result.records.empty());
  EXPECT_TRUE(result.diagnostics.empty());
  EXPECT_EQ(result.line_count, 6u);
}

TEST(DecodeBeaconTextTest, LengthCountsCharactersNotBytes) {
  // An accented letter is one character: with it in place of a digit the frame keeps its length
  // and its field reads up to the letter. A stray byte that is no UTF-8 counts as one as well.
  std::string with_letter = std::string(kNormalFrame);
  with_letter.replace(14, 1, "\xc3\xa9");  // é where the bus voltage's first digit was
  std::string with_stray = std::string(kNormalFrame);
  with_stray[14] = '\xff';
  for (const std::string& line : {with_letter, with_stray}) {
    const DecodeResult result = DecodeBeaconText(line);
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].value[0], 0.0);  // field reads nothing before the letter
    EXPECT_NEAR(result.records[0].value[1], 500.48828125, 0);
  }
  // Upper-case non-ASCII letters are not folded, and NUL bytes are characters too.
  std::string with_nul = std::string(kCustomFrame);
  with_nul.push_back('\0');
  const DecodeResult nul = DecodeBeaconText(with_nul);
  EXPECT_TRUE(nul.records.empty());
  ASSERT_EQ(nul.diagnostics.size(), 1u);
  EXPECT_EQ(nul.diagnostics[0].length, 18u);
}

// The decoder learns what a line holds (spaces, capitals, non-ASCII characters) while it looks
// for the line's end, 16 bytes at a time. Wherever such a character stands, in whichever 16
// bytes and however near the line break, it must count, and the next line's must not.
TEST(DecodeBeaconTextTest, EverySpaceCapitalAndLetterCountsWhereverItStands) {
  const std::string frame(kNormalFrame);
  for (std::size_t at = 0; at <= frame.size(); ++at) {
    const std::string spaced = frame.substr(0, at) + " " + frame.substr(at);  // still a frame
    std::string near_miss = "de" + frame;  // no space: its one capital is all there is to fold
    if (at < frame.size()) near_miss[2 + at] = static_cast<char>(std::toupper(frame[at]));
    // In place of a digit, one character of two bytes: still 65 characters.
    const std::string accented = at >= 14 && at < frame.size()
                                     ? frame.substr(0, at) + "\xc3\xa9" + frame.substr(at + 1)
                                     : frame;
    for (std::string_view brk : {"\n", "\r\n"}) {
      // The next line's spaces and capitals stand in the same 16 bytes as the break.
      const std::string text = spaced + std::string(brk) + "A B\n" + near_miss + std::string(brk) +
                               accented + std::string(brk) + "Q Q\n" + frame;
      const DecodeResult result = DecodeBeaconText(text);
      ASSERT_EQ(result.records.size(), 3u) << "at " << at;
      ExpectNormalFrameValues(result.records[0]);
      EXPECT_EQ(result.records[1].line, 4u);
      EXPECT_EQ(result.records[2].line, 6u);
      ExpectNormalFrameValues(result.records[2]);
      ASSERT_EQ(result.diagnostics.size(), 1u) << "at " << at;
      EXPECT_EQ(result.diagnostics[0].line, 3u);
      EXPECT_EQ(result.diagnostics[0].kind, DiagnosticKind::kHeaderNotAtStart);
      EXPECT_EQ(result.diagnostics[0].offset, 2u);
      EXPECT_EQ(result.line_count, 6u);
    }
  }
}

// The quick roads (16 bytes at a time, where the processor has the byte shuffle) must give what
// the plain byte loops give, for every length and wherever the bytes that matter stand. Each
// input sits in a block of exactly its size, so that a read past its end shows under ASan.
std::unique_ptr<char[]> ExactCopy(std::string_view s) {
  auto copy = std::make_unique<char[]>(s.size());
  if (!s.empty()) std::memcpy(copy.get(), s.data(), s.size());
  return copy;
}

TEST(QuickRoadTest, LowerWithoutSpacesAgreesWithTheByteLoop) {
  // Neighbours of the letters and the space as well: '@' and '[' around 'A'-'Z', '`' and '{'
  // around 'a'-'z', bytes with the top bit set.
  constexpr std::string_view kBytes = " AZaz09@[`{QX\x80\xff\x1f!";
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  for (std::size_t length = 0; length <= 80; ++length) {
    lines.push_back(std::string(length, 'q'));
    lines.push_back(std::string(length, ' '));
    lines.push_back(std::string(length, 'Q'));
    for (std::size_t at = 0; at < length; ++at) {
      std::string one_space(length, 'Q');
      one_space[at] = ' ';
      lines.push_back(one_space);
      std::string one_capital(length, 'a');
      one_capital[at] = 'Z';
      lines.push_back(one_capital);
    }
    for (int i = 0; i < 20; ++i) {
      std::string mixed(length, ' ');
      for (char& c : mixed) c = kBytes[rng() % kBytes.size()];
      lines.push_back(mixed);
    }
  }
  for (const std::string& line : lines) {
    const auto in = ExactCopy(line);
    const std::string_view view(in.get(), line.size());
    const auto quick = std::make_unique<char[]>(line.size() + internal::kCompactSlack);
    std::string plain(line.size(), '\0');
    const std::size_t quick_length = internal::LowerWithoutSpaces(view, quick.get());
    plain.resize(internal::LowerWithoutSpacesPortable(view, plain.data()));
    ASSERT_EQ(std::string_view(quick.get(), quick_length), plain) << '"' << line << '"';
  }
  // What both must give, not only the same.
  char out[64 + internal::kCompactSlack];
  const std::string_view spaced = " QX0Z QXZANTIK G7 A01 @[`{ ";
  EXPECT_EQ(std::string_view(out, internal::LowerWithoutSpaces(spaced, out)),
            "qx0zqxzantikg7a01@[`{");
}

TEST(QuickRoadTest, LineWalkAndHeaderTestAgreeWithTheByteLoops) {
  // Breaks, spaces, capitals and high bytes at every place of lines around the 16-byte chunks.
  constexpr std::string_view kBytes = "qQ \r\n\x80Z@[";
  std::mt19937 rng(5);
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int i = 0; i < 40; ++i) {
      std::string text(length, 'q');
      for (char& c : text) c = rng() % 4 == 0 ? kBytes[rng() % kBytes.size()] : 'x';
      const auto in = ExactCopy(text);
      const char* const end = in.get() + text.size();
      internal::ByteClasses quick_classes;
      internal::ByteClasses plain_classes;
      const char* quick_end = internal::ScanLine(in.get(), end, &quick_classes);
      ASSERT_EQ(quick_end, internal::ScanLinePortable(in.get(), end, &plain_classes)) << text;
      ASSERT_EQ(quick_classes, plain_classes) << text;
      const std::string_view view(in.get(), text.size());
      ASSERT_EQ(internal::Classify(view), internal::ClassifyPortable(view)) << text;
    }
  }
  for (const std::string_view line :
       {kNormalFrame, kCustomFrame, std::string_view("QX0ZQXZANTIKG3QX0ZQXZANTIKG7"),
        std::string_view("qx0zqxzantikq3________")}) {
    for (std::size_t k = 0; k < kFrameKinds.size(); ++k) {
      EXPECT_EQ(internal::StartsWithHeader(line, k),
                internal::StartsWithHeaderPortable(line, kFrameKinds[k].header))
          << line << ' ' << k;
    }
  }
}

TEST(QuickRoadTest, FrameValuesAgreeWithTheByteLoop) {
  constexpr std::string_view kDigits = "0123456789abcdefABCDEF";
  // Not digits, some of them one step from a digit's range, or a digit once 0x20 is added.
  constexpr std::string_view kOthers = "/:@Gg`x \x10\x80\xff";
  std::mt19937 rng(11);
  for (const FrameKind& kind : kFrameKinds) {
    std::vector<std::string> frames;
    // Each field at its largest, smallest and around the 16-bit sign.
    for (const char fill : {'0', 'f', 'F', '7', '8', 'a'}) {
      frames.push_back(std::string(kind.header) + std::string(kind.length - 14, fill));
    }
    for (int i = 0; i < 300; ++i) {
      std::string frame(kind.header);
      while (frame.size() < kind.length) frame += kDigits[rng() % kDigits.size()];
      frames.push_back(frame);
      // One stray character at each place of the fields.
      for (std::size_t at = 14; at < kind.length && i < 3; ++at) {
        for (const char other : kOthers) {
          std::string odd = frame;
          odd[at] = other;
          frames.push_back(odd);
        }
      }
    }
    for (const std::string& frame : frames) {
      const auto in = ExactCopy(frame);
      const std::string_view view(in.get(), frame.size());
      double quick[kChannelCount] = {};
      double plain[kChannelCount] = {};
      const bool quick_read = internal::FrameValues(view, kind.mode, quick);
      ASSERT_EQ(quick_read, internal::FrameValuesPortable(view, kind.mode, plain)) << frame;
      EXPECT_EQ(quick_read, frame.find_first_not_of(kDigits, 14) == std::string::npos) << frame;
      // Bit for bit, and nothing written past the channels the frame carries.
      ASSERT_EQ(std::memcmp(quick, plain, sizeof quick), 0) << frame;
    }
  }
  // What both must give, not only the same: the worked example.
  double values[kChannelCount] = {};
  ASSERT_TRUE(internal::FrameValues(kNormalFrame, FrameMode::kNormal, values));
  for (int ch = 0; ch < kChannelCount; ++ch)
    EXPECT_NEAR(values[ch], kNormalValues[ch], 1e-12) << ch;
  EXPECT_EQ(values[8], 10718.7);
}

class CollectingSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic& diagnostic) override { diagnostics.push_back(diagnostic); }
  void OnUnreadableField(const UnreadableField& field) override { fields.push_back(field); }
  std::vector<TelemetryRecord> records;
  std::vector<Diagnostic> diagnostics;
  std::vector<UnreadableField> fields;
};

TEST(StreamDecoderTest, AgreesWithWholeTextWhateverThePieces) {
  const std::string text = "CQ\r\n" + std::string(kNormalFrame) + "\r\n" +
                           std::string(kCustomFrame) + "\r" + std::string(kNormalFrame) + "\n" +
                           "de " + std::string(kCustomFrame) + "\r\n\r\n" +
                           std::string(kNormalFrame) + "\nqx0zqxzantikg7z01";
  for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{.split_headers = true}}) {
    const DecodeResult whole = DecodeBeaconText(text, options);
    ASSERT_EQ(whole.records.size(), options.split_headers ? 6u : 5u);
    ASSERT_EQ(whole.diagnostics.size(), options.split_headers ? 0u : 1u);
    ASSERT_EQ(whole.unreadable_fields.size(), 1u);
    for (std::size_t piece = 1; piece <= text.size(); ++piece) {
      CollectingSink sink;
      StreamDecoder decoder(&sink, options);
      for (std::size_t at = 0; at < text.size(); at += piece)
        decoder.Feed(std::string_view(text).substr(at, piece));
      decoder.Finish();
      EXPECT_EQ(decoder.line_count(), whole.line_count) << "pieces of " << piece;
      ASSERT_EQ(sink.records.size(), whole.records.size()) << "pieces of " << piece;
      for (std::size_t i = 0; i < sink.records.size(); ++i) {
        EXPECT_EQ(sink.records[i].line, whole.records[i].line);
        EXPECT_EQ(sink.records[i].value, whole.records[i].value);
      }
      for (std::size_t i = 0; i < sink.records.size(); ++i) {
        EXPECT_EQ(sink.records[i].suspect, whole.records[i].suspect);
      }
      ASSERT_EQ(sink.diagnostics.size(), whole.diagnostics.size());
      for (std::size_t i = 0; i < sink.diagnostics.size(); ++i) {
        EXPECT_EQ(sink.diagnostics[i].line, whole.diagnostics[i].line);
      }
      ASSERT_EQ(sink.fields.size(), 1u);
      EXPECT_EQ(sink.fields[0].record, whole.unreadable_fields[0].record);
      EXPECT_EQ(sink.fields[0].Message(), whole.unreadable_fields[0].Message());
    }
  }
}

// What a decode finds, in order: "R<line>" for a record, "D<line>" for a near miss, "L<line>"
// for a line skipped as longer than any frame.
class FoundSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { Add('R', record.line); }
  void OnDiagnostic(const Diagnostic& d) override {
    Add(d.kind == DiagnosticKind::kLineTooLong ? 'L' : 'D', d.line);
  }
  void Add(char mark, std::size_t line) {
    found.emplace_back(1, mark);
    found.back() += std::to_string(line);
  }
  std::vector<std::string> found;
};

// A line longer than any frame is skipped with a note as soon as that is known, however the text
// arrives; split at headers, only the piece that is too long goes, and the frames around it stay.
// Lines within the limit, spaces and all, decode as the whole text does.
TEST(StreamDecoderTest, LinesLongerThanAnyFrameAreSkippedWithANote) {
  const std::string normal(kNormalFrame);
  const std::string custom(kCustomFrame);
  const std::string junk(kLongestLine + 1, 'x');
  std::string spaced;  // a space after every character, then spaces up to the limit
  for (const char c : normal) spaced.append({c, ' '});
  spaced.resize(kLongestLine, ' ');
  // As many characters as the limit allows, in one byte more.
  const std::string accented = std::string(kLongestLine - 1, 'x') + "\xc3\xa9";
  std::string run_on;  // 100 frames on one line, far longer than the limit
  for (int i = 0; i < 100; ++i) run_on += i % 2 == 0 ? normal : custom;
  std::vector<std::string> run_on_found(100, "R1");
  run_on_found.push_back("R2");
  const std::string spaced_header = "q x 0 z q x z a n t i k g 7 a 0 1";

  const struct {
    std::string name;
    bool split;
    std::string text;
    std::vector<std::string> found;
    std::size_t lines;
  } cases[] = {
      {"between two frames", false, normal + "\n" + junk + "\n" + custom, {"R1", "L2", "R3"}, 3},
      {"of spaces, CR LF",
       false,
       custom + "\r\n" + std::string(kLongestLine + 1, ' ') + "\r\n" + custom,
       {"R1", "L2", "R3"},
       3},
      {"a frame spaced out to the limit", false, spaced + "\n" + custom, {"R1", "R2"}, 2},
      {"characters, not bytes", false, accented + "\n" + custom, {"R2"}, 2},
      {"the last line, unfinished", false, custom + "\n" + junk + junk, {"R1", "L2"}, 2},
      {"a frame run on into too much", false, normal + junk + "\n" + custom, {"L1", "R2"}, 2},
      {"frames run on, split", true, run_on + "\n" + custom, run_on_found, 2},
      {"too much between run-on frames",
       true,
       normal + custom + junk + normal + "\n",
       {"R1", "L1", "R1"},
       2},
      {"too much before the first header", true, junk + normal + custom, {"L1", "R1", "R1"}, 1},
      {"a spaced header ends what is skipped",
       true,
       normal + junk + junk + spaced_header,
       {"L1", "R1"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeOptions options{.split_headers = c.split};
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1000},
                                    kLongestLine, kLongestLine + 7, c.text.size()}) {
      FoundSink sink;
      StreamDecoder decoder(&sink, options);
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        decoder.Feed(std::string_view(c.text).substr(at, piece));
      }
      decoder.Finish();
      EXPECT_EQ(sink.found, c.found) << "pieces of " << piece;
      EXPECT_EQ(decoder.line_count(), c.lines) << "pieces of " << piece;
    }
    if (std::ranges::none_of(c.found, [](const std::string& f) { return f[0] == 'L'; })) {
      FoundSink whole;
      for (const TelemetryRecord& r : DecodeBeaconText(c.text, options).records) whole.OnRecord(r);
      EXPECT_EQ(whole.found, c.found);
    }
  }

  CollectingSink sink;
  StreamDecoder decoder(&sink);
  decoder.Feed(junk);
  ASSERT_EQ(sink.diagnostics.size(), 1u);  // known before the line ends
  EXPECT_EQ(sink.diagnostics[0].Message(),
            "line longer than any frame (more than 4096 characters); skipped");
}

// 2026-12-13T00:00:00Z in seconds since the epoch.
constexpr double kDecember13 = 1797120000;

TEST(TimeLineTest, StampsTheFrameOnTheNextLineOnly) {
  const std::string normal(kNormalFrame);
  const std::string custom(kCustomFrame);
  const struct {
    std::string name;
    std::string text;
    // Per record: the UTC time it must carry, or nothing.
    std::vector<std::optional<double>> received;
  } cases[] = {
      {"tenths", "# 2026-12-13T10:20:31.4Z\n" + normal,
       {kDecember13 + 10 * 3600 + 20 * 60 + 31.4}},
      {"whole seconds, no space, CR LF", "#2026-12-13T10:20:31Z\r\n" + custom,
       {kDecember13 + 37231}},
      {"trailing spaces", "#   2026-12-13T00:00:00.0Z  \n" + normal, {kDecember13}},
      {"leap day", "# 2024-02-29T23:59:59.9Z\n" + normal, {1709251199.9}},
      {"epoch", "# 1970-01-01T00:00:00Z\n" + normal, {0.0}},
      {"first of two frames", "# 2026-12-13T00:00:00Z\n" + normal + "\n" + custom,
       {kDecember13, std::nullopt}},
      {"a text line between", "# 2026-12-13T00:00:00Z\nCQ CQ\n" + normal, {std::nullopt}},
      {"a blank line between", "# 2026-12-13T00:00:00Z\n\n" + normal, {std::nullopt}},
      {"the later of two", "# 2026-12-13T00:00:00Z\n# 2026-12-13T00:00:01Z\n" + normal,
       {kDecember13 + 1}},
      {"each its own", "# 2026-12-13T00:00:00Z\n" + normal + "\n# 2026-12-13T00:00:30Z\n" + custom,
       {kDecember13, kDecember13 + 30}},
      {"no Z", "# 2026-12-13T10:20:31\n" + normal, {std::nullopt}},
      {"lower-case t", "# 2026-12-13t10:20:31Z\n" + normal, {std::nullopt}},
      {"hundredths", "# 2026-12-13T10:20:31.45Z\n" + normal, {std::nullopt}},
      {"no day 30 in February", "# 2026-02-30T10:20:31Z\n" + normal, {std::nullopt}},
      {"hour 24", "# 2026-12-13T24:00:00Z\n" + normal, {std::nullopt}},
      {"second 60", "# 2026-12-13T10:20:60Z\n" + normal, {std::nullopt}},
      {"signed field", "# 2026-12-13T10:-1:31Z\n" + normal, {std::nullopt}},
      {"text after it", "# 2026-12-13T10:20:31Z de QZ0ZZ\n" + normal, {std::nullopt}},
      {"not first in its line", " # 2026-12-13T10:20:31Z\n" + normal, {std::nullopt}},
      {"after the frame", normal + "\n# 2026-12-13T10:20:31Z", {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{.split_headers = true}}) {
      const DecodeResult whole = DecodeBeaconText(c.text, options);
      EXPECT_TRUE(whole.diagnostics.empty());
      CollectingSink sink;
      StreamDecoder stream(&sink, options);
      for (const char ch : c.text) stream.Feed(std::string_view(&ch, 1));
      stream.Finish();
      for (const std::vector<TelemetryRecord>* records :
           {&whole.records, &std::as_const(sink.records)}) {
        ASSERT_EQ(records->size(), c.received.size());
        for (std::size_t i = 0; i < records->size(); ++i) {
          const TelemetryRecord& record = (*records)[i];
          EXPECT_EQ(record.received.has_value(), c.received[i].has_value()) << i;
          if (!record.received || !c.received[i]) continue;
          EXPECT_EQ(record.received_clock, ReceivedClock::kUtc) << i;
          EXPECT_NEAR(*record.received, *c.received[i], 1e-6) << i;
        }
      }
    }
  }
}

TEST(TimeLineTest, SplitHeadersStampsTheFirstFrameOfTheLine) {
  const std::string text =
      "# 2026-12-13T00:00:00Z\n" + std::string(kNormalFrame) + std::string(kCustomFrame);
  const DecodeResult result = DecodeBeaconText(text, {.split_headers = true});
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_EQ(result.records[0].received, kDecember13);
  EXPECT_FALSE(result.records[1].received);
}

// With split_headers a time stamps the piece right after it, as if the line were broken before
// every header: the frame a time runs on into on its own line, else the first piece of the next.
TEST(TimeLineTest, SplitHeadersStampsThePieceRightAfterTheTime) {
  const std::string custom = KeyedHeader(FrameMode::kCustom);
  const std::string a01 = custom + " A01";
  const std::string a02 = custom + " A02";
  const std::string a03 = custom + " A03";
  const std::string time = "# 2026-12-13T10:20:31Z";
  constexpr double kTime = kDecember13 + 37231;
  const struct {
    std::string name;
    std::string text;
    // Per record, with and without split_headers: the UTC time it must carry, or nothing.
    std::vector<std::optional<double>> split;
    std::vector<std::optional<double>> whole_lines;
  } cases[] = {
      {"time alone above a frame", time + "\n" + a01, {kTime}, {kTime}},
      {"time running into a frame",
       time + " " + a01 + "\n" + a02,
       {kTime, std::nullopt},
       {std::nullopt}},
      {"time running into two frames",
       time + " " + a01 + " " + a02 + "\r\n" + a03,
       {kTime, std::nullopt, std::nullopt},
       {std::nullopt}},
      {"time running into a frame, the next line after it",
       time + a01 + "\n" + a02 + "\n" + a03,
       {kTime, std::nullopt, std::nullopt},
       {std::nullopt, std::nullopt}},
      {"time alone above chatter and a frame", time + "\nde " + a01, {std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool split : {true, false}) {
      SCOPED_TRACE(split ? "split headers" : "whole lines");
      const DecodeOptions options{.split_headers = split};
      const std::vector<std::optional<double>>& expected = split ? c.split : c.whole_lines;
      std::vector<std::vector<TelemetryRecord>> readings = {
          DecodeBeaconText(c.text, options).records};
      for (std::size_t chunk = 1; chunk <= c.text.size(); ++chunk) {
        CollectingSink sink;
        StreamDecoder stream(&sink, options);
        for (std::size_t at = 0; at < c.text.size(); at += chunk) {
          stream.Feed(std::string_view(c.text).substr(at, chunk));
        }
        stream.Finish();
        readings.push_back(std::move(sink.records));
      }
      for (std::size_t r = 0; r < readings.size(); ++r) {
        SCOPED_TRACE(r == 0 ? "whole text" : "stream in pieces of " + std::to_string(r));
        const std::vector<TelemetryRecord>& records = readings[r];
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
          EXPECT_EQ(records[i].received, expected[i]) << i;
          if (expected[i]) EXPECT_EQ(records[i].received_clock, ReceivedClock::kUtc) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zantik
