/*
 * Reads the conf.ini line rules. SplitSettingsLines cuts the text at CR LF, LF or CR and gives
 * each line its key and value with spaces trimmed. ParseSettings lays those lines over the
 * defaults in order, so later lines overwrite earlier ones. ReadSettingsText checks the kind and
 * size of the file before reading and turns down any text with a NUL byte. ReadSettingsFile joins
 * the two and keeps the defaults whenever reading yields nothing.
 */
#include "zantik/settings.h"

#include <fstream>
#include <system_error>

namespace zantik {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// All spaces give an empty view, because find_first_not_of returns npos. Only ' ' is trimmed, so "
// \tA " becomes "\tA".
std::string_view TrimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A comment, an empty line or a line without '=' keeps key and value empty, and Sets reads that as
// "sets nothing". Only the first '=' splits: "A=b=c" gives key "A" and value "b=c".
SettingsLine ReadLine(std::string_view line, std::string_view ending) {
  SettingsLine read{line, ending, {}, {}};
  if (line.empty() || line.front() == '#') return read;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return read;
  read.key = TrimSpaces(line.substr(0, equals));
  read.value = TrimSpaces(line.substr(equals + 1));
  return read;
}

}  // namespace

// ASCII only: the keys and "yes" are ASCII, and bytes of other characters must not be folded.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view upper) {
  // Only `text` is folded; `upper` is compared as given, so a lower-case letter in it never
  // matches a letter of the text.
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

bool SettingsLine::Sets(std::string_view upper_key) const {
  // A line such as " = x" has an empty key and sets no key at all.
  return !key.empty() && EqualsIgnoringAsciiCase(key, upper_key);
}

std::vector<SettingsLine> SplitSettingsLines(std::string_view text) {
  std::vector<SettingsLine> lines;
  // Only one mark at the very start is dropped; a mark anywhere else stays part of its line.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  // A text that ends with a break yields no empty last line, because the loop stops once nothing
  // is left.
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(ReadLine(text, {}));
      break;
    }
    // CR counts as half of CR LF only when the LF follows within the text: "a\r\r\nb" gives "a"
    // ending "\r", "" ending "\r\n", then "b" with no ending.
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    const std::size_t ending_length = crlf ? 2 : 1;
    lines.push_back(ReadLine(text.substr(0, end), text.substr(end, ending_length)));
    text.remove_prefix(end + ending_length);
  }
  return lines;
}

Settings ParseSettings(std::string_view text) {
  Settings settings;
  for (const SettingsLine& line : SplitSettingsLines(text)) {
    if (line.Sets("IMAGE_PATH")) {
      settings.image_path = std::string(line.value);
    } else if (line.Sets("SCREENSHOT")) {
      // Any value other than YES in some case, empty included, turns the button off. The default
      // true holds only when no SCREENSHOT line appears.
      settings.show_screenshot_button = EqualsIgnoringAsciiCase(line.value, "YES");
    }
  }
  return settings;
}

std::optional<std::string> ReadSettingsText(const std::filesystem::path& path,
                                            std::string* problem) {
  // Only a file that is there but unusable sets `problem`; a missing file returns nothing and
  // leaves it untouched.
  const auto fail = [problem](const char* why) -> std::optional<std::string> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  try {
    // Only a regular file: a FIFO or device named like a settings file would block or never end.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A status that cannot be read has type none, which exists() treats like a missing file.
    if (!std::filesystem::exists(status)) return std::nullopt;
    if (!std::filesystem::is_regular_file(status)) return fail("it is not a regular file");
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail("its size cannot be read");
    if (size > kMaxSettingsFileSize) return fail("it is too large for a settings file");

    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("it cannot be opened for reading");
    // Read one byte past the limit in case the file grew since its size was asked.
    std::string text(static_cast<std::size_t>(kMaxSettingsFileSize) + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) return fail("it cannot be read");
    // gcount is the number of bytes really read. A short file stops at end of file, which sets
    // failbit but not badbit, so it is not an error.
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxSettingsFileSize) return fail("it is too large for a settings file");
    if (text.find('\0') != std::string::npos) return fail("it is not text");
    return text;
  } catch (...) {
    // Out of memory or a library error: the program still starts, with the defaults.
    return fail("it cannot be read");
  }
}

Settings ReadSettingsFile(const std::filesystem::path& path) {
  const std::optional<std::string> text = ReadSettingsText(path);
  return text ? ParseSettings(*text) : Settings{};
}

std::filesystem::path SettingsPathFor(const std::filesystem::path& program_folder) {
  return program_folder / "conf.ini";
}

}  // namespace zantik
