/*
 * One mutex for the whole process, built on first use, that guards FFTW plan creation and
 * destruction.
 */
#include "real_fft.h"

namespace zantik::cw {

std::mutex& FftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace zantik::cw
