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
#include <string>
#include <string_view>

namespace zantik {

struct Settings {
  std::string image_path;  // screenshot file-name prefix; empty: the current working folder
  bool show_screenshot_button = true;

  bool operator==(const Settings&) const = default;
};

// A conf.ini holds two short lines; anything this large is not one.
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// Applies the lines of text to the defaults.
Settings ParseSettings(std::string_view text);

// Reads and parses the file; see above for what leaves the defaults. Never throws.
Settings ReadSettingsFile(const std::filesystem::path& path);

// Where the program looks for its settings: conf.ini in the program's own folder.
std::filesystem::path SettingsPathFor(const std::filesystem::path& program_folder);

}  // namespace zantik
