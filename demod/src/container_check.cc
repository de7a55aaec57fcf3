#include "container_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace zantik::cw::internal {
namespace {

// A 32-bit size from this much on was left by a writer that could not go back to fill it in:
// sox writes 0x7FFFF000 (WAV) or 0x7F000000 bytes' worth (AIFF), others 0xFFFFFFFF.
constexpr std::uint64_t kUnsaidSize = 0x7F000000;

// Reads the file through a window of 64 KiB: the walks below go forwards a few bytes at a time.
class Bytes {
 public:
  explicit Bytes(const ReadAt& read) : read_(read), window_(64 * 1024) {}

  // Up to n bytes (n no more than the window) at offset; fewer at the end of the file.
  std::span<const std::byte> At(std::uint64_t offset, std::size_t n) {
    if (offset < start_ || offset + n > start_ + have_) {
      start_ = offset;
      have_ = read_(offset, window_);
    }
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    if (from >= have_) return {};
    return std::span<const std::byte>(window_).subspan(from, std::min(n, have_ - from));
  }

 private:
  const ReadAt& read_;
  std::vector<std::byte> window_;
  std::uint64_t start_ = 0;
  std::size_t have_ = 0;
};

unsigned U8(std::span<const std::byte> b, std::size_t at) { return static_cast<unsigned>(b[at]); }

std::uint64_t LittleEndian(std::span<const std::byte> b, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | U8(b, at + static_cast<std::size_t>(i));
  return value;
}

std::uint64_t BigEndian(std::span<const std::byte> b, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | U8(b, at + static_cast<std::size_t>(i));
  return value;
}

bool Is(std::span<const std::byte> b, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// ---- WAV, RF64 and AIFF: the size of the sound in the header ----

// Chunks looked at before the sound's, at most: a header is a handful.
constexpr int kMostChunks = 1000;

std::optional<std::int64_t> RiffPromise(Bytes& bytes) {
  const std::span<const std::byte> head = bytes.At(0, 12);
  if (!Is(head, 8, "WAVE")) return std::nullopt;
  const bool rf64 = Is(head, 0, "RF64");
  std::uint64_t block_align = 0;
  bool plain = false;
  std::optional<std::uint64_t> ds64_size;
  std::uint64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks; ++chunk) {
    const std::span<const std::byte> h = bytes.At(at, 8);
    if (h.size() < 8) return std::nullopt;
    const std::uint64_t size = LittleEndian(h, 4, 4);
    if (Is(h, 0, "fmt ")) {
      const std::span<const std::byte> f = bytes.At(at + 8, 26);
      if (f.size() < 16) return std::nullopt;
      // PCM, IEEE float, A-law, mu-law, or the same behind WAVE_FORMAT_EXTENSIBLE's sub-format:
      // one block a frame. Compressed samples (ADPCM, GSM) pack many frames into a block.
      unsigned tag = static_cast<unsigned>(LittleEndian(f, 0, 2));
      if (tag == 0xFFFE && f.size() >= 26) tag = static_cast<unsigned>(LittleEndian(f, 24, 2));
      plain = tag == 1 || tag == 3 || tag == 6 || tag == 7;
      block_align = LittleEndian(f, 12, 2);
    } else if (Is(h, 0, "ds64")) {
      const std::span<const std::byte> d = bytes.At(at + 8, 16);
      if (d.size() == 16) ds64_size = LittleEndian(d, 8, 8);
    } else if (Is(h, 0, "data")) {
      if (!plain || block_align == 0) return std::nullopt;
      std::uint64_t data = size;
      if (rf64 && size == 0xFFFFFFFF) {
        // An RF64 says its size in its ds64 chunk; 0 or all ones there when it was not known.
        if (!ds64_size || *ds64_size == 0 || *ds64_size == ~std::uint64_t{0}) return std::nullopt;
        data = *ds64_size;
      } else if (data == 0 || data >= kUnsaidSize) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(data / block_align);
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<std::int64_t> AiffPromise(Bytes& bytes) {
  const std::span<const std::byte> head = bytes.At(0, 12);
  const bool aifc = Is(head, 8, "AIFC");
  if (!Is(head, 0, "FORM") || !(aifc || Is(head, 8, "AIFF"))) return std::nullopt;
  std::uint64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks; ++chunk) {
    const std::span<const std::byte> h = bytes.At(at, 8);
    if (h.size() < 8) return std::nullopt;
    const std::uint64_t size = BigEndian(h, 4, 4);
    if (Is(h, 0, "COMM")) {
      const std::span<const std::byte> c = bytes.At(at + 8, 22);
      if (c.size() < 8) return std::nullopt;
      // AIFC: plain samples only, in either byte order, whole or float.
      if (aifc &&
          !(c.size() >= 22 && (Is(c, 18, "NONE") || Is(c, 18, "sowt") || Is(c, 18, "twos") ||
                               Is(c, 18, "fl32") || Is(c, 18, "FL32") || Is(c, 18, "fl64")))) {
        return std::nullopt;
      }
      const std::uint64_t channels = BigEndian(c, 0, 2);
      const std::uint64_t frames = BigEndian(c, 2, 4);
      const std::uint64_t bits = BigEndian(c, 6, 2);
      const std::uint64_t bytes_per_frame = channels * ((bits + 7) / 8);
      if (frames == 0 || bytes_per_frame == 0 || frames * bytes_per_frame >= kUnsaidSize) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(frames);
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// ---- Ogg: pages ----

bool OggStopsShort(Bytes& bytes, std::uint64_t size) {
  std::uint64_t at = 0;
  bool ends_stream = false;
  while (at < size) {
    const std::span<const std::byte> h = bytes.At(at, 27);
    if (h.size() < 27) return true;  // in the middle of a page's header
    // Not a page where one should begin: something other than a cut, not for us to judge.
    if (!Is(h, 0, "OggS") || U8(h, 4) != 0) return false;
    const std::size_t segments = U8(h, 26);
    const std::span<const std::byte> lacing = bytes.At(at + 27, segments);
    if (lacing.size() < segments) return true;
    std::uint64_t body = 0;
    for (const std::byte b : lacing) body += static_cast<unsigned>(b);
    ends_stream = (U8(h, 5) & 0x04) != 0;
    at += 27 + segments + body;
  }
  // Past the end: the last page is cut; at it: whole when that page ends the stream.
  return at > size || !ends_stream;
}

// ---- MP3: MPEG audio frames ----

struct MpegFrame {
  unsigned version = 0;  // header bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  unsigned layer = 0;    // header bits: 3 layer I, 2 layer II, 1 layer III
  unsigned rate_index = 0;
  std::uint64_t length = 0;  // bytes; 0 for a free-format bit rate, which the header does not say

  bool SameStream(const MpegFrame& other) const {
    return version == other.version && layer == other.layer && rate_index == other.rate_index;
  }
};

// The frame whose four-byte header `b` is, if it is one.
std::optional<MpegFrame> ReadMpegHeader(std::span<const std::byte> b) {
  if (b.size() < 4 || U8(b, 0) != 0xFF || (U8(b, 1) & 0xE0) != 0xE0) return std::nullopt;
  MpegFrame frame;
  frame.version = (U8(b, 1) >> 3) & 3;
  frame.layer = (U8(b, 1) >> 1) & 3;
  const unsigned bitrate_index = U8(b, 2) >> 4;
  frame.rate_index = (U8(b, 2) >> 2) & 3;
  if (frame.version == 1 || frame.layer == 0 || bitrate_index == 15 || frame.rate_index == 3) {
    return std::nullopt;
  }
  if (bitrate_index == 0) return frame;  // free format
  // kbit/s by [MPEG-1?][layer I, II, III][index].
  static constexpr std::array<std::array<std::array<unsigned, 15>, 3>, 2> kBitRates = {{
      {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
      {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
  }};
  static constexpr std::array<unsigned, 3> kMpeg1Rates = {44100, 48000, 32000};
  const bool mpeg1 = frame.version == 3;
  const unsigned layer = 4 - frame.layer;  // 1, 2 or 3
  const std::uint64_t bitrate = 1000ull * kBitRates[mpeg1][layer - 1][bitrate_index];
  const std::uint64_t rate = kMpeg1Rates[frame.rate_index] >> (mpeg1                ? 0
                                                               : frame.version == 2 ? 1
                                                                                    : 2);
  const std::uint64_t padding = (U8(b, 2) >> 1) & 1;
  if (layer == 1) {
    frame.length = (12 * bitrate / rate + padding) * 4;
  } else {
    const std::uint64_t per_frame = layer == 3 && !mpeg1 ? 72 : 144;
    frame.length = per_frame * bitrate / rate + padding;
  }
  return frame;
}

// Where the audio starts: after any ID3v2 tags.
std::uint64_t AfterId3Tags(Bytes& bytes, std::uint64_t size) {
  std::uint64_t at = 0;
  for (;;) {
    const std::span<const std::byte> h = bytes.At(at, 10);
    if (h.size() < 10 || !Is(h, 0, "ID3")) return at;
    const std::uint64_t length = (std::uint64_t{U8(h, 6) & 0x7Fu} << 21) |
                                 (std::uint64_t{U8(h, 7) & 0x7Fu} << 14) |
                                 (std::uint64_t{U8(h, 8) & 0x7Fu} << 7) | (U8(h, 9) & 0x7Fu);
    const bool footer = (U8(h, 5) & 0x10) != 0;
    at += 10 + length + (footer ? 10 : 0);
    if (at >= size) return size;
  }
}

// Tags that may follow the last frame: ID3v1, APE, Lyrics3, or an ID3v2 at the end.
bool IsTagAt(Bytes& bytes, std::uint64_t at) {
  const std::span<const std::byte> b = bytes.At(at, 11);
  return Is(b, 0, "TAG") || Is(b, 0, "APETAGEX") || Is(b, 0, "LYRICSBEGIN") || Is(b, 0, "ID3");
}

// Beyond this many bytes of something else, a file holds no MPEG audio for our purpose.
constexpr std::uint64_t kLongestSearch = 1 << 20;

struct FoundFrame {
  std::uint64_t at = 0;
  MpegFrame frame;
};

// The first frame from `from` on (within kLongestSearch bytes) that another of the same stream
// follows, or the end of the file or a tag; like `like` when given. *free_format is set when
// headers were found whose frames say no length.
std::optional<FoundFrame> FindFrame(Bytes& bytes, std::uint64_t from, std::uint64_t size,
                                    const MpegFrame* like, bool* free_format = nullptr) {
  const std::uint64_t last = std::min(size, from + kLongestSearch);
  for (std::uint64_t at = from; at < last; ++at) {
    const std::span<const std::byte> b = bytes.At(at, 4);
    if (b.empty() || U8(b, 0) != 0xFF) continue;
    const std::optional<MpegFrame> frame = ReadMpegHeader(b);
    if (!frame || (like != nullptr && !frame->SameStream(*like))) continue;
    if (frame->length == 0) {
      if (free_format != nullptr) *free_format = true;
      continue;
    }
    const std::uint64_t next = at + frame->length;
    if (next >= size || IsTagAt(bytes, next)) return FoundFrame{at, *frame};
    const std::optional<MpegFrame> follower = ReadMpegHeader(bytes.At(next, 4));
    if (follower && follower->SameStream(*frame)) return FoundFrame{at, *frame};
  }
  return std::nullopt;
}

bool Mp3StopsShort(Bytes& bytes, std::uint64_t size) {
  const std::optional<FoundFrame> first =
      FindFrame(bytes, AfterId3Tags(bytes, size), size, nullptr);
  if (!first) return false;
  std::uint64_t at = first->at;
  while (at < size) {
    const std::span<const std::byte> b = bytes.At(at, 4);
    if (b.empty()) return false;  // the file got shorter while it was looked at
    if (b.size() < 4) {
      // The first bytes of a header and no more.
      return U8(b, 0) == 0xFF && (b.size() < 2 || (U8(b, 1) & 0xE0) == 0xE0);
    }
    const std::optional<MpegFrame> frame = ReadMpegHeader(b);
    if (frame && frame->length > 0 && frame->SameStream(first->frame)) {
      if (at + frame->length > size) return true;
      at += frame->length;
      continue;
    }
    if (IsTagAt(bytes, at)) return false;  // the audio ended before the tags
    // Something else between frames: the decoder looks for the next frame, and so do we.
    const std::optional<FoundFrame> next = FindFrame(bytes, at + 1, size, &first->frame);
    if (!next) return false;
    at = next->at;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> PromisedFrames(AudioContainer container, const ReadAt& read) {
  Bytes bytes(read);
  switch (container) {
    case AudioContainer::kWav:
    case AudioContainer::kRf64:
      return RiffPromise(bytes);
    case AudioContainer::kAiff:
      return AiffPromise(bytes);
    default:
      return std::nullopt;
  }
}

bool StopsShort(AudioContainer container, const ReadAt& read, std::uint64_t size) {
  Bytes bytes(read);
  switch (container) {
    case AudioContainer::kOgg:
      return OggStopsShort(bytes, size);
    case AudioContainer::kMp3:
      return Mp3StopsShort(bytes, size);
    default:
      return false;
  }
}

std::string Mp3Trouble(const ReadAt& read, std::uint64_t size) {
  Bytes bytes(read);
  const std::uint64_t audio = AfterId3Tags(bytes, size);
  if (audio >= size) return "it holds an ID3 tag and no MPEG audio";
  bool free_format = false;
  const std::optional<FoundFrame> first = FindFrame(bytes, audio, size, nullptr, &free_format);
  if (!first) {
    if (free_format) return "its MPEG audio has a free-format bit rate, which is not supported";
    return "it holds no MPEG audio frame: it is not an MP3 stream";
  }
  if (first->at + first->frame.length > size) return "its first MPEG audio frame is cut short";
  return "its MPEG audio cannot be decoded";
}

}  // namespace zantik::cw::internal
