#pragma once
// conf.ini: the two settings the operator can make beside the program.
//
//   # a comment: the line's first character is '#'
//   IMAGE_PATH = /home/op/shots/
//   SCREENSHOT = yes
//
// Rules:
// - Lines end with CR LF, a lone LF or a lone CR.
// - A line whose first character is '#' is a comment; an empty line is skipped. Both tests look at
//   the line as it stands, so " # x" is not a comment but a line without "=" (no effect).
// - Otherwise the first "=" splits key and value; further "=" belong to the value. A line without
//   "=" has no effect.
// - Only spaces are trimmed around key and value; a tab stays part of them, so "SCREENSHOT\t= no"
//   names an unknown key.
// - Keys and the value of SCREENSHOT are matched without regard to ASCII case. IMAGE_PATH keeps the
//   case it is written in: file names here are case-sensitive.
// - SCREENSHOT = yes offers the screenshot button; any other value, empty included, hides it.
// - Unknown keys are ignored; when a key occurs more than once, the last line wins.
// - A leading UTF-8 byte order mark (as some editors write it) is not part of the first line.
//
// Reading never fails and never shows anything: a file that is missing, unreadable, not a regular
// file, larger than kMaxSettingsFileSize, or not text leaves every default. "Not text" means it
// holds a NUL byte, which no path or setting can contain; that also covers UTF-16 files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantik {

struct Settings {
  std::string image_path;  // screenshot file-name prefix; empty: the current working folder
  bool show_screenshot_button = true;

  bool operator==(const Settings&) const = default;
};

// A conf.ini holds two short lines; anything this large is not one.
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// One line of a settings file as the rules above read it. The views point into the text given to
// SplitSettingsLines, so that a writer can keep every line it does not change byte for byte.
struct SettingsLine {
  std::string_view text;    // the whole line, without its break
  std::string_view ending;  // "\r\n", "\n", "\r", or empty for a last line without a break
  std::string_view key;     // spaces trimmed; empty when the line sets nothing
  std::string_view value;   // spaces trimmed

  bool Sets(std::string_view upper_key) const;  // the line sets this key (given in upper case)
};

// The lines of a settings text, byte order mark left out; an empty text has none.
std::vector<SettingsLine> SplitSettingsLines(std::string_view text);

// Compares ASCII letters without regard to case; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view upper);

// Applies the lines of text to the defaults.
Settings ParseSettings(std::string_view text);

// The text of a settings file, or nothing when the file is missing or unusable by the rules above
// (not a regular file, too large, not text). `problem`, when given, says why a file that is there
// could not be used; it is left empty for a missing file.
std::optional<std::string> ReadSettingsText(const std::filesystem::path& path,
                                            std::string* problem = nullptr);

// Reads and parses the file; see above for what leaves the defaults. Never throws.
Settings ReadSettingsFile(const std::filesystem::path& path);

// Where the program looks for its settings: conf.ini in the program's own folder.
std::filesystem::path SettingsPathFor(const std::filesystem::path& program_folder);

}  // namespace zantik
