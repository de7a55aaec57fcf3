/*
 * Removes impulse noise from a sample stream by zeroing whole blocks whose energy stands far above
 * that of the blocks around them. Samples go into a ring of blocks, with non-finite values stored
 * as zero. Each full block's mean-square energy is kept alongside it. A block is judged only once
 * kReach later blocks are in, so every decision sees both sides. Finish scores the partial last
 * block and judges the rest. Each call's output span is overwritten by the next call.
 */
#include "zantik/cw/impulse_blanker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zantik::cw {

ImpulseBlanker::ImpulseBlanker() : samples_(kRing * kBlock, 0.0f), energy_(kRing, 0.0f) {}

std::span<const float> ImpulseBlanker::Process(std::span<const float> block) {
  out_.clear();
  for (const float x : block) {
    const std::size_t slot = static_cast<std::size_t>(blocks_) % kRing;
    samples_[slot * kBlock + static_cast<std::size_t>(filling_)] = std::isfinite(x) ? x : 0.0f;
    if (++filling_ < kBlock) continue;
    double sum = 0;
    for (int i = 0; i < kBlock; ++i) {
      const float y = samples_[slot * kBlock + static_cast<std::size_t>(i)];
      sum += static_cast<double>(y) * y;
    }
    // Mean square per block, so a partial block scored in Finish compares fairly with full ones.
    energy_[slot] = static_cast<float>(sum / kBlock);
    filling_ = 0;
    ++blocks_;
    while (decided_ + kReach < blocks_) Decide(decided_++);
  }
  return out_;
}

std::span<const float> ImpulseBlanker::Finish() {
  out_.clear();
  if (filling_ > 0) {
    const std::size_t slot = static_cast<std::size_t>(blocks_) % kRing;
    double sum = 0;
    for (int i = 0; i < filling_; ++i) {
      const float y = samples_[slot * kBlock + static_cast<std::size_t>(i)];
      sum += static_cast<double>(y) * y;
    }
    energy_[slot] = static_cast<float>(sum / filling_);
    // Lets Decide emit only the samples the short last block holds.
    last_block_ = blocks_;
    last_size_ = filling_;
    filling_ = 0;
    ++blocks_;
  }
  while (decided_ < blocks_) Decide(decided_++);
  return out_;
}

float ImpulseBlanker::Reference(std::int64_t from, std::int64_t to) const {
  const auto n = static_cast<std::size_t>(to - from + 1);
  // Upper median for even counts: with four blocks, nth_element puts the third smallest at index
  // 2.
  for (std::size_t i = 0; i < n; ++i) scratch_[i] = Energy(from + static_cast<std::int64_t>(i));
  const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(scratch_.begin(), middle, scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  return *middle;
}

void ImpulseBlanker::Decide(std::int64_t block) {
  // The middle of the blocks before and of those after, whichever is higher: a tone that
  // starts or stops here stands as high as the side it keys on. Most blocks stand below what
  // would be cut against even the quietest block around them: no middle is needed for those.
  const std::int64_t first = std::max<std::int64_t>(0, block - kReach);
  const std::int64_t last = std::min(blocks_ - 1, block + kReach);
  const float energy = Energy(block);
  // Past the last block there is no neighbour, so zero keeps next_impulse false.
  const float next = block + 1 < blocks_ ? Energy(block + 1) : 0.0f;
  float quietest = std::numeric_limits<float>::max();
  for (std::int64_t b = first; b <= last; ++b) {
    if (b != block) quietest = std::min(quietest, Energy(b));
  }
  bool cut = false;
  // Cheap screen against the quietest neighbour; medians are computed only for blocks that pass
  // it.
  if (last > first && (energy > kEdgeRise * quietest || next > kRise * quietest)) {
    // With no blocks after, -1 makes the test below pass for any non-negative energy, so the
    // median before is used.
    float reference = -1;
    if (last > block) reference = Reference(block + 1, last);
    if (block > first && (energy > kEdgeRise * reference || next > kRise * reference)) {
      reference = std::max(reference, Reference(first, block - 1));
    }
    const bool next_impulse = next > kRise * reference;
    cut = energy > kRise * reference ||
          (energy > kEdgeRise * reference && (blanking_ || next_impulse));
  }
  // Counts each run of cut blocks once, at its first block.
  if (cut && !blanking_) ++impulses_;
  blanking_ = cut;
  const int size = block == last_block_ ? last_size_ : kBlock;
  const float* from = samples_.data() + static_cast<std::size_t>(block) % kRing * kBlock;
  if (cut) {
    out_.insert(out_.end(), static_cast<std::size_t>(size), 0.0f);
    blanked_samples_ += static_cast<std::uint64_t>(size);
  } else {
    out_.insert(out_.end(), from, from + size);
  }
}

}  // namespace zantik::cw
