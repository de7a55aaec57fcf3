/*
 * Turns text of the form "kind:target[@rate]" into a SourceDescription, writes one back as text,
 * and opens the source it names. One table of kinds and their names serves both the parser and
 * Description. OpenSource sends udp, log and soundcard to their own openers and every other kind
 * to OpenFile. OpenFile opens the path, or standard input for "-", and then builds a raw PCM,
 * recording or text source, or, for a plain file, decides by its first bytes. Parse failures come
 * back as an empty optional with the message in *error when one is given; open failures come back
 * as an OpenedSource holding only an error.
 */
#include "zantik/live/source_description.h"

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

// One row of the two-way table between a kind and the word that names it in a description's text.
struct KindName {
  SourceDescription::Kind kind;
  std::string_view name;
};
// NameOf reads this table from kind to name and ParseSourceDescription from name to kind. The list
// of names in the unknown-kind message is written out by hand, so a kind added here must be added
// there too, and the array size raised.
constexpr std::array<KindName, 7> kKindNames = {{
    {SourceDescription::Kind::kUdp, "udp"},
    {SourceDescription::Kind::kRawPcm, "raw"},
    {SourceDescription::Kind::kRecording, "recording"},
    {SourceDescription::Kind::kText, "text"},
    {SourceDescription::Kind::kFile, "file"},
    {SourceDescription::Kind::kLog, "log"},
    {SourceDescription::Kind::kSoundCard, "soundcard"},
}};

// A linear search over the table; a kind missing from it gives an empty name, and Description then
// begins with a bare ':'.
std::string_view NameOf(SourceDescription::Kind kind) {
  for (const KindName& known : kKindNames) {
    if (known.kind == kind) return known.name;
  }
  return {};
}

// The result is empty either way, so callers test the optional rather than the string.
std::optional<SourceDescription> Refuse(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return std::nullopt;
}

// An OpenedSource with no source, only the message.
OpenedSource Failed(std::string error) {
  OpenedSource opened;
  opened.error = std::move(error);
  return opened;
}

// Whether a regular file starts with the signature of an audio container.
bool StartsLikeAudio(int fd) {
  std::array<std::byte, 12> start{};
  // pread reads at offset 0 without moving the descriptor's position, so a later reader still
  // starts at the first byte. On a pipe it fails, n is negative, and the answer is false.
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
    // The recording opens the file again by its name, so this descriptor is done with; standard
    // input is never closed here.
    if (!is_stdin) ::close(fd);
    recording = std::make_unique<RecordingSource>(path);
  } else {
    // A pipe cannot be read twice, so StreamHead takes the start of the stream from fd itself and
    // the recording goes on from what it took.
    const cw::StreamHead head(fd);
    recording = std::make_unique<RecordingSource>(head, path);
    if (!is_stdin) recording->CloseWithSource(fd);
  }
  if (!recording->ok()) return Failed(recording->error());
  opened.source = std::move(recording);
  return opened;
}

// A file or standard input: raw PCM, a recording, a text, or whichever its content says.
OpenedSource OpenFile(const SourceDescription& description) {
  const std::string& path = description.path;
  // "-" names standard input, which every close in this function leaves open.
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(path + ": " + std::strerror(errno));
  // Used only while fd still belongs to this function: it closes fd, never standard input, and
  // reports the error's text after the path, e.g. "in.wav: Is a directory".
  const auto fail = [&](int error) {
    if (!is_stdin) ::close(fd);
    return Failed(path + ": " + std::strerror(error));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  // A directory opens read-only but cannot be read as audio or text, so it is refused with EISDIR.
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);
  const bool regular = S_ISREG(info.st_mode);

  OpenedSource opened;
  opened.regular_file = regular;
  // Raw, recording and text have a fixed way to be read. Every other kind reaching OpenFile, such
  // as file, falls to default and is judged by its content.
  switch (description.kind) {
    case SourceDescription::Kind::kRawPcm:
      opened.source = std::make_unique<PcmSource>(fd, description.sample_rate, path);
      break;
    case SourceDescription::Kind::kRecording:
      return OpenRecording(path, fd, is_stdin, regular);
    case SourceDescription::Kind::kText:
      opened.source = std::make_unique<TextSource>(fd, path);
      break;
    default: {
      // A regular file whose first bytes look like a container goes by name, so libsndfile can
      // read its header itself.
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
      // Neither audio nor readable: the head's error number becomes the failure, and fd is closed.
      if (head.error() != 0) return fail(head.error());
      // The bytes read while deciding go to the text source, which passes them to the receiver
      // before reading on from fd, so none are lost.
      opened.source = std::make_unique<TextSource>(fd, path, head.taken());
      break;
    }
  }
  // From here the source closes fd when it is destroyed; standard input stays open.
  if (!is_stdin) opened.source->CloseWithSource(fd);
  return opened;
}

}  // namespace

SourceDescription SourceDescription::Udp(const Endpoint& where, int sample_rate) {
  SourceDescription description;
  description.kind = Kind::kUdp;
  description.endpoint = where;
  description.sample_rate = sample_rate;
  return description;
}

namespace {

// A description that names no more than its kind and a file (or device).
SourceDescription OfPath(SourceDescription::Kind kind, std::string path) {
  SourceDescription description;
  description.kind = kind;
  description.path = std::move(path);
  return description;
}

}  // namespace

SourceDescription SourceDescription::RawPcm(std::string path, int sample_rate) {
  SourceDescription description;
  description.kind = Kind::kRawPcm;
  description.path = std::move(path);
  description.sample_rate = sample_rate;
  return description;
}

SourceDescription SourceDescription::Recording(std::string path) {
  return OfPath(Kind::kRecording, std::move(path));
}

SourceDescription SourceDescription::Text(std::string path) {
  return OfPath(Kind::kText, std::move(path));
}

SourceDescription SourceDescription::File(std::string path) {
  return OfPath(Kind::kFile, std::move(path));
}

SourceDescription SourceDescription::Log(std::string path) {
  return OfPath(Kind::kLog, std::move(path));
}

SourceDescription SourceDescription::SoundCard(std::string id) {
  return OfPath(Kind::kSoundCard, std::move(id));
}

// The kind's name, ':' and the target, with '@rate' only for udp and raw, the two kinds whose rate
// the parser reads. Raw on "in.pcm" at 8000 gives "raw:in.pcm@8000".
std::string SourceDescription::Description() const {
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
  // from_chars takes no leading '+' or spaces and reports a value too large for int as an error.
  // So "", " 8000" and "+8000" are refused, and "8000hz" too, because end stops at 'h'.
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

std::optional<SourceDescription> ParseSourceDescription(std::string_view text, std::string* error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return Refuse(error, "'" + std::string(text) + "' names no kind of source, as udp:" +
                             std::to_string(kDefaultUdpPort) + " or file:pass.wav do");
  }
  const std::string_view name = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  const KindName* known = nullptr;
  for (const KindName& kind : kKindNames) {
    // Names in the table are distinct, so at most one row matches.
    if (kind.name == name) known = &kind;
  }
  if (known == nullptr) {
    return Refuse(error, "unknown kind of source '" + std::string(name) +
                             "': use udp, raw, recording, text, file, log or soundcard");
  }
  SourceDescription description;
  description.kind = known->kind;
  // The rate, when it goes with the kind, follows the last '@': a file's name may hold one too.
  const std::size_t at = rest.rfind('@');
  const std::string_view before_rate = at == std::string_view::npos ? rest : rest.substr(0, at);
  if (at != std::string_view::npos && (description.kind == SourceDescription::Kind::kUdp ||
                                       description.kind == SourceDescription::Kind::kRawPcm)) {
    const std::optional<int> rate = ParseSampleRate(rest.substr(at + 1), error);
    // ParseSampleRate has already written its message into *error.
    if (!rate) return std::nullopt;
    description.sample_rate = *rate;
  }
  switch (description.kind) {
    case SourceDescription::Kind::kUdp: {
      const std::optional<Endpoint> where = ParseEndpoint(before_rate);
      if (!where) {
        return Refuse(error, "'" + std::string(before_rate) + "' is not [ADDR:]PORT, e.g. " +
                                 std::to_string(kDefaultUdpPort));
      }
      description.endpoint = *where;
      // Udp returns before the empty-path check, which does not apply to an endpoint.
      return description;
    }
    case SourceDescription::Kind::kSoundCard:
      // A sound card keeps the whole rest as its id, an '@' included, and may be empty, because it
      // returns before the file checks.
      description.path = std::string(rest);
      return description;
    case SourceDescription::Kind::kRawPcm:
      // Raw samples carry no rate of their own, so "raw:in.pcm" is refused.
      if (at == std::string_view::npos) {
        return Refuse(error, "raw PCM needs its sample rate, as in raw:FILE@" +
                                 std::to_string(kDefaultSampleRate));
      }
      description.path = std::string(before_rate);
      break;
    default:
      description.path = std::string(rest);
      break;
  }
  // Reached by, e.g., "text:" or "raw:@8000".
  if (description.path.empty())
    return Refuse(error, "source '" + std::string(name) + "' needs a file");
  // A followed log is looked up again by its path to notice it replaced or deleted, which standard
  // input cannot give.
  if (description.kind == SourceDescription::Kind::kLog && description.path == "-") {
    return Refuse(error, "a log is followed in a file, not on standard input");
  }
  return description;
}

// The error text for udp, log and soundcard comes from their openers, written straight into the
// OpenedSource being returned.
OpenedSource OpenSource(const SourceDescription& description, const OpenOptions& options) {
  OpenedSource opened;
  switch (description.kind) {
    case SourceDescription::Kind::kUdp:
      opened.source = UdpSource::Open(description.endpoint, description.sample_rate, &opened.error);
      return opened;
    case SourceDescription::Kind::kLog:
      // LogSource::Open uses the system's time when no clock is given.
      opened.source = LogSource::Open(description.path, &opened.error, options.clock);
      return opened;
    case SourceDescription::Kind::kSoundCard:
      // Sound cards open only through the caller's function; without one this kind fails instead
      // of opening anything.
      if (!options.sound_card) return Failed("a sound card cannot be listened to here");
      opened.source = options.sound_card(description, &opened.error);
      return opened;
    default:
      return OpenFile(description);
  }
}

}  // namespace zantik::live
