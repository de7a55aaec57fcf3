/*
 * Tests the demodulator's audio inputs, which are sniffing a container from its first bytes,
 * AudioFileSource over files and pipes, RawPcmSource over a descriptor, and StreamHead peeking at
 * a descriptor. Most tests synthesize beacon audio and write it into a container in a per-test
 * temporary folder. They then read it back through a source in float blocks into a Demodulator and
 * compare the transcript lines with the synthesized frames. Others check what comes back for
 * broken, cut or refused recordings: the error text naming the path, the break-off point and its
 * wording.
 */
#include "zantik/cw/audio_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demod_test_util.h"

namespace zantik::cw {
namespace {

namespace fs = std::filesystem;
using testing::Joined;
using testing::TwoFrames;

// A byte string literal, NULs included.
template <std::size_t N>
constexpr std::string_view B(const char (&text)[N]) {
  // N - 1 drops only the literal's terminating NUL and keeps the embedded ones, so B("ID3\x04\0")
  // is five bytes long, where a view built from a plain char pointer would stop at the first NUL.
  return {text, N - 1};
}

std::vector<std::byte> Bytes(std::string_view text) {
  std::vector<std::byte> out;
  for (char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// Only the leading bytes decide; a prefix too short to hold a signature, such as three bytes or
// none, gives kNone.
TEST(SniffAudioContainer, KnowsAudioByItsFirstBytes) {
  const struct {
    std::string_view bytes;
    AudioContainer expected;
  } cases[] = {
      {B("RIFF\x24\0\0\0WAVEfmt "), AudioContainer::kWav},
      {B("RIFF\x24\0\0\0AVI LIST"), AudioContainer::kNone},
      {B("RF64\xff\xff\xff\xffWAVE"), AudioContainer::kRf64},
      {B("fLaC\0\0\0\x22"), AudioContainer::kFlac},
      {B("OggS\0\x02"), AudioContainer::kOgg},
      {B("ID3\x04\0"), AudioContainer::kMp3},
      {B("\xff\xfb\x90\x64"), AudioContainer::kMp3},   // MPEG-1 layer III frame
      {B("\xff\xe8"), AudioContainer::kNone},          // sync, but reserved version
      {B("\xff\xf0"), AudioContainer::kNone},          // sync, but no layer
      {B("\xff\xfeq\0x\0"), AudioContainer::kNone},    // UTF-16 text behind its mark
      {B("\xff\xfb\xf0\x64"), AudioContainer::kNone},  // no such bit rate
      {B("\xff\xfb\x9c\x64"), AudioContainer::kNone},  // no such sampling rate
      {B("FORM\0\0\0\0AIFF"), AudioContainer::kAiff},
      {B("FORM\0\0\0\0AIFC"), AudioContainer::kAiff},
      {B("FORM\0\0\0\0ILBM"), AudioContainer::kNone},
      {B("QX0Z QXZANTIK G3 A01"), AudioContainer::kNone},
      {B("RIF"), AudioContainer::kNone},
      {B(""), AudioContainer::kNone},
  };
  for (const auto& c : cases) {
    const std::vector<std::byte> bytes = Bytes(c.bytes);
    EXPECT_EQ(SniffAudioContainer(bytes), c.expected) << c.bytes;
    // LooksLikeAudio must agree with the sniff: true exactly when the container is anything but
    // kNone.
    EXPECT_EQ(LooksLikeAudio(bytes), c.expected != AudioContainer::kNone) << c.bytes;
  }
}

// What one read of a recording gives: the source's error text (empty when none), the transcript
// lines, and where the stream broke off if it did.
struct FileCopy {
  std::string error;
  std::vector<TranscriptLine> lines;
  std::optional<BreakOff> break_off;
};

// A source that failed to open yields only its error and no demodulator is built. Otherwise blocks
// of up to 4096 samples are fed until Read returns 0, and error and break_off are taken only after
// the loop, once reading has stopped.
FileCopy Demodulate(AudioFileSource& source) {
  FileCopy copy;
  if (!source.ok()) {
    copy.error = source.error();
    return copy;
  }
  Demodulator demodulator(source.sample_rate(),
                          [&](const TranscriptLine& line) { copy.lines.push_back(line); });
  std::vector<float> block(4096);
  while (std::size_t n = source.Read(block)) demodulator.Process({block.data(), n});
  // Finish comes after the last block, so the lines collected are those of the whole recording.
  demodulator.Finish();
  copy.error = source.error();
  copy.break_off = source.break_off();
  return copy;
}

FileCopy DemodulateFile(const std::string& path) {
  AudioFileSource source(path);
  return Demodulate(source);
}

// The read end of a pipe that a thread fills with `bytes`, as `cat FILE |` does.
class PipeFeed {
 public:
  // The thread captures this, so ends_ must be filled by pipe() before it starts. The write end is
  // closed once all bytes are out or writing fails, which lets the reader see end of file.
  explicit PipeFeed(std::string bytes) {
    if (::pipe(ends_) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      for (std::size_t done = 0; done < bytes.size();) {
        // A write may take fewer bytes than asked when the pipe is full; done advances by what was
        // taken and the rest is written on the next pass.
        const ssize_t n = ::write(ends_[1], bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // the reader has gone
        done += static_cast<std::size_t>(n);
      }
      ::close(ends_[1]);
    });
  }
  // The read end is closed before joining: a writer blocked on a reader that stopped early then
  // gets an error instead of waiting forever, and SIGPIPE is ignored by the fixture so that error
  // does not end the process.
  ~PipeFeed() {
    ::close(ends_[0]);
    writer_.join();
  }
  int fd() const { return ends_[0]; }

 private:
  // As pipe() fills them: index 0 is the read end handed out by fd(), index 1 the write end used
  // by the thread.
  int ends_[2] = {-1, -1};
  std::thread writer_;
};

// A recording read from a pipe, told by its first bytes.
FileCopy DemodulatePipe(const std::string& bytes) {
  PipeFeed feed(bytes);
  // StreamHead decides from the pipe's first bytes; for a pipe they are looked at, not consumed,
  // which is why taken() must be empty.
  const StreamHead head(feed.fd());
  EXPECT_TRUE(head.is_audio());
  EXPECT_EQ(head.taken(), "");  // looked into, not taken from
  // The source is built from the head, so it reads the stream from its first byte.
  AudioFileSource source(head, "-");
  return Demodulate(source);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples in a container libsndfile writes (format as SF_FORMAT_*), mono.
void WriteRecording(const std::string& path, const std::vector<float>& samples, double rate,
                    int format) {
  // Rate is truncated to an int for libsndfile; with one channel, sf_write_float's item count
  // equals the number of frames.
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // In blocks: libsndfile's Vorbis encoder falls over on one very large write.
  for (std::size_t at = 0; at < samples.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, samples.size() - at);
    sf_write_float(file, samples.data() + at, static_cast<sf_count_t>(n));
  }
  sf_close(file);
}

class AudioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zantik_demod_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder's name joins the process id and the test's name, so concurrent runs and different
    // tests never share files; TearDown removes it with everything in it.
    fs::create_directories(folder_);
    // A pipe whose reader has gone must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // any test reads it.
  void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  fs::path folder_;
};

// One container to test: its name in test and file names, a libsndfile format, the sample rate and
// the number of channels.
struct Container {
  const char* name;
  int format;
  double rate;
  int channels;
};

class Containers : public AudioFiles, public ::testing::WithParamInterface<Container> {};

// Two frames at 6 dB SNR, synthesized at the container's own rate, must come back as the same
// texts, each starting within 0.02 s of where it was keyed.
TEST_P(Containers, FramesComeThroughEveryContainerAndRate) {
  const Container& c = GetParam();
  SynthesisOptions options = TwoFrames();
  options.sample_rate = c.rate;
  options.snr_db = 6;
  const Synthesis synthesis = Synthesize(options);

  const std::string path = PathOf(std::string("pass_") + c.name);
  SF_INFO info{};
  info.samplerate = static_cast<int>(c.rate);
  info.channels = c.channels;
  info.format = c.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // Every channel carries the beacon: mixing them to mono must keep it.
  std::vector<float> interleaved;
  // Each sample is repeated once per channel, giving interleaved frames: for two channels, sample
  // i sits at 2i and 2i+1.
  for (float x : synthesis.samples) interleaved.insert(interleaved.end(), c.channels, x);
  // In blocks: libsndfile's Vorbis encoder falls over on one very large write.
  const std::size_t frames = synthesis.samples.size();
  for (std::size_t at = 0; at < frames; at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, frames - at);
    // sf_writef_float counts frames, not samples, so the offset into the interleaved buffer is
    // scaled by the channel count: stereo block two starts at 4096 * 2 = 8192.
    sf_writef_float(file, interleaved.data() + at * c.channels, static_cast<sf_count_t>(n));
  }
  sf_close(file);

  const FileCopy copy = DemodulateFile(path);
  ASSERT_EQ(copy.error, "");
  ASSERT_EQ(copy.lines.size(), synthesis.frames.size()) << Joined(copy.lines);
  for (std::size_t i = 0; i < copy.lines.size(); ++i) {
    EXPECT_EQ(copy.lines[i].text, synthesis.frames[i].text);
    EXPECT_NEAR(copy.lines[i].start_seconds, synthesis.frames[i].start_seconds, 0.02);
  }
}

// The last argument names each instance after its container, so the test name ends in wav, flac
// and so on.
INSTANTIATE_TEST_SUITE_P(
    Formats, Containers,
    ::testing::Values(Container{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2},
                      Container{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1},
                      Container{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1},
                      Container{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 11025, 1},
                      Container{"wav96k", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFiles, RawPcmFromAFileDescriptor) {
  SynthesisOptions options = TwoFrames();
  options.snr_db = 6;
  const Synthesis synthesis = Synthesize(options);
  std::vector<std::uint8_t> bytes;
  for (float x : synthesis.samples) {
    // Samples are scaled to 16 bits and rounded, then stored low byte first; the file has no
    // header at all.
    const auto v = static_cast<std::int16_t>(std::lround(x * 32767));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  const std::string path = PathOf("pass.raw");
  WriteBytes(path, bytes);

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Raw samples carry no rate, so the source is told 8000.
  RawPcmSource source(fd, 8000);
  std::vector<TranscriptLine> lines;
  Demodulator demodulator(source.sample_rate(),
                          [&](const TranscriptLine& line) { lines.push_back(line); });
  std::vector<float> block(1001);  // odd, so samples straddle reads
  std::size_t total = 0;
  while (std::size_t n = source.Read(block)) {
    demodulator.Process({block.data(), n});
    total += n;
  }
  demodulator.Finish();
  ::close(fd);
  EXPECT_TRUE(source.ok()) << source.error();
  // Every two bytes give one sample: the totals match only if no sample is lost or doubled where a
  // block boundary falls mid-sample.
  EXPECT_EQ(total, synthesis.samples.size());
  ASSERT_EQ(lines.size(), synthesis.frames.size()) << Joined(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, synthesis.frames[i].text);
}

// A 8 kHz mono WAV header: 16-bit PCM, or 32-bit float (format 3).
std::vector<std::uint8_t> WavHeader(std::uint32_t data_bytes, bool float_samples = false) {
  // Builds the 44-byte canonical header in little-endian order: the RIFF size is 36 plus the data
  // size, so 1000 data bytes give 1036. The fmt chunk has 16 bytes; the byte rate is 8000 times
  // the sample width, 16000 for PCM.
  std::vector<std::uint8_t> h;
  const auto text = [&](const char* s) { h.insert(h.end(), s, s + 4); };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](std::uint16_t v) {
    h.push_back(static_cast<std::uint8_t>(v));
    h.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  u32(16);
  const std::uint16_t bytes = float_samples ? 4 : 2;
  u16(float_samples ? 3 : 1);
  u16(1);  // mono
  u32(8000);
  u32(8000u * bytes);
  u16(bytes);
  u16(static_cast<std::uint16_t>(8 * bytes));
  text("data");
  u32(data_bytes);
  return h;
}

// rng is seeded, so the random bytes are the same on every run. A file either fails with an error
// naming its path or yields no line; cases marked must_fail may only fail.
TEST_F(AudioFiles, BadAudioGivesAClearErrorOrNoText) {
  std::mt19937 rng(3);
  const auto random_bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
  };
  const auto joined = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Thirty seconds at 8000 Hz, two bytes each: 480000 zero bytes.
  const std::vector<std::uint8_t> silence(30 * 8000 * 2, 0);
  const std::string frame_text = "QX0Z QXZANTIK G7 A01\n";
  // Cut to 20 bytes, the header ends right after the fmt chunk's size field, before its contents.
  std::vector<std::uint8_t> cut_short = WavHeader(1000);
  cut_short.resize(20);

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool must_fail;  // else: either an error or no line at all
  } cases[] = {
      {"empty", {}, true},
      {"cut_short", cut_short, false},
      {"text_not_audio", std::vector<std::uint8_t>(frame_text.begin(), frame_text.end()), true},
      {"header_claims_more", joined(WavHeader(10'000'000), random_bytes(3000)), false},
      {"random_after_header", joined(WavHeader(20 * 16000), random_bytes(20 * 16000)), false},
      // Random float samples: NaN and infinity among them.
      {"random_floats", joined(WavHeader(20 * 32000, true), random_bytes(20 * 32000)), false},
      {"silence", joined(WavHeader(static_cast<std::uint32_t>(silence.size())), silence), false},
  };
  for (const auto& c : cases) {
    const std::string path = PathOf(std::string(c.name) + ".wav");
    WriteBytes(path, c.bytes);
    SCOPED_TRACE(c.name);
    const FileCopy copy = DemodulateFile(path);
    if (c.must_fail) {
      EXPECT_NE(copy.error, "") << c.name;
    }
    // Any error, expected or not, must carry the path it refers to.
    if (!copy.error.empty()) {
      EXPECT_NE(copy.error.find(path), std::string::npos) << c.name << ": " << copy.error;
    } else {
      EXPECT_TRUE(copy.lines.empty()) << c.name << ":\n" << Joined(copy.lines);
    }
  }
}

// A recording cut short, from a file or a pipe, in each container: what came before the cut is
// heard, and the source says where it broke, without a reason of the decoder's own (a cut is a
// cut, whatever the container made of its last bytes). Whole, the same recording reads to its end.
TEST_F(AudioFiles, CutShortRecordingsSayWhereTheyBreakInEveryContainer) {
  // The cut falls two seconds into the second frame, and at least five seconds of audio must
  // follow it, so the cut file is clearly short of the whole.
  SynthesisOptions options = TwoFrames();
  options.snr_db = 20;
  const Synthesis synthesis = Synthesize(options);
  const double duration = static_cast<double>(synthesis.samples.size()) / options.sample_rate;
  // Past the start of the second frame, long before its end.
  const double cut = synthesis.frames[1].start_seconds + 2;
  ASSERT_LT(cut + 5, duration);
  const struct {
    const char* name;
    int format;
  } containers[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const auto& c : containers) {
    const std::string path = PathOf(std::string("pass.") + c.name);
    WriteRecording(path, synthesis.samples, options.sample_rate, c.format);
    const std::string whole = ReadBytes(path);
    const std::string cut_path = PathOf(std::string("cut.") + c.name);
    // Bytes are cut in proportion to time, which compressed containers follow only roughly, hence
    // the 2.5 s tolerance below.
    WriteBytes(cut_path, std::vector<std::uint8_t>(
                             whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                                whole.size() * cut / duration)));
    // Each recording is read from its file and again from a pipe through StreamHead, whole and
    // cut.
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (piped ? " from a pipe" : " from a file"));
      const FileCopy all = piped ? DemodulatePipe(whole) : DemodulateFile(path);
      EXPECT_EQ(all.error, "");
      EXPECT_FALSE(all.break_off);
      ASSERT_EQ(all.lines.size(), 2u) << Joined(all.lines);
      EXPECT_EQ(all.lines[1].text, synthesis.frames[1].text);

      const FileCopy part = piped ? DemodulatePipe(ReadBytes(cut_path)) : DemodulateFile(cut_path);
      EXPECT_EQ(part.error, "");
      ASSERT_TRUE(part.break_off);
      // The break-off carries no reason of its own; only where it happened.
      EXPECT_EQ(part.break_off->reason, "");
      // A compressed container loses the page or the frames the cut went through.
      EXPECT_NEAR(part.break_off->seconds, cut, 2.5);
      ASSERT_FALSE(part.lines.empty());
      EXPECT_EQ(part.lines[0].text, synthesis.frames[0].text);
      for (const TranscriptLine& line : part.lines) EXPECT_NE(line.text, synthesis.frames[1].text);
    }
  }
  // Seconds are shown to one decimal, so 12.34 reads 12.3; with an empty reason nothing is put in
  // parentheses.
  EXPECT_EQ(BreakOffText("pass.flac", BreakOff{12.34, ""}),
            "pass.flac: the recording breaks off after 12.3 s; what came before it is decoded");
  // The third argument is the decimal separator: 0.96 rounds to 1,0, and a reason appears in
  // parentheses after the time.
  EXPECT_EQ(BreakOffText("pass.flac", BreakOff{0.96, "flac decoder lost sync"}, ","),
            "pass.flac: the recording breaks off after 1,0 s (flac decoder lost sync); what came "
            "before it is decoded");
}

// The rates the manual names are decoded; outside them the recording is refused, saying why,
// before anything is read.
TEST_F(AudioFiles, SampleRatesOutsideTheDecodedOnesAreRefused) {
  const struct {
    int rate;
    bool decoded;
  } cases[] = {{1000, false}, {7999, false}, {8000, true}, {192000, true}, {200000, false}};
  // Both ends, 8000 and 192000 Hz, are decoded; 7999 and 200000 are refused.
  for (const auto& c : cases) {
    const std::string path = PathOf("rate" + std::to_string(c.rate) + ".wav");
    // One second of silence at the rate under test; the verdict comes from the constructor, before
    // any Read.
    WriteRecording(path, std::vector<float>(static_cast<std::size_t>(c.rate), 0.0f), c.rate,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    AudioFileSource source(path);
    EXPECT_EQ(source.ok(), c.decoded) << c.rate;
    if (!c.decoded) {
      EXPECT_EQ(source.error(), "cannot read '" + path + "': recorded at " +
                                    std::to_string(c.rate) +
                                    " Hz; only recordings at 8000 to 192000 Hz are decoded");
    }
  }
}

// An MP3 libsndfile cannot open is named with what is wrong with it, not "does not exist".
TEST_F(AudioFiles, UnreadableMp3SaysWhy) {
  const std::string tag = std::string("ID3\x04\0\0\0\0\0\x0a", 10) + std::string(10, '\0');
  // An MPEG-2.5 layer III frame header of 72 bytes (8 kbit/s at 8 kHz).
  const std::string frame_header("\xff\xe3\x18\xc4", 4);
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"tag only", tag, "it holds an ID3 tag and no MPEG audio"},
      {"text after a tag", tag + std::string(200, 'x'),
       "it holds no MPEG audio frame: it is not an MP3 stream"},
      {"a frame cut short", frame_header + std::string(20, '\0'),
       "its first MPEG audio frame is cut short"},
  };
  // Each case reuses one path; opening the ofstream truncates, so each case sees only its own
  // bytes.
  for (const auto& c : cases) {
    const std::string path = PathOf("bad.mp3");
    WriteBytes(path, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    // The reason is known from construction alone; nothing is read.
    const AudioFileSource source(path);
    EXPECT_EQ(source.error(), "cannot read '" + path + "': " + c.reason) << c.name;
  }
}

// Text from a pipe is looked into without taking a byte; from a socket, what was read to look
// is handed back, so that the text starts where it did.
TEST(StreamHeadTest, TextLosesNothing) {
  const std::string text = "QX0Z QXZANTIK G7 A01\n";
  // For each kind of stream, the whole text is written and the writing end closed before
  // StreamHead looks, so all the bytes are waiting.
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int ends[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(ends[1]);
    const StreamHead head(ends[0]);
    EXPECT_FALSE(head.is_audio());
    EXPECT_EQ(head.error(), 0);
    std::string rest(100, '\0');
    const ssize_t n = ::read(ends[0], rest.data(), rest.size());
    // A failed read gives a negative count; it is clamped to zero so resize never gets a huge
    // size.
    rest.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(std::string(head.taken()) + rest, text);
    // Only the socket needs its bytes handed back; a pipe is peeked without taking any.
    EXPECT_EQ(head.taken().empty(), !socket);
    ::close(ends[0]);
  }
}

TEST_F(AudioFiles, MissingFileIsNamedInTheError) {
  const std::string path = PathOf("no-such-pass.wav");
  // A missing file must give an error naming it, with no text to decode.
  AudioFileSource source(path);
  EXPECT_FALSE(source.ok());
  EXPECT_NE(source.error().find(path), std::string::npos);
  std::vector<float> block(16);
  // Read returns 0 on a source that failed to open, so a read loop like the one in Demodulate ends
  // at once.
  EXPECT_EQ(source.Read(block), 0u);
}

}  // namespace
}  // namespace zantik::cw
