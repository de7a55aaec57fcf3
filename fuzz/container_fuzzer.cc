// Looks at any bytes as a recording's container would be looked at once libsndfile has read it:
// the walks over WAV, RF64 and AIFF headers, Ogg pages and MPEG audio frames must stay inside the
// bytes and come to an end, whatever the sizes and offsets those bytes claim.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "container_check.h"

namespace {

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "container_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zantik::cw::AudioContainer;
  const zantik::cw::internal::ReadAt read = [data, size](std::uint64_t offset,
                                                         std::span<std::byte> into) {
    if (offset >= size) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(into.size(), size - offset);
    std::memcpy(into.data(), data + offset, n);
    return n;
  };
  for (const AudioContainer container :
       {AudioContainer::kWav, AudioContainer::kRf64, AudioContainer::kAiff, AudioContainer::kOgg,
        AudioContainer::kMp3, AudioContainer::kFlac}) {
    const std::optional<std::int64_t> promised =
        zantik::cw::internal::PromisedFrames(container, read);
    Expect(!promised || *promised >= 0, "a promise of fewer than no frames");
    zantik::cw::internal::StopsShort(container, read, size);
  }
  Expect(!zantik::cw::internal::Mp3Trouble(read, size).empty(), "an MP3's trouble without words");
  return 0;
}
