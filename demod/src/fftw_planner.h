#pragma once
// FFTW's planner is not thread-safe; executing a plan is. Several demodulators may start at once,
// so every plan is made and destroyed under this one lock.

#include <mutex>

namespace zantik::cw {

std::mutex& FftwPlannerMutex();

}  // namespace zantik::cw
