// The station's rules, each tested once, on a clock the test moves: when a sample or a line
// was received, the quiet stream, the transcript and its time lines, and a followed log that is
// truncated, replaced or deleted under it.

#include "zantik/live/receiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zantik/archive/archive_sink.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/live/clock.h"
#include "zantik/live/sample_clock.h"
#include "zantik/live/source.h"
#include "zantik/live/transcript_writer.h"
#include "zantik/record_export.h"

namespace zantik::live {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr double kStart = 1.8e9;  // some UTC time

// `seconds` of audio delivered in blocks, `pause` after the audio before, taking `pace` seconds
// of the computer's clock for each second of audio; every other block is `jitter` late.
struct Delivery {
  double seconds;
  double pause = 0;
  double jitter = 0;
  double pace = 1;
};

struct ClockCase {
  const char* name;
  std::vector<Delivery> deliveries;
  double asked;     // seconds into the stream
  double expected;  // seconds after kStart it was heard
};

TEST(SampleClock, DatesSamplesByWhenTheyCame) {
  const ClockCase cases[] = {
      {"steady stream", {{60}}, 30, 30},
      {"jittery delivery", {{60, 0, 0.08}}, 30, 30},
      // The SDR program was stopped ten minutes: what came after is that much later.
      {"before a pause", {{60}, {60, 600}}, 59, 59},
      {"after a pause", {{60}, {60, 600}}, 61, 661},
      // Sound cards whose clocks are 0.1% out: an hour on, the times still agree.
      {"slow sound card", {{3600, 0, 0, 1.001}}, 3599, 3599 * 1.001},
      {"fast sound card", {{3600, 0, 0, 0.999}}, 3599, 3599 * 0.999},
      // Audio sent faster than real time would lie in the future if dated as keyed: it is dated
      // as it came, and what comes after at the real pace is dated right again.
      {"replayed recording", {{600, 0, 0, 0.1}}, 599, 59.9},
      {"after a flood", {{300, 0, 0, 5.0 / 300}, {60}}, 330, 35},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampleClock clock(kRate);
    constexpr std::uint64_t kBlock = 1024;
    double audio_end = kStart;  // when the audio so far ended, on the computer's clock
    int block_number = 0;
    for (const Delivery& d : c.deliveries) {
      audio_end += d.pause;
      const auto blocks = static_cast<std::uint64_t>(d.seconds * kRate / kBlock);
      for (std::uint64_t b = 0; b < blocks; ++b) {
        audio_end += kBlock / kRate * d.pace;
        const double late = (block_number++ % 2 == 0) ? d.jitter : 0;
        clock.Arrived(kBlock, audio_end + late);
      }
    }
    EXPECT_NEAR(clock.ToUtc(c.asked) - kStart, c.expected, 0.3);
  }
}

TEST(SampleClock, KnowsNothingBeforeTheFirstBlock) {
  SampleClock clock(kRate);
  EXPECT_EQ(clock.ToUtc(1), 0);
  clock.Arrived(0, kStart);
  EXPECT_EQ(clock.ToUtc(1), 0);
}

class ManualClock final : public Clock {
 public:
  double Now() const override { return now; }
  double now = kStart;
};

constexpr std::string_view kCustomFrame = "QX0Z QXZANTIK G7 A01";
constexpr std::string_view kNormalFrame =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";

// Everything a receiver hands on, as the front ends would get it.
struct Collected : DecodeSink {
  std::vector<TelemetryRecord> records;
  std::vector<double> decoded_at;  // the clock when each record was handed on
  const Clock* clock = nullptr;
  std::vector<std::string> diagnostics;
  std::vector<std::string> lines;
  std::vector<std::optional<double>> line_times;
  std::vector<std::string> notes;
  std::ostringstream transcript;
  TranscriptWriter writer{&transcript};

  void OnRecord(const TelemetryRecord& record) override {
    records.push_back(record);
    decoded_at.push_back(clock != nullptr ? clock->Now() : 0);
  }
  void OnDiagnostic(const Diagnostic& diagnostic) override {
    diagnostics.push_back(std::to_string(diagnostic.line) + ": " + diagnostic.Message());
  }
  ReceiverSinks Sinks() {
    ReceiverSinks sinks;
    sinks.rows = this;
    sinks.transcript = &writer;
    sinks.lines = [this](const ReceivedLine& line) {
      lines.emplace_back(line.text);
      line_times.push_back(line.received);
    };
    sinks.notes = [this](std::string_view note) { notes.emplace_back(note); };
    return sinks;
  }
};

std::string TimeLineOf(double utc) { return TimeLine(utc) + "\n"; }

// A followed log: each line dated when it was read, unless the log's own time line stands
// above it; what the log held before is dated or not, as the front end asks; the transcript
// gets a time line before every line the receiver dated, and the log's own as it stands.
TEST(Receiver, DatesTheLinesOfAFollowedLog) {
  struct Case {
    const char* name;
    bool date_lines_before_following;
    std::optional<double> first_received;  // of the frame the log held before
    std::string transcript_start;          // what the transcript says of it
  };
  const Case cases[] = {
      {"command line", true, kStart, TimeLineOf(kStart) + std::string(kCustomFrame) + "\n"},
      {"window", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Collected got;
    ReceiverOptions options;
    options.date_lines_before_following = c.date_lines_before_following;
    Receiver receiver(Road::kLiveText, 0, &clock, options, got.Sinks());
    receiver.Text(std::string(kCustomFrame) + "\n");
    receiver.EndOfFirstRead();
    clock.now += 10;
    // A CR LF split between two reads ends one line, not two.
    receiver.Text(std::string(kNormalFrame) + "\r");
    clock.now += 5;
    receiver.Text("\n# 2026-12-13T10:20:31.4Z\n" + std::string(kCustomFrame) + "\n\n");
    receiver.Finish();

    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(got.records[0].received, c.first_received);
    EXPECT_EQ(got.records[1].received, kStart + 10);
    EXPECT_EQ(got.records[1].line, 2u);
    EXPECT_EQ(got.records[2].received, ReadTimeLine("# 2026-12-13T10:20:31.4Z"));
    EXPECT_EQ(got.records[2].line, 4u);
    EXPECT_EQ(got.transcript.str(), c.transcript_start + TimeLineOf(kStart + 10) +
                                        std::string(kNormalFrame) +
                                        "\n# 2026-12-13T10:20:31.4Z\n" + std::string(kCustomFrame) +
                                        "\n\n");
    EXPECT_EQ(got.lines.size(), 5u);
  }
}

// A log started afresh: the line the old text left unfinished is handed on as it stands, then
// the new text counts its lines from one. A line longer than any frame is let go with a note,
// and the next one is read.
TEST(Receiver, StartsAFollowedLogOverAndLetsGoOfEndlessLines) {
  ManualClock clock;
  Collected got;
  Receiver receiver(Road::kLiveText, 0, &clock, {}, got.Sinks());
  receiver.Text(std::string(kNormalFrame) + "\n" + std::string(kCustomFrame));
  receiver.Restart("truncated, reading from the start");
  receiver.Text(std::string(200000, '0'));
  receiver.Text("0000\n" + std::string(kCustomFrame) + "\n");
  receiver.Finish();
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_EQ(got.records[1].line, 2u);  // the unfinished line, as it stood
  EXPECT_EQ(got.records[2].line, 2u);  // after the endless first line of the new text
  EXPECT_EQ(got.notes, std::vector<std::string>{"truncated, reading from the start"});
  ASSERT_EQ(got.diagnostics.size(), 1u);
  EXPECT_TRUE(got.diagnostics[0].starts_with("1: ")) << got.diagnostics[0];
}

// What the archive gets: each frame with the text it was read from, dated as the rows are.
struct Archived {
  std::vector<archive::Frame> frames;
  archive::ArchiveSink sink{[this](archive::Frame frame) { frames.push_back(std::move(frame)); },
                            archive::Source{archive::SourceKind::kLog, "/home/op/cw.log"},
                            "DL1ABC"};
};

// Every frame reaches the archive with its line as written (with split headers, its part of
// the line) and why its channels are in doubt; a followed log's lines from before it was
// followed only when the log's own time line dates them.
TEST(Receiver, HandsTheArchiveEachFrameWithItsLine) {
  const std::string suspect =
      "QX0Z QXZANTIK G3 A01 T0D 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
  const std::string run_on = "QX0Z QXZANTIK G7 A01 qx0z qxzantik g7 b02";
  struct Case {
    const char* name;
    Road road;
    bool split_headers;
    std::vector<std::string> texts;  // of the frames archived
    std::vector<std::optional<double>> received;
  };
  const Case cases[] = {
      {"text",
       Road::kText,
       true,
       {"QX0Z QXZANTIK G7 A01 ", "qx0z qxzantik g7 b02", suspect, std::string(kNormalFrame)},
       {std::nullopt, std::nullopt, std::nullopt, ReadTimeLine("# 2026-12-13T10:20:31Z")}},
      {"followed log",
       Road::kLiveText,
       false,
       {std::string(kNormalFrame), suspect},
       {ReadTimeLine("# 2026-12-13T10:20:31Z"), kStart + 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Collected got;
    Archived archived;
    ReceiverOptions options;
    options.decode.split_headers = c.split_headers;
    ReceiverSinks sinks = got.Sinks();
    sinks.archive = &archived.sink;
    Receiver receiver(c.road, 0, &clock, options, std::move(sinks));
    const std::string before =
        run_on + "\n" + suspect + "\n# 2026-12-13T10:20:31Z\n" + std::string(kNormalFrame) + "\n";
    receiver.Text(before);
    receiver.EndOfFirstRead();
    clock.now += 10;
    if (c.road == Road::kLiveText) receiver.Text(suspect + "\n");
    receiver.Finish();
    archived.sink.Flush();

    ASSERT_EQ(archived.frames.size(), c.texts.size());
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      const archive::Frame& frame = archived.frames[i];
      EXPECT_EQ(frame.text, c.texts[i]);
      EXPECT_EQ(frame.record.received, c.received[i]);
      EXPECT_EQ(frame.station, "DL1ABC");
      EXPECT_EQ(
          frame.suspect_reasons,
          frame.text == suspect ? R"(Bus Current field "T0D" is not hexadecimal; read as 0)" : "");
    }
  }
}

cw::Synthesis Pass() {
  cw::SynthesisOptions options;
  options.sample_rate = 8000;
  options.frames = 2;
  options.custom_fraction = 0.5;
  options.interlude = "DE QZ0ZZ";
  options.seed = 7;
  return cw::Synthesize(options);
}

// Feeds `samples` in blocks of a tenth of a second, moving the clock by `pace` tenths for each.
void Feed(Receiver& receiver, ManualClock& clock, std::span<const float> samples, double pace) {
  constexpr std::size_t kBlock = 800;
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, samples.size() - at);
    clock.now += static_cast<double>(n) / 8000 * pace;
    receiver.Audio(samples.subspan(at, n));
    receiver.Tick();
  }
}

// Audio heard live is dated by when it came: in real time, as keyed; faster than real time (a
// flood, a replay), never after it was decoded nor before the stream began. A recording is
// dated from its start when that is known, else in seconds into it.
TEST(Receiver, DatesFramesFromAudioByTheirRoad) {
  const cw::Synthesis pass = Pass();
  ASSERT_EQ(pass.frames.size(), 2u);
  struct Case {
    const char* name;
    Road road;
    double pace;
    std::optional<double> recording_start;
  };
  const Case cases[] = {
      {"live, real time", Road::kLiveAudio, 1, std::nullopt},
      {"live, a flood", Road::kLiveAudio, 0.001, std::nullopt},
      {"recording, start known", Road::kRecording, 0.001, kStart},
      {"recording, start unknown", Road::kRecording, 0.001, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Collected got;
    ReceiverOptions options;
    options.recording_start = c.recording_start;
    got.clock = &clock;
    Archived archived;
    ReceiverSinks sinks = got.Sinks();
    sinks.archive = &archived.sink;
    Receiver receiver(c.road, 8000, &clock, options, std::move(sinks));
    Feed(receiver, clock, pass.samples, c.pace);
    receiver.Finish();
    archived.sink.Flush();
    ASSERT_EQ(got.records.size(), 2u) << got.transcript.str();
    // The archive gets the frames as heard, dated as the rows are.
    ASSERT_EQ(archived.frames.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(archived.frames[i].text, pass.frames[i].text);
      EXPECT_EQ(archived.frames[i].record.received, got.records[i].received);
    }
    for (std::size_t i = 0; i < 2; ++i) {
      const TelemetryRecord& r = got.records[i];
      ASSERT_TRUE(r.received);
      const double keyed = pass.frames[i].start_seconds;
      if (c.road == Road::kRecording && !c.recording_start) {
        EXPECT_EQ(r.received_clock, ReceivedClock::kRecording);
        EXPECT_NEAR(*r.received, keyed, 0.1);
        continue;
      }
      EXPECT_EQ(r.received_clock, ReceivedClock::kUtc);
      if (c.pace == 1 || c.road == Road::kRecording) {
        EXPECT_NEAR(*r.received - kStart, keyed, 0.2);
      } else {
        EXPECT_GE(*r.received, kStart - 0.1);  // the first block was keyed before it came
        EXPECT_LE(*r.received, got.decoded_at[i]);
      }
    }
  }
}

// The stream stops (the SDR program was stopped) right after a frame: its line is handed on
// once the stream has been quiet for a second and a half, not before, without any more audio;
// a lone custom-mode frame, short and followed by nothing, too.
TEST(Receiver, EndsTheLineOfAStreamThatWentQuiet) {
  cw::SynthesisOptions lone;
  lone.sample_rate = 8000;
  lone.frames = 1;
  lone.custom_fraction = 1;
  lone.snr_db = 20;
  lone.seed = 3;
  const cw::Synthesis passes[] = {Pass(), cw::Synthesize(lone)};
  for (const cw::Synthesis& pass : passes) {
    SCOPED_TRACE(pass.frames.back().text);
    ManualClock clock;
    Collected got;
    Receiver receiver(Road::kLiveAudio, 8000, &clock, {}, got.Sinks());
    Feed(receiver, clock, pass.samples, 1);
    const std::size_t before = got.records.size();
    ASSERT_LT(before, pass.frames.size());  // the last frame's line is still open
    clock.now += 1.0;
    receiver.Tick();
    EXPECT_EQ(got.records.size(), before);
    clock.now += 0.6;
    receiver.Tick();
    EXPECT_EQ(got.records.size(), pass.frames.size()) << got.transcript.str();
  }
}

class LogSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zantik-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "cw.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const fs::path& path, std::string_view text, bool append = true) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
  }
  std::unique_ptr<LogSource> Open() {
    std::string error;
    auto log = LogSource::Open(path_, &error, &clock_);
    EXPECT_TRUE(log) << error;
    return log;
  }

  fs::path dir_;
  std::string path_;
  ManualClock clock_;
  Collected got_;
};

// The CW decoder starts a new log and moves the old one away while it is still ending a line
// there: the line is finished from the old file, then the new one is read from its start.
TEST_F(LogSourceTest, ReplacedLogLosesNoLineItsWriterFinishesInTheOldFile) {
  Write(path_, std::string(kNormalFrame) + "\nQX0Z QXZAN");
  const auto log = Open();
  Receiver receiver(Road::kLiveText, 0, &clock_, {}, got_.Sinks());
  log->Pump(receiver, 0);
  const int writer = ::open(path_.c_str(), O_WRONLY | O_APPEND);
  fs::rename(path_, dir_ / "cw.log.1");
  Write(path_, std::string(kNormalFrame) + "\n");
  log->Pump(receiver, 0);
  EXPECT_EQ(got_.records.size(), 1u);  // the old file's line is waited for
  const std::string rest = "TIK G7 A01\n";
  ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  log->Pump(receiver, 0);
  receiver.Finish();
  ASSERT_EQ(got_.records.size(), 3u);
  EXPECT_EQ(got_.records[1].mode, FrameMode::kCustom);
  EXPECT_EQ(got_.records[2].line, 1u);
  EXPECT_EQ(got_.notes, std::vector<std::string>{"replaced, reading from the start"});
}

// A line the old file never finishes is not waited for forever: after two seconds it is read as
// it stands and the new file is taken.
TEST_F(LogSourceTest, ReplacedLogsUnfinishedLineIsWaitedForAWhile) {
  Write(path_, std::string(kCustomFrame));
  const auto log = Open();
  Receiver receiver(Road::kLiveText, 0, &clock_, {}, got_.Sinks());
  log->Pump(receiver, 0);
  fs::rename(path_, dir_ / "cw.log.1");
  Write(path_, std::string(kNormalFrame) + "\n");
  log->Pump(receiver, 0);
  EXPECT_TRUE(got_.records.empty());
  clock_.now += 2.5;
  log->Pump(receiver, 0);
  ASSERT_EQ(got_.records.size(), 2u);
  EXPECT_EQ(got_.records[0].mode, FrameMode::kCustom);
  EXPECT_EQ(got_.records[1].mode, FrameMode::kNormal);
}

// Truncated and filled again past where it was read before the next look: the new text is read
// from its start, not from the old offset.
TEST_F(LogSourceTest, LogWrittenAgainPastItsOldSizeIsReadFromItsStart) {
  Write(path_, std::string(kCustomFrame) + "\n");
  const auto log = Open();
  Receiver receiver(Road::kLiveText, 0, &clock_, {}, got_.Sinks());
  log->Pump(receiver, 0);
  Write(path_, std::string(kNormalFrame) + "\n" + std::string(kNormalFrame) + "\n", false);
  log->Pump(receiver, 0);
  receiver.Finish();
  ASSERT_EQ(got_.records.size(), 3u);
  EXPECT_EQ(got_.records[1].mode, FrameMode::kNormal);
  EXPECT_EQ(got_.records[2].line, 2u);
  EXPECT_EQ(got_.notes, std::vector<std::string>{"truncated, reading from the start"});
}

// The log, or its folder, disappears: said once, and the log is read again when it is back.
TEST_F(LogSourceTest, DeletedLogIsNotedAndWaitedFor) {
  Write(path_, std::string(kCustomFrame) + "\n");
  const auto log = Open();
  Receiver receiver(Road::kLiveText, 0, &clock_, {}, got_.Sinks());
  log->Pump(receiver, 0);
  fs::remove(path_);
  log->Pump(receiver, 0);
  log->Pump(receiver, 0);
  Write(path_, std::string(kNormalFrame) + "\n");
  log->Pump(receiver, 0);
  receiver.Finish();
  ASSERT_EQ(got_.records.size(), 2u);
  const std::vector<std::string> expected = {"deleted; waiting for it to come back",
                                             "replaced, reading from the start"};
  EXPECT_EQ(got_.notes, expected);
}

}  // namespace
}  // namespace zantik::live
