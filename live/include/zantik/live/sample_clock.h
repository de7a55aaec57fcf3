#pragma once
// When a sample of a live stream was heard. The demodulator counts seconds from the first
// sample; a live stream is not a recording, though: the SDR program may be stopped for ten
// minutes and started again, datagrams may be lost, a sound card's clock runs a little fast or
// slow, and a burst may bring minutes of audio in a few seconds (a replay, a flood). The clock
// notes, as blocks arrive, which UTC time each stretch of samples came in at, and turns the
// demodulator's seconds into UTC with the stretch they belong to. A sample is never dated after
// it arrived, nor before the stream began.

#include <cstdint>
#include <deque>

namespace zantik::live {

class SampleClock {
 public:
  explicit SampleClock(double sample_rate) : rate_(sample_rate) {}

  // `count` samples arrived, the last of them at `utc` (seconds since 1970-01-01).
  void Arrived(std::uint64_t count, double utc);
  // The UTC time of the moment `seconds` after the first sample; nothing arrived yet: 0.
  double ToUtc(double seconds) const;

  std::uint64_t samples() const { return total_; }

 private:
  // Samples [first, end) came in at `offset` + sample / rate, and had all come by `arrived`.
  struct Stretch {
    std::uint64_t first;
    std::uint64_t end;
    double offset;
    double arrived;
  };
  // An arrival this much later or earlier than its stretch's time starts a new stretch: a
  // pause in the stream, its clock drifting, or audio coming faster than real time. Less is
  // the jitter of delivery. The stretch's time is that of its first block.
  static constexpr double kJumpSeconds = 0.25;
  // How far back lines can still ask: a frame line is delivered within a minute of its start.
  static constexpr double kKeepSeconds = 1800;

  double rate_;
  std::uint64_t total_ = 0;
  double began_ = 0;  // when the first sample was heard
  std::deque<Stretch> stretches_;
};

}  // namespace zantik::live
