// Runs the built zantik-decode as a user would: real files in a scratch folder, standard input
// through a pipe, and checks what lands on standard output, standard error and the exit status.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "local_http_server.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/record_export.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNormalFrame =
    "qx0zqxzantikg3a010cd800800268008000001a2b306400c8ffff000000011000";
constexpr std::string_view kCustomFrame = "QX0Z QXZANTIK G7 A01";
constexpr std::string_view kHeader =
    "record,source,line,mode,Bus Voltage [V],Bus Current [mA],Batt 1 Temp [C],Batt 2 Temp [C],"
    "Shunt Info,Mission System,TX1 Temp [C],RX1 Temp [C],Satellite Time [s],Panel +X Curr [mA],"
    "Panel -X Curr [mA],Panel +Y Curr [mA],Panel -Y Curr [mA],Panel +Z Curr [mA],"
    "Panel -Z Curr [mA],suspect,received";
constexpr std::string_view kCustomCells = "3.126220703125,,,,,,,,,,,,,,,,";

struct RunResult {
  int status = -1;  // exit status, or 128 + signal when it died
  bool died = false;
  std::string out;
  std::string err;
  // UTC seconds: when the program was started and when it had ended (for live input).
  double started = 0;
  double stopped = 0;
};

double UtcNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + 1) {
    parts.emplace_back(text.substr(start, at - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// Output lines without the final empty one.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DecodeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zantik-decode-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    inputs_ = scratch_ / "in";
    fs::create_directory(inputs_);
    // A child that exits without reading its input must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  fs::path DataHome() const { return scratch_ / "data"; }
  fs::path ConfigHome() const { return scratch_ / "config"; }

  void WriteInput(const std::string& name, std::string_view content) {
    std::ofstream out(inputs_ / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  // Starts zantik-decode in the inputs folder, so sources read as plain names, with standard
  // input from `in` (and `in_other_end` closed in the program), or /dev/null when `in` is -1.
  // Its output goes to files in the scratch folder, read with Output.
  pid_t Spawn(const std::vector<std::string>& args, int in = -1, int in_other_end = -1) {
    const std::string out_path = (scratch_ / "stdout").string();
    const std::string err_path = (scratch_ / "stderr").string();
    const std::string cwd = inputs_.string();
    std::vector<std::string> storage = {ZANTIK_DECODE_PATH};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The archive, the transcripts and the station settings of the test's own, never the
    // home folder's.
    std::vector<std::string> environment = {"XDG_DATA_HOME=" + DataHome().string(),
                                            "XDG_CONFIG_HOME=" + ConfigHome().string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable = *entry;
      if (!variable.starts_with("XDG_DATA_HOME=") && !variable.starts_with("XDG_CONFIG_HOME=")) {
        environment.emplace_back(variable);
      }
    }
    std::vector<char*> envp;
    for (std::string& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Nothing of an earlier run may pass for this one's output.
    std::error_code ignored;
    fs::remove(out_path, ignored);
    fs::remove(err_path, ignored);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      const int stdin_fd = in >= 0 ? in : ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (stdin_fd < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::dup2(stdin_fd, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (in_other_end >= 0) ::close(in_other_end);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Runs zantik-decode to its end with `stdin_text` on its standard input.
  RunResult Decode(const std::vector<std::string>& args, std::string_view stdin_text = "") {
    int in_pipe[2];
    if (::pipe(in_pipe) != 0) ADD_FAILURE() << "pipe: " << errno;
    const pid_t pid = Spawn(args, in_pipe[0], in_pipe[1]);
    ::close(in_pipe[0]);
    for (std::size_t done = 0; done < stdin_text.size();) {
      const ssize_t n = ::write(in_pipe[1], stdin_text.data() + done, stdin_text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // the program stopped reading
      done += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return Finished(wait_status);
  }

  // Starts zantik-decode like Decode, but leaves it running (stdin empty), for the inputs it
  // follows live. Its output is read with Output while it runs.
  pid_t Start(const std::vector<std::string>& args) { return Spawn(args); }

  // The output of a program that has ended, with how it ended.
  RunResult Finished(int wait_status) const {
    RunResult result = Output();
    if (WIFEXITED(wait_status)) {
      result.status = WEXITSTATUS(wait_status);
    } else {
      result.died = true;
      result.status = 128 + WTERMSIG(wait_status);
    }
    return result;
  }

  RunResult Output() const {
    RunResult result;
    result.out = ReadAll(scratch_ / "stdout");
    result.err = ReadAll(scratch_ / "stderr");
    return result;
  }

  // Waits until what the running program wrote satisfies `done`, for a few seconds at most.
  template <typename Done>
  bool WaitFor(Done done) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(Output())) return true;
      ::usleep(20000);
    }
    return done(Output());
  }

  bool WaitForRows(std::size_t rows) const {
    return WaitFor([rows](const RunResult& r) { return Lines(r.out).size() >= rows + 1; });
  }

  // Sends `signal` and waits for the program to end (killed after a few seconds: a failure).
  RunResult Stop(pid_t pid, int signal = SIGTERM) {
    ::kill(pid, signal);
    int wait_status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &wait_status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      ::usleep(20000);
    }
    if (done == 0) {
      ADD_FAILURE() << "still running after the signal";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
    }
    return Finished(wait_status);
  }

  void AppendInput(const std::string& name, std::string_view content) {
    std::ofstream out(inputs_ / name, std::ios::binary | std::ios::app);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  // Sends the pass to a zantik-decode listening with `args` on a free port, in datagrams of
  // 1024 samples, waits for its first line after `header_lines`, and ends it with SIGTERM.
  RunResult HearPass(const zantik::cw::Synthesis& pass, std::vector<std::string> args,
                     std::size_t header_lines);

  fs::path scratch_;
  fs::path inputs_;
};

// The received cell of a CSV row.
std::string Received(const std::string& row) { return Split(row, ',').back(); }

// Whether text is a UTC time as the exports write it: 2026-12-13T10:20:31.4Z.
bool IsIsoUtc(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

TEST_F(DecodeCliTest, CsvHeaderAndWorkedExampleRow) {
  WriteInput("pass.txt", "CQ CQ DE QZ0ZZ\n" + std::string(kNormalFrame) + "\n");
  const RunResult run = Decode({"pass.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], kHeader);

  const std::vector<std::string> cells = Split(lines[1], ',');
  ASSERT_EQ(cells.size(), 6u + zantik::kChannelCount);
  EXPECT_EQ(cells[cells.size() - 2], "");  // no suspect channel
  EXPECT_EQ(cells.back(), "");             // not from a recording
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[1], "pass.txt");
  EXPECT_EQ(cells[2], "2");
  EXPECT_EQ(cells[3], "G3");
  // The channels whose values are short in decimal come out exactly so.
  const std::pair<int, std::string_view> exact[] = {
      {0, "3.126220703125"}, {1, "500.48828125"}, {4, "2"},        {5, "6"},  {8, "10718.7"},
      {9, "13.56"},          {10, "27.12"},       {11, "-0.1356"}, {12, "0"}, {13, "0.1356"},
      {14, "555.4176"},
  };
  for (const auto& [ch, text] : exact) EXPECT_EQ(cells[4 + ch], text) << ch;
  // The temperatures have long decimals in double arithmetic; the cell must read back to the
  // very double the decoder made.
  const zantik::TelemetryRecord decoded = zantik::DecodeBeaconText(kNormalFrame).records.at(0);
  const std::pair<int, double> temperatures[] = {
      {2, 3.116875}, {3, 3.08375}, {6, 2.69875}, {7, 2.071125}};
  for (const auto& [ch, approx] : temperatures) {
    const std::string& cell = cells[4 + ch];
    double back = 0;
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), back);
    ASSERT_EQ(ec, std::errc()) << cell;
    EXPECT_EQ(end, cell.data() + cell.size()) << cell;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(decoded.value[ch]))
        << cell;
    EXPECT_NEAR(back, approx, 1e-12);
    EXPECT_LE(cell.size(), 19u) << "shortest text, not 17 digits of noise: " << cell;
  }
}

TEST_F(DecodeCliTest, TimeLinesGiveReceivedInUtc) {
  WriteInput("timed.txt", "# 2026-12-13T10:20:31.4Z\n" + std::string(kCustomFrame) +
                              "\n#2026-12-13T10:21:00Z\r\n" + std::string(kCustomFrame) +
                              "\n# 2026-13-13T10:21:00Z\n" + std::string(kCustomFrame) + "\n");
  const RunResult csv = Decode({"timed.txt"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.err, "");  // a time line that is no time is plain text
  const std::string cells = "G7," + std::string(kCustomCells);
  EXPECT_EQ(csv.out, std::string(kHeader) + "\n1,timed.txt,2," + cells +
                         "2026-12-13T10:20:31.4Z\n2,timed.txt,4," + cells +
                         "2026-12-13T10:21:00.0Z\n3,timed.txt,6," + cells + "\n");
  const RunResult json = Decode({"--format=jsonl", "timed.txt"});
  const std::vector<std::string> rows = Lines(json.out);
  ASSERT_EQ(rows.size(), 3u) << json.out;
  EXPECT_TRUE(rows[0].ends_with(R"(,"received":"2026-12-13T10:20:31.4Z"})")) << rows[0];
  EXPECT_TRUE(rows[2].ends_with(R"(,"received":null})")) << rows[2];
}

TEST_F(DecodeCliTest, CustomFrameLeavesUncarriedCellsEmpty) {
  WriteInput("g7.txt", std::string(kCustomFrame) + "\n");
  const RunResult run = Decode({"g7.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kHeader) + "\n1,g7.txt,1,G7," + std::string(kCustomCells) + "\n");
}

TEST_F(DecodeCliTest, JsonLinesWithNullForUncarriedChannels) {
  WriteInput("pass.txt", std::string(kNormalFrame) + "\n" + std::string(kCustomFrame) + "\n");
  std::string custom =
      R"({"record":2,"source":"pass.txt","line":2,"mode":"G7","Bus Voltage [V]":3.126220703125)";
  const std::vector<std::string> titles = Split(kHeader, ',');
  for (std::size_t i = 5; i + 2 < titles.size(); ++i) custom += ",\"" + titles[i] + "\":null";
  custom += ",\"suspect\":[],\"received\":null}";

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--format", "jsonl", "pass.txt"},
        std::vector<std::string>{"pass.txt", "--format=jsonl"}}) {
    const RunResult run = Decode(args);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;  // no header line
    EXPECT_TRUE(lines[0].starts_with(
        R"({"record":1,"source":"pass.txt","line":1,"mode":"G3","Bus Voltage [V]":3.126220703125,)"))
        << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with(R"("Panel -Z Curr [mA]":555.4176,"suspect":[],"received":null})"))
        << lines[0];
    EXPECT_EQ(lines[0].substr(0, lines[0].find(",\"suspect\"")).find("null"), std::string::npos);
    EXPECT_EQ(lines[1], custom);
  }
}

TEST_F(DecodeCliTest, RecordsAreNumberedAcrossInputs) {
  WriteInput("a.txt", std::string(kNormalFrame) + "\nCQ\n" + std::string(kCustomFrame));
  WriteInput("b.txt", "CQ\r\n" + std::string(kCustomFrame) + "\r\n");
  const RunResult run = Decode({"a.txt", "-", "b.txt"}, "73\n" + std::string(kCustomFrame) + "\n");
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  const std::string_view expected[] = {"1,a.txt,1,G3,", "2,a.txt,3,G7,", "3,-,2,G7,",
                                       "4,b.txt,2,G7,"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(lines[i + 1].starts_with(expected[i])) << i;
}

TEST_F(DecodeCliTest, StandardInputWithoutFileOrDash) {
  const std::string text = std::string(kCustomFrame) + "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-"},
        std::vector<std::string>{"--", "-"}}) {
    const RunResult run = Decode(args, text);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out).at(1), "1,-,1,G7," + std::string(kCustomCells));
  }
}

TEST_F(DecodeCliTest, UnreadableInputsAreReportedAndTheOthersDecoded) {
  WriteInput("good.txt", std::string(kCustomFrame) + "\n");
  fs::create_directory(inputs_ / "logs");
  std::vector<std::string> args = {"missing.txt", "logs", "good.txt"};
  std::string expected_err =
      "zantik-decode: missing.txt: No such file or directory\n"
      "zantik-decode: logs: Is a directory\n";
  // Root reads any file, so the permission case only tells something for other users.
  if (::geteuid() != 0) {
    WriteInput("locked.txt", std::string(kCustomFrame) + "\n");
    fs::permissions(inputs_ / "locked.txt", fs::perms::none);
    args.push_back("locked.txt");
    expected_err += "zantik-decode: locked.txt: Permission denied\n";
  }
  const RunResult run = Decode(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(run.died);
  EXPECT_EQ(run.out,
            std::string(kHeader) + "\n1,good.txt,1,G7," + std::string(kCustomCells) + "\n");
  EXPECT_EQ(run.err, expected_err);
}

TEST_F(DecodeCliTest, BadOptionGivesUsageAndStatus2) {
  WriteInput("good.txt", std::string(kCustomFrame) + "\n");
  const std::vector<std::string> bad[] = {
      {"--frobnicate", "good.txt"}, {"good.txt", "--format", "xml"}, {"--format=xml", "good.txt"},
      {"good.txt", "--format"},     {"--format=", "good.txt"},       {"-q", "good.txt"},
      {"--quiet=yes", "good.txt"},  {"--Format=csv", "good.txt"},
  };
  for (const std::vector<std::string>& args : bad) {
    const RunResult run = Decode(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_TRUE(run.err.starts_with("zantik-decode: ")) << run.err;
    EXPECT_NE(run.err.find("Usage: zantik-decode"), std::string::npos) << run.err;
  }
  EXPECT_NE(Decode({"--frobnicate"}).err.find("'--frobnicate'"), std::string::npos);
  EXPECT_NE(Decode({"--format=xml"}).err.find("'xml'"), std::string::npos);
}

TEST_F(DecodeCliTest, HelpAndVersion) {
  const RunResult help = Decode({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: zantik-decode")) << help.out;
  EXPECT_NE(help.out.find("--format"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const RunResult version = Decode({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zantik-decode " ZANTIK_VERSION "\n");
}

TEST_F(DecodeCliTest, DoubleDashEndsOptions) {
  WriteInput("--quiet", std::string(kCustomFrame) + "\n");
  const RunResult run = Decode({"--", "--quiet"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).at(1), "1,--quiet,1,G7," + std::string(kCustomCells));
}

TEST_F(DecodeCliTest, NearMissesExplainedOnStandardErrorUnlessQuiet) {
  const std::string frame(kNormalFrame);
  WriteInput("near.txt", "CQ\n" + frame.substr(0, 64) + "\nde " + frame + "\n" + frame + "\n");
  const std::string rows = std::string(kHeader) + "\n1,near.txt,4,G3,";

  const RunResult loud = Decode({"near.txt"});
  EXPECT_EQ(loud.status, 0);
  EXPECT_TRUE(loud.out.starts_with(rows)) << loud.out;
  EXPECT_EQ(loud.err,
            "near.txt:2: normal-mode frame with 64 characters; this kind has 65\n"
            "near.txt:3: normal-mode frame header not at the start of the line "
            "(2 characters before it)\n");

  const RunResult quiet = Decode({"--quiet", "near.txt"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, loud.out);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(DecodeCliTest, UnreadableFieldsAreFlaggedInRowsAndExplained) {
  WriteInput(
      "copy.txt",
      "QX0Z QXZANTIK G3 A01 T0D 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1O00\n" +
          std::string(kNormalFrame) + "\n");
  const RunResult csv = Decode({"copy.txt"});
  EXPECT_EQ(csv.status, 0);
  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  // The values stay as read; the last column names the channels they came from.
  EXPECT_TRUE(rows[1].ends_with(",0.1356,Bus Current;Panel -Z Curr,")) << rows[1];
  EXPECT_EQ(Split(rows[1], ',')[5], "0");  // Bus Current read as 0, as before
  EXPECT_TRUE(rows[2].ends_with(",555.4176,,")) << rows[2];
  EXPECT_EQ(csv.err,
            "copy.txt:1: Bus Current field \"T0D\" is not hexadecimal; read as 0\n"
            "copy.txt:1: Panel -Z Curr field \"1O00\" is not hexadecimal; read as 1\n");

  const RunResult json = Decode({"--format=jsonl", "--quiet", "copy.txt"});
  EXPECT_EQ(json.err, "");
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  EXPECT_TRUE(lines[0].ends_with(R"(,"suspect":["Bus Current","Panel -Z Curr"],"received":null})"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"(,"suspect":[],"received":null})")) << lines[1];
}

// What a general CW decoder writes for a clean recording of three frames: one line.
TEST_F(DecodeCliTest, SplitHeadersReadsRunOnFrames) {
  const std::string run_on =
      "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000 "
      "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000 "
      "QX0Z QXZANTIK G7 A01";
  WriteInput("run-on.txt", "VVV DE QZ0ZZ\n" + run_on + "\n" + run_on + " 5NN\n");
  const RunResult plain = Decode({"run-on.txt"});
  EXPECT_EQ(Lines(plain.out).size(), 1u) << plain.out;
  EXPECT_EQ(plain.err,
            "run-on.txt:2: two frames on one line\nrun-on.txt:3: two frames on one line\n");

  const RunResult split = Decode({"--split-headers", "run-on.txt"});
  EXPECT_EQ(split.status, 0);
  const std::vector<std::string> rows = Lines(split.out);
  ASSERT_EQ(rows.size(), 6u) << split.out;
  const std::string_view starts[] = {"1,run-on.txt,2,G3,", "2,run-on.txt,2,G3,",
                                     "3,run-on.txt,2,G7,", "4,run-on.txt,3,G3,",
                                     "5,run-on.txt,3,G3,"};
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    EXPECT_TRUE(rows[i + 1].starts_with(starts[i])) << rows[i + 1];
  }
  // The custom-mode frame with text after it is one piece of the wrong length, named by the
  // line it stands on.
  EXPECT_EQ(split.err, "run-on.txt:3: custom-mode frame with 20 characters; this kind has 17\n");
}

// A time line that runs on into a frame dates that frame, as breaking the line before the header
// would; not the frame on the next line.
TEST_F(DecodeCliTest, SplitHeadersGivesARunOnTimeToItsOwnFrame) {
  WriteInput("timed-run-on.txt",
             "# 2026-12-13T10:20:31Z QX0Z QXZANTIK G7 A01\nQX0Z QXZANTIK G7 A02\n");
  const RunResult run = Decode({"--split-headers", "timed-run-on.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  EXPECT_TRUE(rows[1].starts_with("1,timed-run-on.txt,1,G7,")) << rows[1];
  EXPECT_EQ(Received(rows[1]), "2026-12-13T10:20:31.0Z");
  EXPECT_TRUE(rows[2].starts_with("2,timed-run-on.txt,2,G7,")) << rows[2];
  EXPECT_TRUE(rows[2].ends_with(",")) << rows[2];
}

// Windows editors mark their files; the window reads such a log as text, and so must we.
TEST_F(DecodeCliTest, MarkedTextFilesReadAsTheWindowReadsThem) {
  const std::string text = std::string(kNormalFrame) + "\r\n" + std::string(kCustomFrame) + "\r\n";
  std::string utf16 = "\xFF\xFE";
  for (const char c : text) utf16 += std::string{c, '\0'};
  WriteInput("plain.txt", text);
  WriteInput("utf8-mark.txt", "\xEF\xBB\xBF" + text);
  WriteInput("utf16.txt", utf16);
  const RunResult run = Decode({"--format=jsonl", "plain.txt", "utf8-mark.txt", "utf16.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 6u) << run.out;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    // The same frame on the same line as in the plain file, only the source differs.
    EXPECT_EQ(rows[i].substr(rows[i].find(",\"line\"")),
              rows[i % 2].substr(rows[i % 2].find(",\"line\"")));
  }
}

TEST_F(DecodeCliTest, NoFrameIsNoError) {
  WriteInput("empty.txt", "");
  WriteInput("chat.txt", "CQ CQ DE QZ0ZZ K\n5NN TU\n");
  const RunResult run = Decode({"empty.txt", "chat.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kHeader) + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Decode({"--format=jsonl", "empty.txt"}).out, "");
}

TEST_F(DecodeCliTest, EveryLineBreakEndsALine) {
  const std::string frames[] = {std::string(kNormalFrame), std::string(kCustomFrame),
                                std::string(kNormalFrame)};
  for (std::string_view brk : {"\r\n", "\n", "\r"}) {
    WriteInput("breaks.txt", frames[0] + std::string(brk) + frames[1] + std::string(brk) +
                                 frames[2] + std::string(brk));
    const RunResult run = Decode({"breaks.txt"});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_TRUE(lines[1].starts_with("1,breaks.txt,1,G3,"));
    EXPECT_TRUE(lines[2].starts_with("2,breaks.txt,2,G7,"));
    EXPECT_TRUE(lines[3].starts_with("3,breaks.txt,3,G3,"));
  }
}

TEST_F(DecodeCliTest, LineBreakSplitAcrossReadBlocksCountsOnce) {
  // The CR of a CR LF is the last byte of the first 64 KiB block, its LF the first of the next.
  const std::string text = std::string(65535, 'x') + "\r\n" + std::string(kCustomFrame) + "\n";
  WriteInput("blocks.txt", text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"blocks.txt"}, std::vector<std::string>{}}) {
    const RunResult run = Decode(args, text);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(lines[1].ends_with(",2,G7," + std::string(kCustomCells))) << lines[1];
  }
}

TEST_F(DecodeCliTest, MalformedInputNeitherCrashesNorHangs) {
  std::string binary;  // every byte value but the line breaks
  for (unsigned i = 0; i < 300000; ++i) {
    const char c = static_cast<char>((i * 7919u) % 256u);
    binary.push_back(c == '\r' || c == '\n' ? '\0' : c);
  }
  const std::string header_then_nul = "qx0zqxzantikg3" + std::string(51, '\0');
  std::string repeated_headers;
  for (int i = 0; i < 100000; ++i) repeated_headers += "qx0zqxzantikg7";
  const struct {
    std::string_view name;
    std::string garbage;
    std::size_t lines;  // lines the garbage counts as when followed by a break
  } cases[] = {
      {"nul bytes", std::string(100000, '\0'), 1},
      {"binary", binary, 1},
      {"invalid utf-8", "x\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80 qx0zqxzantikg3\xc0\xaf", 1},
      {"header then nul", header_then_nul, 1},
      {"long line of headers", repeated_headers, 1},
      {"many CRs", std::string(200000, '\r'), 200000},
  };
  for (const auto& c : cases) {
    WriteInput("junk.bin", c.garbage + "\n" + std::string(kCustomFrame) + "\n");
    const RunResult run = Decode({"--quiet", "junk.bin"});
    EXPECT_FALSE(run.died) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_FALSE(out.empty()) << c.name;
    // The frame after the garbage is still found, on the right line.
    EXPECT_EQ(out.back(), std::to_string(out.size() - 1) + ",junk.bin," +
                              std::to_string(c.lines + 1) + ",G7," + std::string(kCustomCells))
        << c.name;
  }
}

// A text without line breaks (/dev/zero, a binary file) is not held whole: its line is skipped
// with a note as soon as it is longer than any frame, and decoding goes on with the next line.
TEST_F(DecodeCliTest, LineLongerThanAnyFrameIsSkippedWithoutFillingTheMemory) {
  const std::string junk(1 << 20, 'x');
  constexpr int kMebibytes = 128;
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split at headers" : "whole lines");
    int in_pipe[2];
    ASSERT_EQ(::pipe(in_pipe), 0);
    const pid_t pid =
        Spawn(split ? std::vector<std::string>{"--split-headers"} : std::vector<std::string>{},
              in_pipe[0], in_pipe[1]);
    ::close(in_pipe[0]);
    std::string rest = std::string(kCustomFrame) + "\n";
    for (int i = 0; i < kMebibytes; ++i) {
      std::string_view left = i + 1 < kMebibytes ? junk : (rest = junk + "\n" + rest);
      while (!left.empty()) {
        const ssize_t n = ::write(in_pipe[1], left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        left.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    ::close(in_pipe[1]);
    int wait_status = 0;
    rusage usage{};
    while (::wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    const RunResult run = Finished(wait_status);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "-:1: line longer than any frame (more than 4096 characters); skipped\n");
    EXPECT_EQ(Lines(run.out).back(), "1,-,2,G7," + std::string(kCustomCells));
    // Less than half the line: it was never held.
    EXPECT_LT(usage.ru_maxrss, kMebibytes / 2 * 1024) << "KiB at most";
  }
}

// Standard input that cannot be looked into without reading it (a socket): the bytes read to
// tell text from a recording are the start of the text all the same.
TEST_F(DecodeCliTest, TextFromASocketLosesNothingToTheLook) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const pid_t pid = Spawn({}, ends[0], ends[1]);
  ::close(ends[0]);
  const std::string text = std::string(kCustomFrame) + "\n" + std::string(kCustomFrame) + "\n";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  const RunResult run = Finished(wait_status);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  EXPECT_EQ(rows[1], "1,-,1,G7," + std::string(kCustomCells));
  EXPECT_EQ(rows[2], "2,-,2,G7," + std::string(kCustomCells));
}

TEST_F(DecodeCliTest, AwkwardFileNamesStayValidInBothFormats) {
  const std::string name = "pass \"7\",\\\x01\xff.txt";
  WriteInput(name, std::string(kCustomFrame) + "\n");
  const RunResult csv = Decode({name});
  EXPECT_EQ(Lines(csv.out).at(1),
            "1,\"pass \"\"7\"\",\\\x01\xff.txt\",1,G7," + std::string(kCustomCells));
  const RunResult json = Decode({"--format=jsonl", name});
  EXPECT_TRUE(json.out.starts_with(R"({"record":1,"source":"pass \"7\",\\\u0001\ufffd.txt",)"))
      << json.out;
}

// ---- Following a live log ----

TEST_F(DecodeCliTest, FollowWritesRowsAsLinesCompleteAndEndsCleanlyOnSignal) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    WriteInput("live.txt", "CQ CQ\n" + std::string(kCustomFrame) + "\nQX0Z QXZANT");
    const pid_t pid = Start({"--follow", "live.txt"});
    ASSERT_TRUE(WaitForRows(1)) << Output().out;
    // The line cut short waits for its end: read now, it would be a near miss on stderr.
    AppendInput("live.txt", "IK G7 A02\n# 2026-12-13T10:20:31.4Z\n" + std::string(kCustomFrame) +
                                "\n" + std::string(kNormalFrame));
    ASSERT_TRUE(WaitForRows(3)) << Output().out;
    // The last line has no break: it is decoded when the program is told to end.
    const RunResult run = Stop(pid, signal);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.died);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], kHeader);
    const std::string cells = "G7," + std::string(kCustomCells);
    EXPECT_TRUE(lines[1].starts_with("1,live.txt,2," + cells)) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("2,live.txt,3,G7,")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("3,live.txt,5," + cells)) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("4,live.txt,6,G3,")) << lines[4];
    // Without a time line, the time the line was read; under one, its time.
    EXPECT_TRUE(IsIsoUtc(Received(lines[1]))) << lines[1];
    EXPECT_TRUE(IsIsoUtc(Received(lines[2]))) << lines[2];
    EXPECT_EQ(Received(lines[3]), "2026-12-13T10:20:31.4Z");
    EXPECT_TRUE(IsIsoUtc(Received(lines[4]))) << lines[4];
  }
}

TEST_F(DecodeCliTest, FollowStartsOverWhenTheLogIsTruncatedOrReplaced) {
  WriteInput("live.txt", std::string(kNormalFrame) + "\n" + std::string(kNormalFrame) + "\n");
  const pid_t pid = Start({"--format=jsonl", "--follow=live.txt"});
  ASSERT_TRUE(WaitForRows(1)) << Output().out;  // JSON lines: no header, so two lines
  // Shorter than what was read: a truncation, whenever the program looks.
  WriteInput("live.txt", "# 2026-12-13T10:20:31Z\n" + std::string(kCustomFrame) + "\n");
  ASSERT_TRUE(WaitFor([](const RunResult& r) { return Lines(r.out).size() >= 3; })) << Output().out;
  EXPECT_EQ(Output().err, "zantik-decode: live.txt: truncated, reading from the start\n");
  // A new file put in its place, longer than the old one.
  const std::string longer = std::string(kCustomFrame) + "\n\n\n\n" + std::string(kNormalFrame);
  {
    std::ofstream out(inputs_ / "next.txt", std::ios::binary);
    out << longer << "\n" << kNormalFrame << "\n";
  }
  fs::rename(inputs_ / "next.txt", inputs_ / "live.txt");
  ASSERT_TRUE(WaitFor([](const RunResult& r) { return Lines(r.out).size() >= 6; })) << Output().out;
  const RunResult run = Stop(pid);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "zantik-decode: live.txt: truncated, reading from the start\n"
            "zantik-decode: live.txt: replaced, reading from the start\n");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  const std::pair<std::string_view, std::string_view> expected[] = {
      {R"({"record":1,"source":"live.txt","line":1,"mode":"G3")", ""},
      {R"({"record":2,"source":"live.txt","line":2,"mode":"G3")", ""},
      {R"({"record":3,"source":"live.txt","line":2,"mode":"G7")",
       R"("received":"2026-12-13T10:20:31.0Z"})"},
      {R"({"record":4,"source":"live.txt","line":1,"mode":"G7")", ""},
      {R"({"record":5,"source":"live.txt","line":5,"mode":"G3")", ""},
      {R"({"record":6,"source":"live.txt","line":6,"mode":"G3")", ""},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(expected[i].first)) << lines[i];
    if (!expected[i].second.empty()) {
      EXPECT_TRUE(lines[i].ends_with(expected[i].second)) << lines[i];
    }
  }
}

TEST_F(DecodeCliTest, FollowTakesOneFile) {
  WriteInput("a.txt", "");
  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } cases[] = {
      {{"--follow", "a.txt", "a.txt"}, "zantik-decode: option '--follow' takes one FILE"},
      {{"--follow", "-"}, "zantik-decode: option '--follow' needs a file"},
      {{"--follow"}, "zantik-decode: option '--follow' needs a FILE"},
      {{"--follow", "missing.txt"}, "zantik-decode: missing.txt: No such file or directory"},
  };
  for (const auto& c : cases) {
    const RunResult run = Decode(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
  }
}

// ---- Recordings ----

// Two frames keyed cleanly at 20 WPM, with the call sign before each, as the truth to compare
// with.
zantik::cw::Synthesis CleanPass(double sample_rate) {
  zantik::cw::SynthesisOptions options;
  options.sample_rate = sample_rate;
  options.frames = 2;
  options.custom_fraction = 0.5;
  options.interlude = "DE QZ0ZZ";
  options.seed = 7;
  return zantik::cw::Synthesize(options);
}

// The samples in a container libsndfile writes (format as SF_FORMAT_*).
void WriteRecording(const fs::path& path, const zantik::cw::Synthesis& pass, double sample_rate,
                    int format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // In blocks: libsndfile's Vorbis encoder falls over on one very large write.
  for (std::size_t at = 0; at < pass.samples.size(); at += 4096) {
    const auto n = static_cast<sf_count_t>(std::min<std::size_t>(4096, pass.samples.size() - at));
    EXPECT_EQ(sf_write_float(file, pass.samples.data() + at, n), n);
  }
  sf_close(file);
}

// Every row of the output (CSV) is the frame keyed at that place, read exactly, received within
// a tenth of a second of its first key-down; `heard` frames from the start of the pass when the
// recording holds only those.
void ExpectRowsAreThePass(const std::vector<std::string>& rows, std::string_view source,
                          const zantik::cw::Synthesis& pass, std::size_t heard = SIZE_MAX) {
  std::vector<std::string> mine;
  for (const std::string& row : rows) {
    if (Split(row, ',')[1] == source) mine.push_back(row);
  }
  ASSERT_EQ(mine.size(), std::min(heard, pass.frames.size())) << source;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const std::vector<std::string> cells = Split(mine[i], ',');
    // The mode, the channels and no suspect flag: the cells of the frame's text decoded.
    std::string truth;
    zantik::AppendRow(zantik::ExportFormat::kCsv, 1, "",
                      zantik::DecodeBeaconText(pass.frames[i].text).records.at(0), &truth);
    const std::vector<std::string> expected = Split(Lines(truth).at(0), ',');
    for (std::size_t c = 3; c + 1 < cells.size(); ++c) {
      EXPECT_EQ(cells[c], expected[c]) << source << " frame " << i << " column " << c;
    }
    EXPECT_NEAR(std::stod(cells.back()), pass.frames[i].start_seconds, 0.1) << source;
  }
}

TEST_F(DecodeCliTest, RecordingsAreKnownByTheirContentNotTheirName) {
  const zantik::cw::Synthesis pass = CleanPass(8000);
  WriteRecording(inputs_ / "pass.txt", pass, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteRecording(inputs_ / "pass.flac", pass, 8000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  WriteInput("log.wav", std::string(kCustomFrame) + "\n");
  const RunResult run = Decode({"pass.txt", "log.wav", "pass.flac"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 1 + 2 * pass.frames.size() + 1) << run.out;
  ExpectRowsAreThePass(rows, "pass.txt", pass);
  ExpectRowsAreThePass(rows, "pass.flac", pass);
  // Text stays text, whatever its name: no time of reception.
  EXPECT_EQ(rows[1 + pass.frames.size()], "3,log.wav,1,G7," + std::string(kCustomCells));
}

// A recording whose start is known gives UTC times like a live pass: from the name gqrx gave it,
// or --start-time for one that says nothing; what the file says comes first. The transcript
// keeps the times in time lines.
TEST_F(DecodeCliTest, RecordingsWithAKnownStartAreDatedInUtc) {
  const zantik::cw::Synthesis pass = CleanPass(8000);
  WriteRecording(inputs_ / "gqrx_20261213_102031_145800000.wav", pass, 8000,
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteRecording(inputs_ / "pass.wav", pass, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const double start = *zantik::ReadTimeLine("# 2026-12-13T10:20:31Z");
  const double given_start = *zantik::ReadTimeLine("# 2026-12-13T11:00:00Z");
  const RunResult run = Decode({"--start-time", "2026-12-13T12:00:00+01:00",
                                "gqrx_20261213_102031_145800000.wav", "pass.wav"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 1 + 2 * pass.frames.size()) << run.out;
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    const std::optional<double> named = zantik::ReadTimeLine("# " + Split(rows[1 + i], ',').back());
    ASSERT_TRUE(named) << rows[1 + i];
    EXPECT_NEAR(*named, start + pass.frames[i].start_seconds, 0.11);
    const std::optional<double> given =
        zantik::ReadTimeLine("# " + Split(rows[1 + pass.frames.size() + i], ',').back());
    ASSERT_TRUE(given) << rows[1 + pass.frames.size() + i];
    EXPECT_NEAR(*given, given_start + pass.frames[i].start_seconds, 0.11);
  }

  // The transcript of a dated recording decodes to the same times.
  const RunResult transcript = Decode({"--transcript", "gqrx_20261213_102031_145800000.wav"});
  WriteInput("transcript.txt", transcript.out);
  const std::vector<std::string> again = Lines(Decode({"transcript.txt"}).out);
  ASSERT_EQ(again.size(), 1 + pass.frames.size()) << transcript.out;
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    EXPECT_EQ(Split(again[1 + i], ',').back(), Split(rows[1 + i], ',').back());
  }

  for (const char* wrong : {"--start-time=yesterday", "--start-time=2026-13-01T00:00:00Z"}) {
    const RunResult bad = Decode({wrong, "pass.wav"});
    EXPECT_EQ(bad.status, 2) << wrong;
    EXPECT_NE(bad.err.find("is not an ISO 8601 time"), std::string::npos) << bad.err;
  }
}

TEST_F(DecodeCliTest, RawPcmFromStandardInput) {
  const zantik::cw::Synthesis pass = CleanPass(22050);
  std::string pcm;
  for (const float sample : pass.samples) {
    const auto value = static_cast<std::int16_t>(std::lround(sample * 32000.0f));
    pcm.push_back(static_cast<char>(value & 0xFF));
    pcm.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  const RunResult run = Decode({"--raw", "22050", "-"}, pcm);
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectRowsAreThePass(Lines(run.out), "-", pass);

  for (const std::string_view rate : {"--raw=7999", "--raw=48k", "--raw=192001"}) {
    const RunResult wrong = Decode({std::string(rate), "-"});
    EXPECT_EQ(wrong.status, 2) << rate;
    EXPECT_NE(wrong.err.find("is not a number from 8000 to 192000"), std::string::npos);
  }
}

TEST_F(DecodeCliTest, TranscriptDecodesToTheSameRecords) {
  const zantik::cw::Synthesis pass = CleanPass(8000);
  WriteRecording(inputs_ / "pass.wav", pass, 8000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const RunResult transcript = Decode({"--transcript", "pass.wav"});
  EXPECT_EQ(transcript.status, 0) << transcript.err;
  // The call sign, then the frame, each on a line of its own.
  const std::vector<std::string> lines = Lines(transcript.out);
  ASSERT_EQ(lines.size(), 2 * pass.frames.size()) << transcript.out;
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    EXPECT_EQ(lines[2 * i], "DE QZ0ZZ");
    EXPECT_EQ(lines[2 * i + 1], pass.frames[i].text);
  }
  // Decoding that text gives the rows of the recording, less the time of reception.
  WriteInput("transcript.txt", transcript.out);
  const std::vector<std::string> from_text = Lines(Decode({"transcript.txt"}).out);
  const std::vector<std::string> from_audio = Lines(Decode({"pass.wav"}).out);
  ASSERT_EQ(from_text.size(), from_audio.size());
  for (std::size_t i = 1; i < from_text.size(); ++i) {
    const std::string audio_row = from_audio[i].substr(from_audio[i].find(",pass.wav,") + 10);
    const std::string text_row = from_text[i].substr(from_text[i].find(",transcript.txt,") + 16);
    EXPECT_EQ(text_row + Split(from_audio[i], ',').back(), audio_row);
  }
}

// ---- Audio over UDP ----

// The receive queue, in bytes, of the UDP socket bound to 127.0.0.1:port, from /proc/net/udp;
// nothing while no socket is bound there.
std::optional<long> UdpQueue(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/udp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    if (address != local) continue;
    const std::size_t colon = queues.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::stol(queues.substr(colon + 1), nullptr, 16);
  }
  return std::nullopt;
}

// Waits (a few seconds at most) until a socket is bound to the port and has fewer than `bytes`
// waiting: the sender keeps pace with the program instead of overflowing its queue.
bool WaitForUdpQueueBelow(int port, long bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::optional<long> queued = UdpQueue(port);
    if (queued && *queued < bytes) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(1000);
  }
}

// A loopback port no one listens on just now.
int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no free port: " << errno;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

class UdpSender {
 public:
  explicit UdpSender(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)), port_(port) {
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(static_cast<std::uint16_t>(port));
  }
  ~UdpSender() { ::close(fd_); }

  // Sends once the program's queue has room; false when it never had.
  bool Send(std::string_view bytes) {
    if (!WaitForUdpQueueBelow(port_, 64 * 1024)) return false;
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                    sizeof to_) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  int port_;
  sockaddr_in to_{};
};

// Samples as signed 16-bit little-endian PCM, as gqrx sends them.
std::string Pcm16(std::span<const float> samples) {
  std::string bytes;
  for (const float x : samples) {
    const auto value = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767));
    const auto u = static_cast<std::uint16_t>(value);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

RunResult DecodeCliTest::HearPass(const zantik::cw::Synthesis& pass, std::vector<std::string> args,
                                  std::size_t header_lines) {
  const int port = FreeUdpPort();
  args.push_back("--udp=" + std::to_string(port));
  const double started = UtcNow();
  const pid_t pid = Start(args);
  UdpSender sender(port);
  constexpr std::size_t kDatagramSamples = 1024;
  for (std::size_t at = 0; at < pass.samples.size(); at += kDatagramSamples) {
    const std::size_t n = std::min(kDatagramSamples, pass.samples.size() - at);
    if (!sender.Send(Pcm16(std::span(pass.samples).subspan(at, n)))) {
      ADD_FAILURE() << "the program took no audio at sample " << at;
      break;
    }
  }
  // Output comes while the program still listens.
  EXPECT_TRUE(WaitFor([&](const RunResult& r) { return Lines(r.out).size() > header_lines; }))
      << Output().out;
  RunResult run = Stop(pid);
  run.started = started;
  run.stopped = UtcNow();
  return run;
}

TEST_F(DecodeCliTest, UdpAudioGivesTheFramesWithUtcTimes) {
  const zantik::cw::Synthesis pass = CleanPass(48000);
  const RunResult run = HearPass(pass, {}, 1);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.died);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), pass.frames.size() + 1) << run.out;
  std::vector<double> received;
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    const std::vector<std::string> cells = Split(lines[i + 1], ',');
    EXPECT_TRUE(cells[1].starts_with("udp:127.0.0.1:")) << cells[1];
    std::string truth;
    zantik::AppendRow(zantik::ExportFormat::kCsv, 1, "",
                      zantik::DecodeBeaconText(pass.frames[i].text).records.at(0), &truth);
    const std::vector<std::string> expected = Split(Lines(truth).at(0), ',');
    for (std::size_t c = 3; c + 1 < cells.size(); ++c) {
      EXPECT_EQ(cells[c], expected[c]) << "frame " << i << " column " << c;
    }
    const std::optional<double> utc = zantik::ReadTimeLine("# " + cells.back());
    ASSERT_TRUE(utc) << cells.back();
    received.push_back(*utc);
  }
  // The pass came far faster than it was keyed: each frame is dated when its audio came, in
  // order, never before the stream began nor after the program was stopped.
  EXPECT_GE(received.front(), run.started - 1);
  EXPECT_LE(received.back(), run.stopped + 0.05);
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

TEST_F(DecodeCliTest, UdpTranscriptIsTheTextHeard) {
  const zantik::cw::Synthesis pass = CleanPass(16000);
  const RunResult run = HearPass(pass, {"--transcript", "--rate=16000"}, 0);
  EXPECT_EQ(run.status, 0);
  const zantik::DecodeResult heard = zantik::DecodeBeaconText(run.out);
  ASSERT_EQ(heard.records.size(), pass.frames.size()) << run.out;
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    EXPECT_EQ(heard.records[i].value,
              zantik::DecodeBeaconText(pass.frames[i].text).records.at(0).value);
    // Each line came after a time line: the frames keep when they were heard.
    ASSERT_TRUE(heard.records[i].received) << run.out;
    EXPECT_EQ(heard.records[i].received_clock, zantik::ReceivedClock::kUtc);
  }
  EXPECT_GE(*heard.records.front().received, run.started - 1);
  EXPECT_LE(*heard.records.back().received, run.stopped + 0.05);
}

// The SDR program stops streaming right after a frame: its row is written without waiting for
// the stream to come back or for the program to be stopped.
TEST_F(DecodeCliTest, UdpStreamThatStopsEndsItsLine) {
  zantik::cw::Synthesis pass = CleanPass(48000);
  const double last_key_up = pass.samples.size() / 48000.0 - 1;  // one second of silence after
  pass.samples.resize(static_cast<std::size_t>((last_key_up + 0.1) * 48000));
  const RunResult run = HearPass(pass, {}, pass.frames.size());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).size(), pass.frames.size() + 1) << run.out;
}

TEST_F(DecodeCliTest, UdpGarbageNeitherCrashesNorStops) {
  const int port = FreeUdpPort();
  const pid_t pid = Start({"--udp=127.0.0.1:" + std::to_string(port), "--rate", "8000"});
  UdpSender sender(port);
  std::mt19937 random(11);
  std::string bytes;
  for (const std::size_t size : {0u, 1u, 3u, 1023u, 2049u, 9999u, 65000u, 7u}) {
    bytes.resize(size);
    for (char& c : bytes) c = static_cast<char>(random());
    ASSERT_TRUE(sender.Send(bytes)) << size;
  }
  ASSERT_TRUE(WaitForUdpQueueBelow(port, 1));  // all of it taken in
  const RunResult run = Stop(pid, SIGINT);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.died);
  EXPECT_EQ(Lines(run.out), std::vector<std::string>{std::string(kHeader)});
}

TEST_F(DecodeCliTest, UdpPortInUseIsReported) {
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const RunResult run = Decode({"--udp", port});
  ::close(taken);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "zantik-decode: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
}

TEST_F(DecodeCliTest, UdpOptionsAreChecked) {
  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } cases[] = {
      {{"--udp", "70000"}, "zantik-decode: '70000' is not [ADDR:]PORT"},
      {{"--udp", "sdr.example:7355"}, "zantik-decode: 'sdr.example:7355' is not [ADDR:]PORT"},
      {{"--udp", "7355", "--rate", "4000"}, "zantik-decode: sample rate '4000' is not"},
      {{"--rate", "48000"}, "zantik-decode: option '--rate' is for --udp audio"},
      {{"--udp", "7355", "log.txt"}, "zantik-decode: option '--udp' takes no FILE"},
  };
  for (const auto& c : cases) {
    const RunResult run = Decode(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
  }
}

// ---- The operator points at the beacon's tone ----

// The beacon at 712 Hz, and 400 Hz above it another station keying its contact 6 dB louder:
// the automatic search is drawn to the louder signal and writes frames the beacon never sent.
zantik::cw::Synthesis PassBesideALouderStation(double sample_rate) {
  zantik::cw::SynthesisOptions options;
  options.sample_rate = sample_rate;
  options.frames = 2;
  options.custom_fraction = 0.5;
  options.tone_hz = 712;
  options.snr_db = 20;
  options.other_offset_hz = 400;
  options.other_db = 6;
  options.seed = 7;
  return zantik::cw::Synthesize(options);
}

// A recording through static says so on standard error, once, beside its rows; a clean one, and
// the same pass as a clean MP3 (whose artefacts at the keying's edges are no static), says
// nothing of it.
TEST_F(DecodeCliTest, StaticIsSaidOnceAndCleanAudioNever) {
  zantik::cw::SynthesisOptions stormy;
  stormy.frames = 2;
  stormy.snr_db = 3;
  stormy.crash_rate = 1.5;
  stormy.seed = 5;
  WriteRecording(inputs_ / "storm.wav", zantik::cw::Synthesize(stormy), 8000,
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const RunResult storm = Decode({"storm.wav"});
  EXPECT_EQ(storm.status, 0) << storm.err;
  const std::vector<std::string> said = Lines(storm.err);
  EXPECT_EQ(
      std::count(said.begin(), said.end(), "zantik-decode: storm.wav: impulsive noise: blanking"),
      1)
      << storm.err;

  const zantik::cw::Synthesis pass = CleanPass(8000);
  for (const auto& [name, format] :
       {std::pair{"clean.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        std::pair{"clean.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
    WriteRecording(inputs_ / name, pass, 8000, format);
    const RunResult clean = Decode({name});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err.find("impulsive"), std::string::npos) << name << ": " << clean.err;
    ExpectRowsAreThePass(Lines(clean.out), name, pass);
  }
}

TEST_F(DecodeCliTest, ToneSetFollowsTheBeaconOnEveryAudioRoad) {
  const zantik::cw::Synthesis pass = PassBesideALouderStation(8000);
  WriteRecording(inputs_ / "pass.wav", pass, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const RunResult recording = Decode({"--tone", "712", "pass.wav"});
  EXPECT_EQ(recording.status, 0) << recording.err;
  ExpectRowsAreThePass(Lines(recording.out), "pass.wav", pass);

  std::string pcm;
  for (const float sample : pass.samples) {
    const auto value = static_cast<std::int16_t>(std::lround(sample * 32000.0f));
    pcm.push_back(static_cast<char>(value & 0xFF));
    pcm.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  const RunResult raw = Decode({"--raw=8000", "--tone=712", "-"}, pcm);
  EXPECT_EQ(raw.status, 0) << raw.err;
  ExpectRowsAreThePass(Lines(raw.out), "-", pass);

  // Live, the frames come as they are heard; the tone is set from the first datagram.
  const zantik::cw::Synthesis live = PassBesideALouderStation(48000);
  const RunResult udp = HearPass(live, {"--tone=712.5"}, live.frames.size());
  EXPECT_EQ(udp.status, 0) << udp.err;
  const std::vector<std::string> rows = Lines(udp.out);
  ASSERT_EQ(rows.size(), 1 + live.frames.size()) << udp.out;
  for (std::size_t i = 0; i < live.frames.size(); ++i) {
    const std::vector<std::string> cells = Split(rows[i + 1], ',');
    std::string truth;
    zantik::AppendRow(zantik::ExportFormat::kCsv, 1, "",
                      zantik::DecodeBeaconText(live.frames[i].text).records.at(0), &truth);
    const std::vector<std::string> expected = Split(Lines(truth).at(0), ',');
    for (std::size_t c = 3; c + 1 < cells.size(); ++c) {
      EXPECT_EQ(cells[c], expected[c]) << "frame " << i << " column " << c;
    }
  }
}

TEST_F(DecodeCliTest, ToneOutsideTheBeaconsBandIsRefused) {
  WriteInput("log.txt", std::string(kCustomFrame) + "\n");
  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } cases[] = {
      {{"--tone=149.9", "log.txt"}, "zantik-decode: tone '149.9' is not a number from 150 to 2900"},
      {{"--tone", "2901", "log.txt"}, "zantik-decode: tone '2901' is not a number from 150"},
      {{"--tone=-712", "log.txt"}, "zantik-decode: tone '-712' is not"},
      {{"--tone=712Hz", "log.txt"}, "zantik-decode: tone '712Hz' is not"},
      {{"--tone=7e2", "log.txt"}, "zantik-decode: tone '7e2' is not"},
      {{"--tone=nan", "log.txt"}, "zantik-decode: tone 'nan' is not"},
      {{"--tone=", "log.txt"}, "zantik-decode: tone '' is not"},
      {{"log.txt", "--tone"}, "zantik-decode: option '--tone' needs the beacon's tone in Hz"},
      {{"--tone=712", "--follow", "log.txt"}, "zantik-decode: option '--follow' follows text"},
  };
  for (const auto& c : cases) {
    const RunResult run = Decode(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
  }
  // The band's own ends are tones; a text input has no tone to set and is read as ever.
  for (const std::string_view tone : {"--tone=150", "--tone=2900"}) {
    const RunResult run = Decode({std::string(tone), "log.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 2u) << tone;
  }
}

// A recording is known by its content on standard input too (`cat pass.ogg | zantik-decode`), in
// every container. One cut short gives the frames heard before the cut and says where it broke,
// in the same words for every container, from a file or standard input, with exit status 2 as for
// any input not read to its end.
TEST_F(DecodeCliTest, RecordingsCutShortSayWhereTheyBreakInEveryContainer) {
  const zantik::cw::Synthesis pass = CleanPass(8000);
  const double duration = static_cast<double>(pass.samples.size()) / 8000;
  const double cut = pass.frames[1].start_seconds + 5;  // in the second frame
  const struct {
    std::string name;
    int format;
  } containers[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const auto& c : containers) {
    SCOPED_TRACE(c.name);
    WriteRecording(inputs_ / ("pass." + c.name), pass, 8000, c.format);
    const std::string whole = ReadAll(inputs_ / ("pass." + c.name));
    const std::string part =
        whole.substr(0, static_cast<std::size_t>(whole.size() * cut / duration));
    WriteInput("cut." + c.name, part);

    const RunResult piped = Decode({}, whole);
    EXPECT_EQ(piped.status, 0) << piped.err;
    ExpectRowsAreThePass(Lines(piped.out), "-", pass);

    for (const bool from_stdin : {false, true}) {
      const std::string source = from_stdin ? "-" : "cut." + c.name;
      const RunResult run = from_stdin ? Decode({"-"}, part) : Decode({source});
      EXPECT_EQ(run.status, 2) << source;
      ExpectRowsAreThePass(Lines(run.out), source, pass, 1);
      // The line of ours (libmpg123 may have a word of its own on a cut MP3).
      const std::string before = "zantik-decode: " + source + ": the recording breaks off after ";
      const std::string after = " s; what came before it is decoded";
      const std::vector<std::string> said = Lines(run.err);
      const auto line = std::find_if(said.begin(), said.end(), [&](const std::string& l) {
        return l.starts_with("zantik-decode: ");
      });
      ASSERT_NE(line, said.end()) << run.err;
      ASSERT_TRUE(line->starts_with(before) && line->ends_with(after)) << *line;
      EXPECT_EQ(std::count_if(said.begin(), said.end(),
                              [](const std::string& l) { return l.starts_with("zantik-decode"); }),
                1)
          << run.err;
      const std::string seconds =
          line->substr(before.size(), line->size() - before.size() - after.size());
      // In tenths; a compressed container loses the page or the frames the cut went through
      // (Vorbis's pages hold seconds of the quiet between frames).
      EXPECT_EQ(seconds.find('.'), seconds.size() - 2) << seconds;
      EXPECT_NEAR(std::stod(seconds), cut, 3) << source;
    }
  }
}

// A recording that cannot be decoded at all is named with the reason, and the others are read.
TEST_F(DecodeCliTest, RecordingsThatCannotBeDecodedSayWhy) {
  const zantik::cw::Synthesis pass = CleanPass(8000);
  WriteRecording(inputs_ / "slow.wav", pass, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  WriteInput("text.mp3", "ID3\x04" + std::string(5, '\0') + "\x0a" + std::string(10, '\0') +
                             "QX0Z QXZANTIK G7 A01\n");
  WriteInput("good.txt", std::string(kCustomFrame) + "\n");
  const RunResult run = Decode({"slow.wav", "text.mp3", "good.txt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zantik-decode: cannot read 'slow.wav': recorded at 4000 Hz; only recordings at 8000 "
            "to 192000 Hz are decoded\n"
            "zantik-decode: cannot read 'text.mp3': it holds no MPEG audio frame: it is not an MP3 "
            "stream\n");
  EXPECT_EQ(Lines(run.out).back(), "1,good.txt,1,G7," + std::string(kCustomCells));
}

TEST_F(DecodeCliTest, UnreadableRecordingIsReportedAndTheOthersDecoded) {
  std::string claims_more = std::string("RIFF\xff\xff\x00\x00WAVEfmt ", 16);
  claims_more += std::string(
      "\x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
      "\x02\x00\x10\x00",
      20);
  claims_more += std::string("data\xff\xff\x00\x00", 8) + std::string(100, '\x01');
  WriteInput("short.wav", claims_more);
  WriteInput("cut.wav", std::string("RIFF\x24\x00\x00\x00WAVEfm", 14));
  WriteInput("good.txt", std::string(kCustomFrame) + "\n");
  const RunResult run = Decode({"cut.wav", "short.wav", "good.txt"});
  EXPECT_FALSE(run.died);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("'cut.wav'"), std::string::npos) << run.err;
  // What a header promises but the file lacks is no reason to stop: its samples are read.
  EXPECT_EQ(Lines(run.out).back(), "1,good.txt,1,G7," + std::string(kCustomCells));
}

// ---- The telemetry archive ----

constexpr std::string_view kSuspectFrame =
    "QX0Z QXZANTIK G3 A01 T0D 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";

// A log of three frames: two under time lines a day apart, one without a time.
const std::string kArchivedLog = "# 2026-12-13T10:20:31Z\n" + std::string(kNormalFrame) +
                                 "\n# 2026-12-14T08:00:00Z\n" + std::string(kCustomFrame) + "\n" +
                                 std::string(kCustomFrame) + "\n";

// The rows zantik-decode --history writes with `args` (CSV: header left out).
std::vector<std::string> HistoryRows(const RunResult& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> rows = Lines(run.out);
  if (!rows.empty() && rows.front() == kHeader) rows.erase(rows.begin());
  return rows;
}

TEST_F(DecodeCliTest, ArchivedLogComesBackOnceInHistoryBetweenDates) {
  WriteInput("log.txt", kArchivedLog);
  const RunResult plain = Decode({"log.txt"});
  EXPECT_TRUE(HistoryRows(Decode({"--history"})).empty()) << "text is stored only when asked";

  for (int time = 0; time < 2; ++time) {
    const RunResult archived = Decode({"--archive", "log.txt"});
    EXPECT_EQ(archived.status, 0) << archived.err;
    EXPECT_EQ(archived.out, plain.out) << "the rows are written as usual";
    EXPECT_EQ(archived.err, "");
  }

  // Oldest first, then the frame without a time; the source is the log's whole path.
  const std::string source = fs::weakly_canonical(inputs_ / "log.txt").string();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> rows;  // CSV: "source,line,received"; JSON lines: "line received"
  } cases[] = {
      {{"--history"},
       {source + ",2,2026-12-13T10:20:31.0Z", source + ",4,2026-12-14T08:00:00.0Z",
        source + ",5,"}},
      {{"--history", "--since", "2026-12-14"}, {source + ",4,2026-12-14T08:00:00.0Z"}},
      {{"--history", "--until=2026-12-13"}, {source + ",2,2026-12-13T10:20:31.0Z"}},
      {{"--history", "--since=2026-12-13T10:20:32Z", "--until", "2026-12-14T08:00:00Z"},
       {source + ",4,2026-12-14T08:00:00.0Z"}},
      {{"--history", "--format=jsonl", "--since=2026-12-13T10:20:31Z"},
       {R"("line":2 "received":"2026-12-13T10:20:31.0Z"})",
        R"("line":4 "received":"2026-12-14T08:00:00.0Z"})"}},
      {{"--history", "--format", "jsonl", "--until", "2026-12-12T23:59:59Z"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::vector<std::string> rows = HistoryRows(Decode(c.args));
    ASSERT_EQ(rows.size(), c.rows.size()) << Lines(Decode(c.args).out).size();
    const bool json = std::find(c.args.begin(), c.args.end(), "--format=jsonl") != c.args.end() ||
                      std::find(c.args.begin(), c.args.end(), "jsonl") != c.args.end();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (json) {
        EXPECT_TRUE(rows[i].starts_with("{\"record\":" + std::to_string(i + 1) + ",\"source\":\"" +
                                        source + "\"," + Split(c.rows[i], ' ')[0]))
            << rows[i];
        EXPECT_TRUE(rows[i].ends_with(Split(c.rows[i], ' ')[1])) << rows[i];
        continue;
      }
      const std::vector<std::string> cells = Split(rows[i], ',');
      EXPECT_EQ(cells[0], std::to_string(i + 1));
      EXPECT_EQ(cells[1] + "," + cells[2] + "," + cells.back(), c.rows[i]);
    }
  }

  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } wrong[] = {
      {{"--history", "--since", "13.12.2026"}, "zantik-decode: date '13.12.2026' is not"},
      {{"--since", "2026-12-13"},
       "zantik-decode: options '--since' and '--until' are for --history"},
      {{"--history", "log.txt"}, "zantik-decode: option '--history' reads the archive"},
      {{"--history", "--share"}, "zantik-decode: options '--history', '--share'"},
  };
  for (const auto& c : wrong) {
    const RunResult run = Decode(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
  }
}

TEST_F(DecodeCliTest, FramesHeardLiveAndRecordingsAreArchivedOnce) {
  // A followed log: what it held before is stored only when its own time line dates it.
  WriteInput("live.txt", std::string(kCustomFrame) + "\n# 2026-12-13T10:20:31Z\n" +
                             std::string(kNormalFrame) + "\n");
  const pid_t pid = Start({"--follow", "live.txt"});
  ASSERT_TRUE(WaitForRows(2)) << Output().out;
  AppendInput("live.txt", std::string(kCustomFrame) + "\n");
  ASSERT_TRUE(WaitForRows(3)) << Output().out;
  const RunResult followed = Stop(pid);
  EXPECT_EQ(followed.err, "");

  const zantik::cw::Synthesis pass = CleanPass(8000);
  WriteRecording(inputs_ / "gqrx_20261213_102031_145800000.wav", pass, 8000,
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  for (int time = 0; time < 2; ++time) {
    const RunResult run = Decode({"--transcript", "gqrx_20261213_102031_145800000.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  const RunResult udp = HearPass(CleanPass(48000), {}, 1);
  EXPECT_EQ(udp.status, 0) << udp.err;

  const std::vector<std::string> rows = HistoryRows(Decode({"--history"}));
  const std::string log = fs::weakly_canonical(inputs_ / "live.txt").string();
  const std::string recording =
      fs::weakly_canonical(inputs_ / "gqrx_20261213_102031_145800000.wav").string();
  std::vector<std::string> log_lines;
  std::size_t recording_rows = 0;
  std::size_t udp_rows = 0;
  for (const std::string& row : rows) {
    const std::vector<std::string> cells = Split(row, ',');
    EXPECT_TRUE(IsIsoUtc(cells.back())) << row;
    if (cells[1] == log) log_lines.push_back(cells[2]);
    if (cells[1] == recording) ++recording_rows;
    if (cells[1].starts_with("udp:127.0.0.1:")) ++udp_rows;
  }
  EXPECT_EQ(log_lines, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(recording_rows, pass.frames.size()) << "the recording decoded twice is stored once";
  EXPECT_EQ(udp_rows, 2u);
  EXPECT_EQ(rows.size(), 2 + pass.frames.size() + 2);
}

TEST_F(DecodeCliTest, UnwritableArchiveIsSaidOnceAndRowsStillCome) {
  // A file where the archive's folder would be: no folder can be made there, even by root.
  fs::create_directories(DataHome());
  std::ofstream(DataHome() / "zantik") << "not a folder\n";
  WriteInput("log.txt", kArchivedLog);
  const RunResult plain = Decode({"log.txt"});
  const zantik::cw::Synthesis pass = CleanPass(8000);
  WriteRecording(inputs_ / "pass.wav", pass, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  const struct {
    std::vector<std::string> args;
    int status;  // asked to store: frames not stored are a failure of the run
    std::string_view lost;
  } cases[] = {
      {{"--archive", "log.txt", "log.txt"}, 2, "zantik-decode: 6 frames not stored in the archive"},
      {{"pass.wav"}, 0, "zantik-decode: 2 frames not stored in the archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult run = Decode(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> said = Lines(run.err);
    ASSERT_EQ(said.size(), 2u) << run.err;
    EXPECT_TRUE(said[0].starts_with("zantik-decode: Cannot store frames in the archive " +
                                    (DataHome() / "zantik" / "telemetry.sqlite").string() +
                                    ": its folder cannot be made"))
        << said[0];
    EXPECT_TRUE(said[1].starts_with(c.lost)) << said[1];
    if (c.args.front() == "--archive") {
      EXPECT_EQ(Lines(run.out).size(), 1 + 2 * (Lines(plain.out).size() - 1));
    } else {
      ExpectRowsAreThePass(Lines(run.out), "pass.wav", pass);
    }
  }
}

TEST_F(DecodeCliTest, ShareSendsWhatWaitsAndSaysHowItWent) {
  // The server is on this machine: no proxy of the environment may stand between.
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  zantik::test_http::TestServer server({});
  const auto write_station = [&](std::string_view share) {
    fs::create_directories(ConfigHome() / "zantik");
    std::ofstream(ConfigHome() / "zantik" / "station.ini")
        << "CALLSIGN = DL1ABC\nLOCATOR = JO62qm\nNORAD_ID = 99999\nSIDS_URL = " << server.url()
        << "\nSHARE = " << share << "\n";
  };
  write_station("NO");
  // Two frames to share; a suspect one and one without a time are never shared.
  WriteInput("log.txt",
             kArchivedLog + "# 2026-12-14T08:01:00Z\n" + std::string(kSuspectFrame) + "\n");
  ASSERT_EQ(Decode({"--archive", "--quiet", "log.txt"}).status, 0);

  const RunResult dry = Decode({"--share-dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::vector<std::string> forms = Lines(dry.out);
  ASSERT_EQ(forms.size(), 2u) << dry.out;
  std::string hex;
  for (const char c : kNormalFrame) {
    hex.push_back("0123456789ABCDEF"[static_cast<unsigned char>(c) >> 4]);
    hex.push_back("0123456789ABCDEF"[static_cast<unsigned char>(c) & 0xF]);
  }
  EXPECT_TRUE(forms[0].starts_with(
      "noradID=99999&source=DL1ABC&timestamp=2026-12-13T10%3A20%3A31.000Z&frame=" + hex + "&"))
      << forms[0];
  EXPECT_EQ(dry.err, "zantik-decode: 2 frames would be sent to " + server.url() +
                         " (sharing is off: SHARE = YES in the station settings)\n");

  const struct {
    const char* name;
    std::vector<zantik::test_http::Reply> replies;
    std::string_view out;
    int status;
    std::string_view said;  // on standard error
  } cases[] = {
      {"sharing off", {{201}}, "0 frames sent, 0 refused, 2 waiting\n", 2, "Sharing is off"},
      {"server error",
       {{500, "Server Error"}},
       "0 frames sent, 0 refused, 2 waiting\n",
       2,
       "answered HTTP 500: Server Error"},
      {"one refused",
       {{400, R"({"frame": ["bad"]})"}, {201}},
       "1 frame sent, 1 refused, 0 waiting\n",
       0,
       R"(refused the frame of 2026-12-13T10:20:31.000Z: HTTP 400: {"frame": ["bad"]})"},
      {"nothing left", {{201}}, "0 frames sent, 0 refused, 0 waiting\n", 0, ""},
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "server error") write_station("YES");
    server.SetReplies(c.replies);
    const RunResult run = Decode({"--share"});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.status);
    if (c.said.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    requests = server.requests().size();
  }
  EXPECT_EQ(requests, 1u + 2u) << "each frame goes once; the failed one is tried again";
}

}  // namespace
