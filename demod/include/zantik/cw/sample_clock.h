#pragma once
// When a sample of a live stream was heard. The demodulator counts seconds from the first
// sample; a live stream is not a recording, though: the SDR program may be stopped for ten
// minutes and started again, datagrams may be lost, and a sound card's clock runs a little fast
// or slow. The clock notes, as blocks arrive, which UTC time each stretch of samples came in at,
// and turns the demodulator's seconds into UTC with the stretch they belong to.

#include <cstdint>
#include <deque>

namespace zantik::cw {

class SampleClock {
 public:
  explicit SampleClock(double sample_rate) : rate_(sample_rate) {}

  // `count` samples arrived, the last of them at `utc` (seconds since 1970-01-01).
  void Arrived(std::uint64_t count, double utc);
  // The UTC time of the moment `seconds` after the first sample; nothing arrived yet: 0.
  double ToUtc(double seconds) const;

  std::uint64_t samples() const { return total_; }

 private:
  // Samples [first, end) came in at `offset` + sample / rate.
  struct Stretch {
    std::uint64_t first;
    std::uint64_t end;
    double offset;
  };
  // An arrival this much later than its stretch's time starts a new stretch: a pause in the
  // stream, or its clock drifting. Less is the jitter of delivery. The stretch's time is that
  // of its first block.
  static constexpr double kJumpSeconds = 0.25;
  // Arriving earlier than the stretch says by more than kJumpSeconds starts a new one only when
  // it came about no faster than this (a sound card's clock is out by far less than 1%);
  // faster, the audio is a recording sent faster than real time.
  static constexpr double kMaxDrift = 0.01;
  // How far back lines can still ask: a frame line is delivered within a minute of its start.
  static constexpr double kKeepSeconds = 1800;

  double rate_;
  std::uint64_t total_ = 0;
  std::deque<Stretch> stretches_;
};

}  // namespace zantik::cw
