/*
 * Finds the program's data and configuration folders: an absolute XDG variable plus "zantik", or
 * else a folder under the home with "zantik" appended.
 */
#include "zantik/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zantik {
namespace {

std::filesystem::path HomeFolder() {
  // Only an absolute HOME counts; an empty or relative one falls through to the account lookup.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // No HOME (a service started without one): the account's home as the system records it.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, so 16384 is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  // A failed lookup still yields an absolute path.
  return "/";
}

std::filesystem::path XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // An empty or relative value is ignored, just as HOME is.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value) / "zantik";
  return HomeFolder() / fallback / "zantik";
}

}  // namespace

std::filesystem::path DataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace zantik
