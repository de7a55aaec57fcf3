/*
 * Tests the station settings. ParseStationSettings turns key = value text into StationSettings
 * plus problem messages. LocatorPosition and PositionOf give a position from a Maidenhead locator
 * or from explicit degrees. UpdateStationText rewrites only lines whose meaning changed and
 * appends missing keys. WriteStationFile and ReadStationFile move that text to and from disk, and
 * the last test checks the XDG folder rules.
 */
#include "zantik/station.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/user_folders.h"

namespace zantik {
namespace {

namespace fs = std::filesystem;

// Arguments come in field order except that share comes before url, so most cases can leave the
// URL at kDefaultSidsUrl.
StationSettings Station(std::string callsign, std::string locator = "",
                        std::optional<double> latitude = std::nullopt,
                        std::optional<double> longitude = std::nullopt,
                        std::optional<std::int64_t> norad_id = std::nullopt, bool share = false,
                        std::string url = std::string(kDefaultSidsUrl)) {
  return {std::move(callsign),
          std::move(locator),
          latitude,
          longitude,
          norad_id,
          std::move(url),
          share};
}

// problems lists the exact messages expected, in order.
struct ParseCase {
  const char* name;
  std::string_view text;
  StationSettings expected;
  std::vector<std::string> problems;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// A numbered problem begins with its line number and quotes the value as written; the rejected
// value stays at its default. A hemisphere letter stands in for the sign, with S making a latitude
// negative, but a sign and a letter together are rejected, as is a decimal comma. A longitude
// without a usable latitude is kept but reported without a line number.
const ParseCase kParseCases[] = {
    {"empty", "", Station(""), {}},
    {"complete_station",
     "# my station\r\nCALLSIGN = DL1ABC\r\nLOCATOR = JO62qm\r\nNORAD_ID = 99999\r\n"
     "SIDS_URL = https://telemetry.example.org/sids\r\nSHARE = YES\r\n",
     Station("DL1ABC", "JO62qm", {}, {}, 99999, true, "https://telemetry.example.org/sids"),
     {}},
    {"conf_ini_rules_keys_in_any_case_last_wins",
     "callsign = G4XYZ\nCallSign=DL1ABC\nshare = yes\n",
     Station("DL1ABC", "", {}, {}, {}, true),
     {}},
    {"degrees_with_hemispheres",
     "LATITUDE = 33.9S\nLONGITUDE = 18.4 E\n",
     Station("", "", -33.9, 18.4),
     {}},
    {"signed_degrees", "LATITUDE = -33.9\nLONGITUDE = +18.4\n", Station("", "", -33.9, 18.4), {}},
    {"latitude_past_the_pole",
     "LATITUDE = 95\nLONGITUDE = 10\n",
     Station("", "", {}, 10.0),
     {"1: LATITUDE \"95\" is not a latitude in decimal degrees between -90 and 90 (such as 52.52)",
      "LONGITUDE is set without LATITUDE"}},
    {"comma_decimal_separator",
     "LATITUDE = 52,5\nLONGITUDE = 13.4\n",
     Station("", "", {}, 13.4),
     {"1: LATITUDE \"52,5\" is not a latitude in decimal degrees between -90 and 90 (such as "
      "52.52)",
      "LONGITUDE is set without LATITUDE"}},
    {"sign_and_hemisphere_together",
     "LONGITUDE = -18.4E\n",
     Station(""),
     {"1: LONGITUDE \"-18.4E\" is not a longitude in decimal degrees between -180 and 180 (such "
      "as 13.4)"}},
    {"not_a_locator",
     "LOCATOR = JO62qz\n",
     Station(""),
     {"1: LOCATOR \"JO62qz\" is not a Maidenhead locator (2, 4, 6 or 8 characters, such as "
      "JO62qm)"}},
    {"callsign_with_space",
     "CALLSIGN = DL1 ABC\n",
     Station(""),
     {"1: CALLSIGN \"DL1 ABC\" is not a callsign (letters, digits, '/' and '-', at most 20)"}},
    {"portable_callsign", "CALLSIGN = DL1ABC/P\n", Station("DL1ABC/P"), {}},
    {"norad_id_not_a_number",
     "NORAD_ID = 4O123\n",
     Station(""),
     {"1: NORAD_ID \"4O123\" is not a satellite catalogue number"}},
    {"sids_url_without_scheme",
     "SIDS_URL = db.satnogs.org/api/telemetry/\n",
     Station(""),
     {"1: SIDS_URL \"db.satnogs.org/api/telemetry/\" is not an http:// or https:// address"}},
    {"empty_sids_url_is_the_default", "SIDS_URL =\n", Station(""), {}},
    {"share_on_is_not_yes",
     "SHARE = on\n",
     Station(""),
     {"1: SHARE \"on\": only YES turns sharing on"}},
    {"share_no", "SHARE = no\n", Station(""), {}},
};

class ParseStationTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseStationTest, GivesTheSettingsAndNamesWhatCannotBeUsed) {
  const ParseCase& c = GetParam();
  const StationFile file = ParseStationSettings(c.text);
  EXPECT_EQ(file.settings, c.expected);
  EXPECT_EQ(file.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseStationTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           return info.param.name;
                         });

// Each pair narrows the square. Field letters A to R give 20° of longitude and 10° of latitude,
// digits 2° and 1°, subsquare letters 1/12° and 1/24°, and the last digits a tenth of those. The
// result is the centre of the last square. JO62qm: J,O give 0°, 50°; 6,2 give 12°, 52°; q,m add
// 16/12° and 12/24°; half a subsquare more gives 52 + 12.5/24 and 12 + 1 + 1/3 + 1/24.
TEST(LocatorTest, CentreOfTheSquare) {
  struct Case {
    const char* locator;
    double latitude;
    double longitude;
  };
  const Case cases[] = {
      {"JO62qm", 52.0 + 12.5 / 24.0, 12.0 + 1.0 + 1.0 / 3.0 + 1.0 / 24.0},
      {"jo62QM", 52.0 + 12.5 / 24.0, 12.0 + 1.0 + 1.0 / 3.0 + 1.0 / 24.0},
      {"FN31", 41.5, -73.0},
      {"JO", 55.0, 10.0},
      {"AA00aa00", -90.0 + 1.0 / 480.0, -180.0 + 1.0 / 240.0},
      {"RR99xx99", 90.0 - 1.0 / 480.0, 180.0 - 1.0 / 240.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locator);
    const std::optional<StationPosition> position = LocatorPosition(c.locator);
    ASSERT_TRUE(position.has_value());
    EXPECT_NEAR(position->latitude, c.latitude, 1e-9);
    EXPECT_NEAR(position->longitude, c.longitude, 1e-9);
  }
  // Rejected: lengths other than 2, 4, 6 or 8, field letters past R, subsquare letters past x, and
  // a letter where a digit belongs.
  for (const char* wrong :
       {"", "J", "JO6", "SA00", "JS00", "JOA2", "JO62qy", "JO62qm5", "JO62qmA1"}) {
    EXPECT_FALSE(LocatorPosition(wrong).has_value()) << wrong;
  }
}

// Explicit latitude and longitude win over the locator. A latitude alone, with no locator, gives
// no position.
TEST(LocatorTest, LatitudeAndLongitudeGoBeforeTheLocator) {
  EXPECT_NEAR(PositionOf(Station("", "FN31"))->longitude, -73.0, 1e-9);
  const std::optional<StationPosition> exact = PositionOf(Station("", "FN31", 41.7, -72.9));
  EXPECT_EQ(exact->latitude, 41.7);
  EXPECT_EQ(exact->longitude, -72.9);
  EXPECT_FALSE(PositionOf(Station("", "", 41.7, std::nullopt)).has_value());
}

// The edit keeps the byte-order mark, the comment, the unknown RIG key and both callsign lines.
// Only SHARE, once a rejected "on", is rewritten in place. NORAD_ID, absent before, is appended
// with the file's CR LF ending, and the missing final break is added.
TEST(UpdateStationTextTest, ChangesOnlyTheLinesWhoseMeaningChanged) {
  const std::string text =
      "\xEF\xBB\xBF# Station of the club\r\n"
      "CALLSIGN = G4XYZ\r\n"
      "callsign = DL1ABC   \r\n"
      "LATITUDE = 52.52N\r\n"
      "LONGITUDE = 13.4E\r\n"
      "RIG = IC-9700\r\n"
      "SHARE = on";
  StationFile read = ParseStationSettings(text);
  StationSettings changed = read.settings;
  changed.norad_id = 99999;
  changed.share = true;
  EXPECT_EQ(UpdateStationText(text, changed),
            "\xEF\xBB\xBF# Station of the club\r\n"
            "CALLSIGN = G4XYZ\r\n"
            "callsign = DL1ABC   \r\n"
            "LATITUDE = 52.52N\r\n"
            "LONGITUDE = 13.4E\r\n"
            "RIG = IC-9700\r\n"
            "SHARE = YES\r\n"
            "NORAD_ID = 99999\r\n");
  EXPECT_EQ(UpdateStationText(text, read.settings), text) << "nothing changed, nothing written";

  // The callsign change goes to the line that took effect, the later one. That line keeps its
  // lower-case key but loses its trailing spaces, and LATITUDE is rewritten as plain signed
  // degrees.
  changed.callsign = "DL1ABC/P";
  changed.latitude = 52.5;
  const std::string rewritten = UpdateStationText(text, changed);
  EXPECT_NE(rewritten.find("CALLSIGN = G4XYZ\r\ncallsign = DL1ABC/P\r\nLATITUDE = 52.5\r\n"),
            std::string::npos)
      << rewritten;
  EXPECT_EQ(ParseStationSettings(rewritten).settings, changed);
}

// With no text to start from, the result opens with a comment and lists every key, unset ones with
// an empty value and the URL written out in full. Parsing it back gives the same settings and no
// problem.
TEST(UpdateStationTextTest, NewFileHoldsEveryKeyUnderAComment) {
  const StationSettings settings = Station("DL1ABC", "JO62qm", {}, {}, 99999, true);
  const std::string text = UpdateStationText("", settings);
  EXPECT_TRUE(text.starts_with("# Station settings of the ZANTIK CW Telemetry Decoder"));
  for (const char* key :
       {"\nCALLSIGN = DL1ABC\n", "\nLOCATOR = JO62qm\n", "\nLATITUDE = \n", "\nLONGITUDE = \n",
        "\nNORAD_ID = 99999\n", "\nSIDS_URL = https://db.satnogs.org/api/telemetry/\n",
        "\nSHARE = YES\n"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  const StationFile back = ParseStationSettings(text);
  EXPECT_EQ(back.settings, settings);
  EXPECT_TRUE(back.problems.empty());
}

class StationFileTest : public testing::Test {
 protected:
  // A folder per process and per test, cleared first, so runs do not share files.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("zantik_station_test_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the whole file as raw bytes, with no line-ending translation.
  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

// Missing parent folders are created. A file that does not exist reads as default settings with no
// problem.
TEST_F(StationFileTest, WrittenIntoANewFolderAndReadBack) {
  const fs::path path = dir_ / "config" / "zantik" / "station.ini";
  const StationSettings settings = Station("DL1ABC", "", 51.5, -0.125, 99999, true);
  std::string error;
  ASSERT_TRUE(WriteStationFile(path, settings, &error)) << error;
  EXPECT_EQ(ReadStationFile(path).settings, settings);
  EXPECT_EQ(ReadStationFile(dir_ / "missing.ini").settings, StationSettings{});
  EXPECT_TRUE(ReadStationFile(dir_ / "missing.ini").problems.empty());
}

// The operator's comment and unknown key survive, and only LOCATOR is appended. The folder must
// then hold only station.ini, so no temporary file remains from the write.
TEST_F(StationFileTest, OperatorsLinesStayThroughAWrite) {
  const fs::path path = dir_ / "station.ini";
  std::ofstream(path, std::ios::binary)
      << "# rig: IC-9700\nCALLSIGN = G4XYZ\nANTENNA = eggbeater\n";
  std::string error;
  ASSERT_TRUE(WriteStationFile(path, Station("G4XYZ", "IO91wm"), &error)) << error;
  EXPECT_EQ(Bytes(path),
            "# rig: IC-9700\nCALLSIGN = G4XYZ\nANTENNA = eggbeater\nLOCATOR = IO91wm\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(StationFileTest, WhatCannotBeWrittenIsSaidAndLeftAlone) {
  // Not text: the operator's file is not replaced by settings.
  const fs::path binary = dir_ / "station.ini";
  // Length 19 keeps the NUL and the 0x01 that the literal would otherwise end at.
  const std::string bytes("CALLSIGN = G4XYZ\n\0\x01", 19);
  std::ofstream(binary, std::ios::binary) << bytes;
  std::string error;
  EXPECT_FALSE(WriteStationFile(binary, Station("DL1ABC"), &error));
  EXPECT_EQ(error, "Cannot write " + binary.string() + ": it is not text; it is left as it is");
  EXPECT_EQ(Bytes(binary), bytes);
  const StationFile read = ReadStationFile(binary);
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0], binary.string() + " is not used: it is not text");

  // A file stands where the folder should be.
  std::ofstream(dir_ / "zantik") << "x";
  const fs::path blocked = dir_ / "zantik" / "station.ini";
  EXPECT_FALSE(WriteStationFile(blocked, Station("DL1ABC"), &error));
  // Only the start of the message is fixed; the wording about the folder is not checked.
  EXPECT_TRUE(error.starts_with("Cannot write " + blocked.string() + ": the folder ")) << error;
}

// The XDG base directory rules: a variable that is unset or not absolute is not used.
TEST(UserFoldersTest, FollowXdgVariables) {
  // Each variable's value is saved for restoring, with nullopt meaning it was unset.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("HOME", "/home/op", 1);
  ::setenv("XDG_CONFIG_HOME", "/etc/op-config", 1);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // An absolute XDG_CONFIG_HOME is used as given. The relative XDG_DATA_HOME is ignored, so the
  // data folder falls back to HOME/.local/share.
  EXPECT_EQ(DefaultStationPath(), fs::path("/etc/op-config/zantik/station.ini"));
  EXPECT_EQ(DataFolder(), fs::path("/home/op/.local/share/zantik"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", "", 1);
  // An unset config variable and an empty data variable both fall back under HOME.
  EXPECT_EQ(ConfigFolder(), fs::path("/home/op/.config/zantik"));
  EXPECT_EQ(DataFolder(), fs::path("/home/op/.local/share/zantik"));
  // Restores each variable, or unsets it again, so later tests see the environment they started
  // with.
  for (const Saved& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
}

}  // namespace
}  // namespace zantik
