// When a recording began: from the names SDR programs give their recordings, a broadcast WAV's
// header, or what the operator types.

#include "zantik/cw/recording_start.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zantik::cw {
namespace {

constexpr double kUtc = 1797157231.0;  // 2026-12-13T10:20:31Z

// An input and the start expected from it, as seconds since the Unix epoch; nullopt means no start
// may be found.
struct NameCase {
  const char* name;
  std::optional<double> start;
};

// Each program puts date and time in its own order: gqrx as YYYYMMDD_HHMMSS, SDRSharp the same
// with a Z, and the audio and baseband names as HH-MM-SS_DD-MM-YYYY; a leading folder path does
// not matter.
TEST(RecordingStartTest, FromTheNamesSdrProgramsGive) {
  const NameCase cases[] = {
      {"gqrx_20261213_102031_145800000.wav", kUtc},
      {"/home/op/rec/gqrx_20261213_102031_145800000.raw", kUtc},
      {"SDRSharp_20261213_102031Z_145800000Hz_AF.wav", kUtc},
      {"audio_145800000Hz_10-20-31_13-12-2026.wav", kUtc},
      {"baseband_145800000Hz_10-20-31_13-12-2026.wav", kUtc},
      // Not a time: a month 13, the 31st of November, an hour 24, names of other programs.
      {"gqrx_20261313_102031_145800000.wav", std::nullopt},
      {"audio_145800000Hz_10-20-31_31-11-2026.wav", std::nullopt},
      {"gqrx_20261213_242031_145800000.wav", std::nullopt},
      {"pass_20261213_102031.wav", std::nullopt},
      {"beacon.wav", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(StartFromName(c.name), c.start) << c.name;
  }
}

// An offset is taken away to reach UTC: 12:20:31+02:00 is 10:20:31Z and 05:20:31-0500 is also
// 10:20:31Z; missing seconds count as zero, 31 seconds before kUtc; a date alone gives no start.
TEST(RecordingStartTest, TypedTimes) {
  const NameCase cases[] = {
      {"2026-12-13T10:20:31Z", kUtc},
      {"2026-12-13 10:20:31", kUtc},  // no zone: UTC
      {"2026-12-13T10:20:31.5Z", kUtc + 0.5},
      {"2026-12-13T12:20:31+02:00", kUtc},
      {"2026-12-13T05:20:31-0500", kUtc},
      {"2026-12-13T10:20Z", kUtc - 31},
      {" 2026-12-13T10:20:31Z ", kUtc},
      {"2026-12-13", std::nullopt},
      {"2026-02-30T10:20:31Z", std::nullopt},
      {"2026-12-13T10:61:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ParseStartTime(c.name), c.start) << c.name;
  }
}

// A broadcast WAV says when it began in its header, whatever its name; without one the name
// speaks.
TEST(RecordingStartTest, BroadcastExtensionBeforeTheName) {
  // The process id in the folder name keeps test runs going at once from writing each other's
  // files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zantik-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& name, const char* date, const char* time) {
    const std::string path = (folder / name).string();
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (date != nullptr) {
      SF_BROADCAST_INFO bext{};
      // The broadcast fields are fixed width, ten and eight characters, which these date and time
      // strings fill exactly, with no terminator.
      std::memcpy(bext.origination_date, date, sizeof bext.origination_date);
      std::memcpy(bext.origination_time, time, sizeof bext.origination_time);
      EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    }
    // A tenth of a second of silence, so the file holds audio as well as its header.
    const std::vector<short> silence(800);
    sf_write_short(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(file);
    return path;
  };
  // The name says 09:00:00 but the header says 10:20:31; getting kUtc shows the header wins over
  // the name.
  const std::string dated = write("gqrx_20261213_090000_145800000.wav", "2026-12-13", "10:20:31");
  const auto fromHeader = RecordingStartOf(dated);
  ASSERT_TRUE(fromHeader);
  EXPECT_EQ(fromHeader->utc, kUtc);
  EXPECT_EQ(fromHeader->where, "its broadcast extension");

  // Without a broadcast extension the same kind of name supplies the time, and where says so.
  const std::string named = write("gqrx_20261213_102031_145800000.wav", nullptr, nullptr);
  const auto fromName = RecordingStartOf(named);
  ASSERT_TRUE(fromName);
  EXPECT_EQ(fromName->utc, kUtc);
  EXPECT_EQ(fromName->where, "its name");

  // Neither a header nor a known name pattern: no start at all.
  EXPECT_FALSE(RecordingStartOf(write("beacon.wav", nullptr, nullptr)));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zantik::cw
