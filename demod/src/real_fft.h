#pragma once
// One real-to-complex FFT of a fixed size with its buffers (FFTW's own, aligned): fill input(),
// Execute(), read Power(k). FFTW's planner is not thread-safe (executing a plan is), and several
// demodulators may start at once: plans are made and destroyed under one lock.

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace zantik::cw {

std::mutex& FftwPlannerMutex();

class RealFft {
 public:
  explicit RealFft(int size) : size_(size) {
    std::lock_guard lock(FftwPlannerMutex());
    in_ = fftwf_alloc_real(static_cast<std::size_t>(size));
    out_ = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
    std::fill(in_, in_ + size, 0.0f);
    plan_ = fftwf_plan_dft_r2c_1d(size, in_, out_, FFTW_ESTIMATE);
  }
  ~RealFft() {
    std::lock_guard lock(FftwPlannerMutex());
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const { return size_; }
  float* input() { return in_; }
  void Execute() { fftwf_execute(plan_); }
  // |X[k]|^2 of the last Execute(), for 0 <= k <= size / 2.
  float Power(int k) const { return out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]; }

 private:
  int size_;
  float* in_ = nullptr;
  fftwf_complex* out_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

}  // namespace zantik::cw
