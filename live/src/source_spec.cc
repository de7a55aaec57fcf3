/*
 * Reads a source named in text, "kind:target" with an optional "@rate", into a SourceSpec, renders
 * it back as text, and opens it. A single table of kind names is used both for parsing and for
 * Description. OpenSource hands udp, log and soundcard to their own openers and all else to
 * OpenFile. OpenFile opens a path or standard input ("-") and makes a raw PCM, recording or text
 * source, or decides by the first bytes when the kind leaves it open. Bad text gives an empty
 * optional, with a message when the caller passes a string; a source that cannot be opened gives
 * an OpenedSource carrying only its error.
 */
#include "zantik/live/source_spec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "zantik/cw/audio_source.h"

namespace zantik::live {
namespace {

// A kind paired with its name in source text.
struct KindName {
  SourceSpec::Kind kind;
  std::string_view name;
};
// Read both ways: kind to name by NameOf, name to kind by ParseSourceSpec. The names in the
// unknown-kind message are spelled out apart from this table and must follow any change to it.
constexpr std::array<KindName, 7> kKindNames = {{
    {SourceSpec::Kind::kUdp, "udp"},
    {SourceSpec::Kind::kRawPcm, "raw"},
    {SourceSpec::Kind::kRecording, "recording"},
    {SourceSpec::Kind::kText, "text"},
    {SourceSpec::Kind::kFile, "file"},
    {SourceSpec::Kind::kLog, "log"},
    {SourceSpec::Kind::kSoundCard, "soundcard"},
}};

// A kind not in the table yields an empty name.
std::string_view NameOf(SourceSpec::Kind kind) {
  for (const KindName& known : kKindNames) {
    if (known.kind == kind) return known.name;
  }
  return {};
}

// Writes the message only when error is non-null; the empty optional is what signals refusal.
std::optional<SourceSpec> Refuse(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return std::nullopt;
}

OpenedSource Failed(std::string error) {
  OpenedSource opened;
  opened.error = std::move(error);
  return opened;
}

// Whether a regular file starts with the signature of an audio container.
bool StartsLikeAudio(int fd) {
  std::array<std::byte, 12> start{};
  // Reading with pread leaves the file position at 0 for whoever reads next; on a pipe it fails
  // and the answer is false.
  const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
  return n > 0 && cw::LooksLikeAudio(std::span(start.data(), static_cast<std::size_t>(n)));
}

// A recording: by its name when it is a file libsndfile can open itself (its header then says
// more), else through the descriptor whose start `head` looked at.
OpenedSource OpenRecording(const std::string& path, int fd, bool is_stdin, bool regular) {
  OpenedSource opened;
  opened.regular_file = regular;
  std::unique_ptr<RecordingSource> recording;
  if (regular) {
    // Closed because the recording is opened again from its path; standard input is left open.
    if (!is_stdin) ::close(fd);
    recording = std::make_unique<RecordingSource>(path);
  } else {
    // The stream's start can be read only once, so the head is taken from fd and the recording
    // continues from it.
    const cw::StreamHead head(fd);
    recording = std::make_unique<RecordingSource>(head, path);
    if (!is_stdin) recording->CloseWithSource(fd);
  }
  if (!recording->ok()) return Failed(recording->error());
  opened.source = std::move(recording);
  return opened;
}

// A file or standard input: raw PCM, a recording, a text, or whichever its content says.
OpenedSource OpenFile(const SourceSpec& spec) {
  const std::string& path = spec.path;
  // Each close below skips standard input.
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(path + ": " + std::strerror(errno));
  // For failures before fd is handed on: closes it (never standard input) and puts the error's
  // text after the path.
  const auto fail = [&](int error) {
    if (!is_stdin) ::close(fd);
    return Failed(path + ": " + std::strerror(error));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  // Directories open read-only but hold no audio or text.
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  const bool regular = S_ISREG(info.st_mode);

  OpenedSource opened;
  opened.regular_file = regular;
  // Only raw, recording and text have a fixed reader; other kinds that reach OpenFile, file among
  // them, are judged by content under default.
  switch (spec.kind) {
    case SourceSpec::Kind::kRawPcm:
      opened.source = std::make_unique<PcmSource>(fd, spec.sample_rate, path);
      break;
    case SourceSpec::Kind::kRecording:
      return OpenRecording(path, fd, is_stdin, regular);
    case SourceSpec::Kind::kText:
      opened.source = std::make_unique<TextSource>(fd, path);
      break;
    default: {
      // A container file is left to libsndfile by its path.
      if (regular && StartsLikeAudio(fd)) return OpenRecording(path, fd, is_stdin, true);
      // A pipe, a FIFO or a device is told by its content too.
      const cw::StreamHead head(fd);
      if (head.is_audio()) {
        auto recording = std::make_unique<RecordingSource>(head, path);
        if (!is_stdin) recording->CloseWithSource(fd);
        if (!recording->ok()) return Failed(recording->error());
        opened.source = std::move(recording);
        opened.regular_file = false;
        return opened;
      }
      // The head's error becomes the failure, and fd is closed.
      if (head.error() != 0) return fail(head.error());
      // The bytes already taken to decide are passed on, so the text starts at its first byte.
      opened.source = std::make_unique<TextSource>(fd, path, head.taken());
      break;
    }
  }
  // The source takes charge of closing fd; standard input is never handed over.
  if (!is_stdin) opened.source->CloseWithSource(fd);
  return opened;
}

}  // namespace

SourceSpec SourceSpec::Udp(const Endpoint& where, int sample_rate) {
  SourceSpec spec;
  spec.kind = Kind::kUdp;
  spec.endpoint = where;
  spec.sample_rate = sample_rate;
  return spec;
}

// Besides Udp, the only factory that sets a rate, since raw samples carry none.
SourceSpec SourceSpec::RawPcm(std::string path, int sample_rate) {
  SourceSpec spec;
  spec.kind = Kind::kRawPcm;
  spec.path = std::move(path);
  spec.sample_rate = sample_rate;
  return spec;
}

SourceSpec SourceSpec::Recording(std::string path) {
  SourceSpec spec;
  spec.kind = Kind::kRecording;
  spec.path = std::move(path);
  return spec;
}

SourceSpec SourceSpec::Text(std::string path) {
  SourceSpec spec;
  spec.kind = Kind::kText;
  spec.path = std::move(path);
  return spec;
}

SourceSpec SourceSpec::File(std::string path) {
  SourceSpec spec;
  spec.kind = Kind::kFile;
  spec.path = std::move(path);
  return spec;
}

SourceSpec SourceSpec::Log(std::string path) {
  SourceSpec spec;
  spec.kind = Kind::kLog;
  spec.path = std::move(path);
  return spec;
}

SourceSpec SourceSpec::SoundCard(std::string id) {
  SourceSpec spec;
  spec.kind = Kind::kSoundCard;
  spec.path = std::move(id);
  return spec;
}

std::string SourceSpec::Description() const {
  std::string text(NameOf(kind));
  text.push_back(':');
  switch (kind) {
    case Kind::kUdp:
      return text + endpoint.Text() + '@' + std::to_string(sample_rate);
    case Kind::kRawPcm:
      return text + path + '@' + std::to_string(sample_rate);
    default:
      return text + path;
  }
}

std::optional<int> ParseSampleRate(std::string_view text, std::string* error) {
  int value = 0;
  // Refuses an empty text, a sign or space in front, trailing characters such as "48k", and values
  // past int; then the range check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < kLowestSampleRate ||
      value > kHighestSampleRate) {
    if (error != nullptr) {
      *error = "sample rate '" + std::string(text) + "' is not a number from " +
               std::to_string(kLowestSampleRate) + " to " + std::to_string(kHighestSampleRate);
    }
    return std::nullopt;
  }
  return value;
}

std::optional<SourceSpec> ParseSourceSpec(std::string_view text, std::string* error) {
  // The kind ends at the first ':', so later colons belong to the target.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return Refuse(error, "'" + std::string(text) + "' names no kind of source, as udp:" +
                             std::to_string(kDefaultUdpPort) + " or file:pass.wav do");
  }
  const std::string_view name = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  const KindName* known = nullptr;
  for (const KindName& kind : kKindNames) {
    if (kind.name == name) known = &kind;
  }
  if (known == nullptr) {
    return Refuse(error, "unknown kind of source '" + std::string(name) +
                             "': use udp, raw, recording, text, file, log or soundcard");
  }
  SourceSpec spec;
  spec.kind = known->kind;
  // The rate, when it goes with the kind, follows the last '@': a file's name may hold one too.
  const std::size_t at = rest.rfind('@');
  const std::string_view before_rate = at == std::string_view::npos ? rest : rest.substr(0, at);
  if (at != std::string_view::npos &&
      (spec.kind == SourceSpec::Kind::kUdp || spec.kind == SourceSpec::Kind::kRawPcm)) {
    const std::optional<int> rate = ParseSampleRate(rest.substr(at + 1), error);
    // The message is already in *error.
    if (!rate) return std::nullopt;
    spec.sample_rate = *rate;
  }
  switch (spec.kind) {
    case SourceSpec::Kind::kUdp: {
      const std::optional<Endpoint> where = ParseEndpoint(before_rate);
      if (!where) {
        return Refuse(error, "'" + std::string(before_rate) + "' is not [ADDR:]PORT, e.g. " +
                                 std::to_string(kDefaultUdpPort));
      }
      spec.endpoint = *where;
      return spec;
    }
    case SourceSpec::Kind::kSoundCard:
      // The id may be empty or hold '@'; it skips the path checks below.
      spec.path = std::string(rest);
      return spec;
    case SourceSpec::Kind::kRawPcm:
      // Without an '@' there is no rate, and raw samples cannot be read without one.
      if (at == std::string_view::npos) {
        return Refuse(error, "raw PCM needs its sample rate, as in raw:FILE@" +
                                 std::to_string(kDefaultSampleRate));
      }
      spec.path = std::string(before_rate);
      break;
    default:
      spec.path = std::string(rest);
      break;
  }
  // E.g. "file:" or "raw:@8000".
  if (spec.path.empty()) return Refuse(error, "source '" + std::string(name) + "' needs a file");
  // A log is watched through its path for replacement and deletion, which "-" cannot offer.
  if (spec.kind == SourceSpec::Kind::kLog && spec.path == "-") {
    return Refuse(error, "a log is followed in a file, not on standard input");
  }
  return spec;
}

OpenedSource OpenSource(const SourceSpec& spec, const OpenOptions& options) {
  OpenedSource opened;
  switch (spec.kind) {
    case SourceSpec::Kind::kUdp:
      opened.source = UdpSource::Open(spec.endpoint, spec.sample_rate, &opened.error);
      return opened;
    case SourceSpec::Kind::kLog:
      opened.source = LogSource::Open(spec.path, &opened.error, options.clock);
      return opened;
    case SourceSpec::Kind::kSoundCard:
      // Only the caller's function opens sound cards; without it the request fails.
      if (!options.sound_card) return Failed("a sound card cannot be listened to here");
      opened.source = options.sound_card(spec, &opened.error);
      return opened;
    default:
      return OpenFile(spec);
  }
}

}  // namespace zantik::live
