/*
 * Reads the wall clock as UTC seconds, and offers one shared system clock for callers given none.
 */
#include "zantik/live/clock.h"

#include <chrono>

namespace zantik::live {

// Fractional seconds since the Unix epoch; system_clock is wall time, so it can jump when the
// system time is set.
double SystemClock::Now() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const Clock& SystemTime() {
  // Built once, on the first call, and kept to program exit, so the returned reference never
  // dangles.
  static const SystemClock clock;
  return clock;
}

}  // namespace zantik::live
