#pragma once
// The time of day as the station sees it: the computer's clock, or one a test moves by hand.
// Everything that dates what is heard, or waits for a stream to go quiet, asks it.

namespace zantik::live {

class Clock {
 public:
  virtual ~Clock() = default;
  // UTC, in seconds since 1970-01-01.
  virtual double Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  double Now() const override;
};

// The computer's clock, for whoever has no other.
const Clock& SystemTime();

}  // namespace zantik::live
