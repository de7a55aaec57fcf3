// Source descriptions: what each front end's choice comes down to, and how it is opened.

#include "zantik/live/source_description.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zantik::live {
namespace {

constexpr std::uint32_t kAnyAddress = 0;
// Host-order loopback address: a bare port, or the host name localhost in any letter case, parses
// to it, and Description() writes it as 127.0.0.1.
constexpr std::uint32_t kLocalHost = 0x7f000001;

// Each text must parse to the expected description, and that description's own Description() text
// must parse back to it, so writing a source out and reading it again names the same source.
TEST(SourceDescriptionTest, DescriptionsReadAsTheySay) {
  struct Case {
    const char* text;
    SourceDescription description;
  };
  const Case cases[] = {
      {"udp:7355", SourceDescription::Udp({kLocalHost, 7355})},
      {"udp:0.0.0.0:7356@16000", SourceDescription::Udp({kAnyAddress, 7356}, 16000)},
      {"udp:localhost:7357", SourceDescription::Udp({kLocalHost, 7357})},
      {"udp:LocalHost:7357", SourceDescription::Udp({kLocalHost, 7357})},
      {"raw:pass.raw@8000", SourceDescription::RawPcm("pass.raw", 8000)},
      // A name with '@' in it: the rate is what follows the last one.
      {"raw:op@home.raw@192000", SourceDescription::RawPcm("op@home.raw", 192000)},
      {"raw:-@48000", SourceDescription::RawPcm("-", 48000)},
      {"recording:pass.wav", SourceDescription::Recording("pass.wav")},
      {"text:-", SourceDescription::Text("-")},
      {"file:copy@2026.txt", SourceDescription::File("copy@2026.txt")},
      {"log:/home/op/fldigi.log", SourceDescription::Log("/home/op/fldigi.log")},
      {"soundcard:", SourceDescription::SoundCard()},
      {"soundcard:alsa_input.usb-Burr-Brown_USB_Audio_CODEC-00.analog-stereo",
       SourceDescription::SoundCard("alsa_input.usb-Burr-Brown_USB_Audio_CODEC-00.analog-stereo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<SourceDescription> description = ParseSourceDescription(c.text, &error);
    ASSERT_TRUE(description.has_value()) << error;
    EXPECT_EQ(*description, c.description);
    // Round trip: the canonical text, with every part spelled out, must read back to an equal
    // description.
    EXPECT_EQ(ParseSourceDescription(description->Description(), &error), description)
        << description->Description();
  }
  // A UDP source built without a rate is written with its address, port and a 48000 rate in full,
  // and kDefaultUdpPort is the 7355 that a bare 'udp:7355' uses.
  EXPECT_EQ(SourceDescription::Udp({kLocalHost, kDefaultUdpPort}).Description(),
            "udp:127.0.0.1:7355@48000");
}

// Every rejected text yields no description and exactly the message given. Kind names match only
// in lower case, though localhost matches in any case. Ports run from 1 to 65535. No host name but
// localhost is accepted. A rate must be all digits from 8000 to 192000.
TEST(SourceDescriptionTest, WrongDescriptionsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "'' names no kind of source, as udp:7355 or file:pass.wav do"},
      {"pass.wav", "'pass.wav' names no kind of source, as udp:7355 or file:pass.wav do"},
      {"tcp:7355",
       "unknown kind of source 'tcp': use udp, raw, recording, text, file, log or "
       "soundcard"},
      {"UDP:7355",
       "unknown kind of source 'UDP': use udp, raw, recording, text, file, log or "
       "soundcard"},
      {"udp:", "'' is not [ADDR:]PORT, e.g. 7355"},
      {"udp:0", "'0' is not [ADDR:]PORT, e.g. 7355"},
      {"udp:65536", "'65536' is not [ADDR:]PORT, e.g. 7355"},
      {"udp:sdr.local:7355", "'sdr.local:7355' is not [ADDR:]PORT, e.g. 7355"},
      {"udp:7355@", "sample rate '' is not a number from 8000 to 192000"},
      {"udp:7355@4000", "sample rate '4000' is not a number from 8000 to 192000"},
      {"udp:7355@48k", "sample rate '48k' is not a number from 8000 to 192000"},
      {"raw:pass.raw", "raw PCM needs its sample rate, as in raw:FILE@48000"},
      {"raw:@48000", "source 'raw' needs a file"},
      {"raw:pass.raw@200000", "sample rate '200000' is not a number from 8000 to 192000"},
      {"recording:", "source 'recording' needs a file"},
      {"log:", "source 'log' needs a file"},
      {"log:-", "a log is followed in a file, not on standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // On failure ParseSourceDescription leaves its reason in the string it was handed.
    EXPECT_FALSE(ParseSourceDescription(c.text, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

// Each kind opens as the source that reads it; what cannot be opened says why, naming it.
TEST(OpenSourceTest, OpensEachKindOrSaysWhyNot) {
  namespace fs = std::filesystem;
  // The folder is named by process id so that runs of the suite at the same time do not share
  // files.
  const fs::path folder = fs::temp_directory_path() / ("zantik_open_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string text = (folder / "copy.txt").string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is whole
  // before it is opened below.
  std::ofstream(text) << "QX0ZQXZANTIK G7 A01\n";

  // A plain file opens on the text road under its own path, and is marked regular.
  OpenedSource opened = OpenSource(SourceDescription::File(text));
  ASSERT_TRUE(opened.source) << opened.error;
  EXPECT_EQ(opened.source->road(), Road::kText);
  EXPECT_EQ(opened.source->name(), text);
  EXPECT_TRUE(opened.regular_file);

  // Any bytes can be read as raw PCM, so the same text file opens as a recording at the rate it
  // was given.
  opened = OpenSource(SourceDescription::RawPcm(text, 16000));
  ASSERT_TRUE(opened.source) << opened.error;
  EXPECT_EQ(opened.source->road(), Road::kRecording);
  EXPECT_EQ(opened.source->sample_rate(), 16000);

  // Followed as a log, the same file opens as live text and is not treated as a finished regular
  // file.
  opened = OpenSource(SourceDescription::Log(text));
  ASSERT_TRUE(opened.source) << opened.error;
  EXPECT_EQ(opened.source->road(), Road::kLiveText);
  EXPECT_FALSE(opened.regular_file) << "a followed log is written as it grows";

  // Another program has the port.
  const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLocalHost);
  socklen_t size = sizeof address;
  // Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which one
  // it picked.
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t taken = ntohs(address.sin_port);
  // This opens while the other socket still holds the port, so it must fail with the system's
  // reason after the address and port.
  opened = OpenSource(SourceDescription::Udp({kLocalHost, taken}, 16000));
  ::close(other);
  EXPECT_FALSE(opened.source);
  EXPECT_EQ(opened.error,
            "cannot listen on 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  // Once the other socket is closed, the same port opens as live audio at the rate given.
  opened = OpenSource(SourceDescription::Udp({kLocalHost, taken}, 16000));
  ASSERT_TRUE(opened.source) << opened.error;
  EXPECT_EQ(opened.source->road(), Road::kLiveAudio);
  EXPECT_EQ(opened.source->sample_rate(), 16000);

  // Errors from opening a file are its path followed by the system's message.
  const std::string missing = (folder / "missing.txt").string();
  EXPECT_EQ(OpenSource(SourceDescription::File(missing)).error,
            missing + ": No such file or directory");
  EXPECT_EQ(OpenSource(SourceDescription::Text(folder.string())).error,
            folder.string() + ": Is a directory");
  EXPECT_EQ(OpenSource(SourceDescription::SoundCard()).error,
            "a sound card cannot be listened to here");

  // A recording that is none says so by libsndfile's word, naming the file.
  opened = OpenSource(SourceDescription::Recording(text));
  // Whatever libsndfile says about a file that is not audio, the message must contain the path.
  EXPECT_FALSE(opened.source);
  EXPECT_NE(opened.error.find(text), std::string::npos) << opened.error;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zantik::live
