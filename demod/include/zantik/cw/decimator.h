#pragma once
// First stage after the source: brings any input rate (8-192 kHz) down to the 8 kHz the rest
// of the chain works at. A CW tone lives below 2.5 kHz, so everything above 4 kHz is only cost.
// libsoxr does the resampling: its low-quality setting is far better than the ear needs here
// and costs little even from 192 kHz.

#include <span>
#include <vector>

struct soxr;

namespace zantik::cw {

inline constexpr double kWorkingRate = 8000;

class Decimator {
 public:
  explicit Decimator(double input_rate);
  ~Decimator();
  Decimator(const Decimator&) = delete;
  Decimator& operator=(const Decimator&) = delete;

  // The 8 kHz samples made from `block`; valid until the next call.
  std::span<const float> Process(std::span<const float> block);
  // What the resampler still holds, at the end of the recording.
  std::span<const float> Finish();

  double input_rate() const { return input_rate_; }
  std::size_t footprint_bytes() const { return out_.capacity() * sizeof(float); }

 private:
  double input_rate_;
  soxr* soxr_ = nullptr;  // null when the input already is at 8 kHz
  std::vector<float> out_;
};

}  // namespace zantik::cw
