/*
 * Resamples mono float samples from the input rate to kWorkingRate with soxr at low quality; when
 * the input is already at the working rate no resampler is made and blocks pass through untouched.
 * Process and Finish return views into out_, which the next call overwrites. Finish drains what
 * soxr still holds and belongs after the last Process.
 */
#include "zantik/cw/decimator.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace zantik::cw {

Decimator::Decimator(double input_rate) : input_rate_(input_rate) {
  // Rates within a millionth of a hertz count as equal: soxr_ stays null, and Process and Finish
  // test for that.
  if (std::abs(input_rate - kWorkingRate) < 1e-6) return;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
  soxr_ = soxr_create(input_rate, kWorkingRate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr) {
    throw std::invalid_argument("cannot resample from " + std::to_string(input_rate) +
                                " Hz: " + error);
  }
}

Decimator::~Decimator() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

std::span<const float> Decimator::Process(std::span<const float> block) {
  if (soxr_ == nullptr) return block;
  // Room for the block's share at the new rate plus 64 spare.
  out_.resize(
      static_cast<std::size_t>(static_cast<double>(block.size()) * kWorkingRate / input_rate_) +
      64);
  std::size_t done_in = 0;
  std::size_t done_out = 0;
  soxr_process(soxr_, block.data(), block.size(), &done_in, out_.data(), out_.size(), &done_out);
  return {out_.data(), done_out};
}

std::span<const float> Decimator::Finish() {
  if (soxr_ == nullptr) return {};
  out_.resize(4096);
  std::size_t done_out = 0;
  // A null input of length 0 tells soxr the input has ended, so it flushes what it held back, at
  // most 4096 samples in this one call.
  soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), out_.size(), &done_out);
  return {out_.data(), done_out};
}

}  // namespace zantik::cw
