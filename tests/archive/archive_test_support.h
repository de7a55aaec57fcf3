#pragma once
// What the archive's tests share: frames read by the real decoder from lines as a CW decoder
// writes them, a folder of their own, and a way to make file permissions count when the tests
// run as root (as they do in CI), where they otherwise stop nothing.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zantik/archive/frame.h"
#include "zantik/beacon_decoder.h"

namespace zantik::archive::testing_support {

namespace fs = std::filesystem;

// 2026-12-13T10:20:31Z.
inline constexpr double kPassStart = 1797157231.0;

inline constexpr std::string_view kNormalLine =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
inline constexpr std::string_view kOtherNormalLine =
    "QX0Z QXZANTIK G3 A02 0CE 7F0 801 1 6 7FF 802 0001A2C0 065 00C9 FFFE 0001 0002 1001";
// "T0D": a copy error in the bus current's field.
inline constexpr std::string_view kSuspectLine =
    "QX0Z QXZANTIK G3 A01 T0D 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
inline constexpr std::string_view kCustomLine = "QX0ZQXZANTIK G7 A01";

// The frame the decoder reads from `line`, as it came from `source` at `line_number`.
inline Frame FrameOf(std::string_view line, Source source, std::size_t line_number,
                     std::optional<double> received = std::nullopt,
                     ReceivedClock clock = ReceivedClock::kUtc, std::string station = "DL1ABC") {
  const DecodeResult decoded = DecodeBeaconText(line);
  EXPECT_EQ(decoded.records.size(), 1u) << line;
  Frame frame;
  frame.text = std::string(line);
  if (!decoded.records.empty()) frame.record = decoded.records.front();
  frame.record.line = line_number;
  frame.record.received = received;
  frame.record.received_clock = clock;
  frame.suspect_reasons = SuspectReasons(decoded.unreadable_fields, 0, frame.record.mode);
  frame.source = std::move(source);
  frame.station = std::move(station);
  return frame;
}

inline Source Udp() { return {SourceKind::kUdp, "127.0.0.1:7355"}; }
inline Source Recording(std::string path = "/home/op/pass.wav") {
  return {SourceKind::kRecording, std::move(path)};
}
inline Source Log(std::string path = "/home/op/fldigi.log") {
  return {SourceKind::kLog, std::move(path)};
}

// The text holds `part`; shows the whole text when it does not.
inline testing::AssertionResult Mentions(const std::string& text, std::string_view part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" does not mention \"" << part << "\"";
}

// A folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zantik_archive_") + test->test_suite_name() + "_" +
                       test->name() + "_" + std::to_string(::getpid());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Root may write any file whatever its permissions. While this object lives, the calling thread
// reaches files as the unprivileged user "nobody" (only its file-system identity changes), so a
// read-only file or folder is read-only for the archive too. Does nothing for other users.
class AsUnprivilegedUser {
 public:
  static constexpr uid_t kNobody = 65534;

  explicit AsUnprivilegedUser(const fs::path& folder) {
    if (::geteuid() != 0) {
      works_ = true;
      return;
    }
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    switched_ = true;
    // setfsuid answers with the identity in force; an impossible id changes nothing.
    works_ = ::setfsuid(static_cast<uid_t>(-1)) == kNobody;
  }
  ~AsUnprivilegedUser() {
    if (switched_) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

  // False when permissions cannot be made to count here (root without the right to switch).
  bool works() const { return works_; }

 private:
  bool switched_ = false;
  bool works_ = false;
};

}  // namespace zantik::archive::testing_support
