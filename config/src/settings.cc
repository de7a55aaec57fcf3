#include "zantik/settings.h"

#include <fstream>
#include <system_error>

namespace zantik {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// ASCII only: the keys and "yes" are ASCII, and bytes of other characters must not be folded.
bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

void ApplyLine(std::string_view line, Settings& settings) {
  if (line.empty() || line.front() == '#') return;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = TrimSpaces(line.substr(0, equals));
  const std::string_view value = TrimSpaces(line.substr(equals + 1));
  if (EqualsIgnoringCase(key, "IMAGE_PATH")) {
    settings.image_path = std::string(value);
  } else if (EqualsIgnoringCase(key, "SCREENSHOT")) {
    settings.show_screenshot_button = EqualsIgnoringCase(value, "YES");
  }
}

}  // namespace

Settings ParseSettings(std::string_view text) {
  Settings settings;
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    ApplyLine(text.substr(0, end), settings);
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return settings;
}

Settings ReadSettingsFile(const std::filesystem::path& path) {
  try {
    // Only a regular file: a FIFO or device named conf.ini would block or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) return {};
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxSettingsFileSize) return {};

    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    // Read one byte past the limit in case the file grew since its size was asked.
    std::string text(static_cast<std::size_t>(kMaxSettingsFileSize) + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) return {};
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxSettingsFileSize) return {};
    if (text.find('\0') != std::string::npos) return {};
    return ParseSettings(text);
  } catch (...) {
    // Out of memory or a library error: the program still starts, with the defaults.
    return {};
  }
}

std::filesystem::path SettingsPathFor(const std::filesystem::path& program_folder) {
  return program_folder / "conf.ini";
}

}  // namespace zantik
