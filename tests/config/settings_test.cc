/*
 * Tests ParseSettings on text and ReadSettingsFile on files. The case table fixes the line format:
 * keys match in any case, only the first '=' splits, only plain spaces are trimmed, and CR, LF and
 * CR LF all end a line. A leading byte-order mark is skipped and a later line overrides an earlier
 * one. The file tests check that the path sits in the program folder, and that unusable files
 * leave the defaults.
 */
#include "zantik/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zantik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// One parse case: name becomes the test's name and is printed in place of the bytes, and expected
// is compared field by field.
struct Case {
  const char* name;
  std::string_view text;
  Settings expected;
};

// Defaults are an empty image path with the screenshot button shown, as the cases that set only
// IMAGE_PATH expect.
const Settings kDefaults{};

// Each expected value is {image path, show button}. Only "yes" in any case shows the button; an
// empty or other value hides it. A tab is not trimmed, so a key followed by a tab is unknown. A
// '#' after a space does not start a comment.
const Case kCases[] = {
    {"empty_file", "", kDefaults},
    {"screenshot_no_hides", "SCREENSHOT = no\r\n", {"", false}},
    {"screenshot_yes_any_case_shows", "SCREENSHOT = no\r\nscreenshot = Yes\r\n", {"", true}},
    {"screenshot_empty_value_hides", "SCREENSHOT =", {"", false}},
    {"screenshot_other_word_hides", "Screenshot=true", {"", false}},
    {"image_path_keeps_case", "IMAGE_PATH = /home/Op/Shots/\r\n", {"/home/Op/Shots/", true}},
    {"key_any_case", "image_Path=/a/", {"/a/", true}},
    {"only_first_equals_splits", "IMAGE_PATH = /a=b/ = c ", {"/a=b/ = c", true}},
    {"comment_line", "# IMAGE_PATH = /x/", kDefaults},
    {"space_before_hash_is_a_key", " # IMAGE_PATH = /x/", kDefaults},
    {"line_starting_with_equals", "=IMAGE_PATH = /x/\r\n= yes", kDefaults},
    {"line_without_equals", "IMAGE_PATH /x/\r\nSCREENSHOT no", kDefaults},
    {"tab_kept_in_key", "IMAGE_PATH\t= /x/\r\nSCREENSHOT\t= no", kDefaults},
    {"tab_kept_in_value", "IMAGE_PATH = \t/x/\t \r\nSCREENSHOT = yes\t", {"\t/x/\t", false}},
    {"last_line_wins",
     "IMAGE_PATH = /a/\nSCREENSHOT = no\nIMAGE_PATH = /b/\nSCREENSHOT = YES",
     {"/b/", true}},
    {"unknown_keys_ignored", "COLOUR = red\r\nIMAGE_PATHS = /x/\r\n", kDefaults},
    {"lf_endings", "IMAGE_PATH = /a/\nSCREENSHOT = no\n", {"/a/", false}},
    {"cr_endings", "IMAGE_PATH = /a/\rSCREENSHOT = no\r", {"/a/", false}},
    {"mixed_endings", "# x\r\nIMAGE_PATH = /a/\n\r\rSCREENSHOT = no", {"/a/", false}},
    // A CR must never stay at the end of a value (that would be a different folder).
    {"crlf_not_left_in_value", "IMAGE_PATH = /a/\r\n", {"/a/", true}},
    {"empty_image_path", "IMAGE_PATH = /a/\nIMAGE_PATH =   ", {"", true}},
    {"only_spaces_trimmed", "IMAGE_PATH =\xC2\xA0/a/ ", {"\xC2\xA0/a/", true}},
    {"byte_order_mark_skipped", "\xEF\xBB\xBFSCREENSHOT = no", {"", false}},
    {"non_ascii_not_folded", "IMAGE_PATH = /\xC3\xA4/", {"/\xC3\xA4/", true}},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseSettingsTest : public testing::TestWithParam<Case> {};

TEST_P(ParseSettingsTest, GivesTheExpectedSettings) {
  const Case& c = GetParam();
  const Settings got = ParseSettings(c.text);
  EXPECT_EQ(got.image_path, c.expected.image_path);
  EXPECT_EQ(got.show_screenshot_button, c.expected.show_screenshot_button);
}

// The name generator uses Case::name, so every name must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ParseSettingsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

class ReadSettingsFileTest : public testing::Test {
 protected:
  // A folder per process and per test keeps parallel runs apart; it is removed first in case an
  // interrupted run left it behind.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("zantik_settings_test_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the bytes in binary mode, so no line ending is translated, at the settings path for
  // dir_, and returns that path.
  fs::path Write(std::string_view content) {
    const fs::path path = SettingsPathFor(dir_);
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());
    return path;
  }

  fs::path dir_;
};

TEST_F(ReadSettingsFileTest, PathIsConfIniInTheProgramFolder) {
  EXPECT_EQ(SettingsPathFor("/opt/zantik"), fs::path("/opt/zantik/conf.ini"));
}

TEST_F(ReadSettingsFileTest, ReadsAFile) {
  EXPECT_EQ(ReadSettingsFile(Write("IMAGE_PATH = /home/Op/\r\nSCREENSHOT = no\r\n")),
            (Settings{"/home/Op/", false}));
}

// Exactly kMaxSettingsFileSize bytes is still read; the '#' padding is one long comment line, so
// the setting still applies.
TEST_F(ReadSettingsFileTest, FileAtTheSizeLimitIsRead) {
  std::string text = "SCREENSHOT = no\n";
  text.resize(kMaxSettingsFileSize, '#');
  EXPECT_EQ(ReadSettingsFile(Write(text)), (Settings{"", false}));
}

// Every file here holds SCREENSHOT = no, so reading any of it would hide the button instead of
// leaving the defaults.
TEST_F(ReadSettingsFileTest, UnusableFilesLeaveTheDefaults) {
  EXPECT_EQ(ReadSettingsFile(dir_ / "conf.ini"), kDefaults) << "missing";

  std::string huge = "SCREENSHOT = no\n";
  // One byte past the limit.
  huge.resize(kMaxSettingsFileSize + 1, '#');
  EXPECT_EQ(ReadSettingsFile(Write(huge)), kDefaults) << "huge";

  EXPECT_EQ(ReadSettingsFile(Write("SCREENSHOT = no\n\0\x01\x02"sv)), kDefaults) << "binary";

  // Notepad's "Unicode": every other byte is NUL.
  EXPECT_EQ(ReadSettingsFile(Write("\xFF\xFES\0=\0n\0o\0"sv)), kDefaults) << "UTF-16";

  fs::remove(dir_ / "conf.ini");
  fs::create_directory(dir_ / "conf.ini");
  EXPECT_EQ(ReadSettingsFile(dir_ / "conf.ini"), kDefaults) << "directory";
  fs::remove(dir_ / "conf.ini");

  ASSERT_EQ(::mkfifo((dir_ / "conf.ini").c_str(), 0600), 0);
  // A FIFO has no writer here; a plain open for reading would wait for one, and the test would
  // hang.
  EXPECT_EQ(ReadSettingsFile(dir_ / "conf.ini"), kDefaults) << "FIFO must not block";
  fs::remove(dir_ / "conf.ini");

  const fs::path locked = Write("SCREENSHOT = no\n");
  fs::permissions(locked, fs::perms::none);
  // root reads it anyway; then it is simply read.
  if (::access(locked.c_str(), R_OK) != 0) {
    EXPECT_EQ(ReadSettingsFile(locked), kDefaults) << "unreadable";
  }
}

// The commented example that the package installs beside the program must change nothing
// until the operator uncomments a line.
TEST(ShippedExampleTest, KeepsTheDefaults) {
  const Settings shipped = ReadSettingsFile(ZANTIK_EXAMPLE_SETTINGS);
  EXPECT_EQ(shipped.image_path, "");
  EXPECT_TRUE(shipped.show_screenshot_button);
}

}  // namespace
}  // namespace zantik
