#pragma once
// Which source the receiver is to hear, described once, whoever asks: the command line's options
// and the window's Listen window both come down to a SourceDescription, and OpenSource opens any of
// them. As text (for a setting, a log line, a test), one description per source:
//
//   udp:[ADDR:]PORT[@RATE]  UDP audio, s16le mono (127.0.0.1 and 48000 unless given)
//   raw:FILE@RATE           raw s16le mono PCM (rtl_fm, arecord -t raw)
//   recording:FILE          a recording libsndfile reads
//   text:FILE               a text, read to its end
//   file:FILE               a text or a recording, told apart by its content
//   log:FILE                a CW decoder's log, followed as it grows
//   soundcard:[ID]          a sound card by its system id; the system's default without one
//
// FILE "-" is standard input (not for a log). RATE is from 8000 to 192000 samples a second.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zantik/live/source.h"

namespace zantik::live {

// An SDR program's usual UDP audio: gqrx's port and rate.
inline constexpr std::uint16_t kDefaultUdpPort = 7355;
inline constexpr int kDefaultSampleRate = 48000;
inline constexpr int kLowestSampleRate = 8000;
inline constexpr int kHighestSampleRate = 192000;

struct SourceDescription {
  enum class Kind : std::uint8_t { kUdp, kRawPcm, kRecording, kText, kFile, kLog, kSoundCard };

  Kind kind = Kind::kUdp;
  Endpoint endpoint{.port = kDefaultUdpPort};  // kUdp
  // kUdp and kRawPcm: the audio's rate; kSoundCard: the rate asked of the card (it may offer
  // another, which is taken as it is).
  int sample_rate = kDefaultSampleRate;
  // The file ("-": standard input), or the sound card's id (empty: the system's default).
  std::string path;

  static SourceDescription Udp(const Endpoint& where, int sample_rate = kDefaultSampleRate);
  static SourceDescription RawPcm(std::string path, int sample_rate);
  static SourceDescription Recording(std::string path);
  static SourceDescription Text(std::string path);
  static SourceDescription File(std::string path);
  static SourceDescription Log(std::string path);
  static SourceDescription SoundCard(std::string id = {});

  // The description that parses back to this description: "udp:127.0.0.1:7355@48000".
  std::string Description() const;
  bool operator==(const SourceDescription&) const = default;
};

// "48000": a sample rate from 8000 to 192000; none, with *error ("sample rate '4000' is not a
// number from 8000 to 192000"), when it is not one.
std::optional<int> ParseSampleRate(std::string_view text, std::string* error);

// A description as above; none, with *error saying what is wrong, when it is not one.
std::optional<SourceDescription> ParseSourceDescription(std::string_view text, std::string* error);

// Opens a sound card (the window's: Qt Multimedia); null, with *error, when it cannot.
using SoundCardOpener = std::function<std::unique_ptr<Source>(const SourceDescription& description,
                                                              std::string* error)>;

struct OpenOptions {
  const Clock* clock = nullptr;  // a followed log's; the system's when none
  SoundCardOpener sound_card;    // none: a sound card cannot be opened here
};

struct OpenedSource {
  std::unique_ptr<Source> source;  // null when it could not be opened
  std::string error;               // why, naming it: "cw.log: No such file or directory"
  // A file on disk, read to its end at its own pace; otherwise a stream (a pipe, a device, a
  // socket, a followed log) whose rows are written as they come.
  bool regular_file = false;
};

OpenedSource OpenSource(const SourceDescription& description, const OpenOptions& options = {});

}  // namespace zantik::live
