#pragma once
// A receiver's noise blanker for the working-rate audio, before the tone is measured: short
// impulses (ignition, switching clicks, the sharp onset of static) are cut out of the samples,
// the keying is left as it is.
//
// The audio is looked at in blocks of a millisecond. A block is an impulse when its energy
// stands far above the middle of the blocks both before and after it (the median over 16 ms
// either side): a click is over within a few blocks, whereas a tone that starts, however
// abruptly, goes on after it, and one that stops was there before. Blocks of an impulse are
// set to zero, and so are the neighbours of one that stand clearly above their surroundings
// (its edges). Longer bursts (lightning crashes) go on for tens of milliseconds, so they pass
// through here; the tone tracker recognises them in its waterfall instead.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zantik::cw {

class ImpulseBlanker {
 public:
  static constexpr int kBlock = 8;   // samples: 1 ms at 8 kHz
  static constexpr int kReach = 16;  // blocks either side a block is measured against
  // A block this far above (energy) the middle of its surroundings is an impulse; its
  // neighbours are cut too when they stand kEdgeRise above.
  static constexpr float kRise = 12;
  static constexpr float kEdgeRise = 4;

  ImpulseBlanker();

  // The samples of `block`, and those before it held back, blanked: the same stream, kReach
  // blocks behind. Valid until the next call.
  std::span<const float> Process(std::span<const float> block);
  // The samples still held back, at the end of the stream.
  std::span<const float> Finish();

  // Impulses cut so far (a run of blanked blocks counts once) and the samples cut.
  std::uint64_t impulses() const { return impulses_; }
  std::uint64_t blanked_samples() const { return blanked_samples_; }
  std::size_t footprint_bytes() const {
    return (samples_.capacity() + energy_.capacity() + out_.capacity()) * sizeof(float);
  }

 private:
  static constexpr std::size_t kRing = 2 * kReach + 4;  // blocks held
  void Decide(std::int64_t block);
  float Energy(std::int64_t block) const {
    return energy_[static_cast<std::size_t>(block) % kRing];
  }
  float Reference(std::int64_t from, std::int64_t to) const;  // median energy of [from, to]

  std::vector<float> samples_;    // kRing blocks, circular
  std::vector<float> energy_;     // mean square of each block, circular
  int filling_ = 0;               // samples of the block being filled
  std::int64_t blocks_ = 0;       // blocks complete
  std::int64_t decided_ = 0;      // blocks handed on
  std::int64_t last_block_ = -1;  // at the end: the last block, perhaps a partial one
  int last_size_ = kBlock;
  bool blanking_ = false;  // the block before was cut
  std::uint64_t impulses_ = 0;
  std::uint64_t blanked_samples_ = 0;
  std::vector<float> out_;
  mutable std::array<float, kReach> scratch_{};
};

}  // namespace zantik::cw
