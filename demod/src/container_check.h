#pragma once
// What a recording's container says of its own length, read apart from libsndfile: libsndfile
// reads a file cut short up to wherever its bytes end and says nothing of it, and of an MP3 it
// cannot open it only says that the file "does not exist". These look at the container's own
// marks (a WAV's data size, Ogg pages, MPEG audio frames) to tell the operator what happened.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "zantik/cw/audio_source.h"

namespace zantik::cw::internal {

// Fills `into` with the bytes from `offset` on; returns how many there were (fewer at the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::byte> into)>;

// The frames (samples per channel) a WAV's, RF64's or AIFF's header promises its sound holds.
// Nothing when the header does not say: samples that are not plain PCM, or a size left at 0 or
// near 2 GiB by a writer that could not go back to fill it in (a recorder writing into a pipe).
std::optional<std::int64_t> PromisedFrames(AudioContainer container, const ReadAt& read);

// Whether an Ogg or MP3 file of `size` bytes stops inside a page or frame, or (Ogg) after a page
// that does not end its stream. False for other containers, and when the file does not show it
// (an MP3 cut exactly between two frames looks whole).
bool StopsShort(AudioContainer container, const ReadAt& read, std::uint64_t size);

// Why an MP3 of `size` bytes cannot be decoded, in the operator's words ("it holds no MPEG audio
// frame: it is not an MP3 stream").
std::string Mp3Trouble(const ReadAt& read, std::uint64_t size);

}  // namespace zantik::cw::internal
