#pragma once
// multimon-ng's MORSE_CW as a peer to measure against: the same samples handed to it as a raw
// file, its whole output read back. Shared by the quality tools.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace zantik::bench {

// The only rate multimon-ng reads raw samples at.
inline constexpr double kMultimonRate = 22050;

// multimon-ng's copy of samples at kMultimonRate, or nothing when it cannot be run. Samples
// that are not numbers become silence: a 16-bit file has no way to carry them.
inline std::optional<std::string> MultimonCopy(std::span<const float> samples,
                                               const std::string& program = "multimon-ng") {
  char path[] = "/tmp/zantik-multimon-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const float x = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
    pcm[i] = static_cast<std::int16_t>(std::lround(x * 32000));
  }
  const auto bytes = static_cast<ssize_t>(pcm.size() * sizeof pcm[0]);
  const bool written = ::write(fd, pcm.data(), static_cast<std::size_t>(bytes)) == bytes;
  ::close(fd);
  std::optional<std::string> copy;
  int out[2];
  if (written && ::pipe(out) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program, "-q", "-t", "raw", "-a", "MORSE_CW", path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
      copy = std::move(text);
    }
  }
  ::unlink(path);
  return copy;
}

}  // namespace zantik::bench
