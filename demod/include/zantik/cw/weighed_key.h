#pragma once
// The weighed key of a frame, which the keying reader's stages share (keying_reader.h): the
// soft key weighed as evidence for key-down, a sample at a time from a little before the
// header, with running sums of it and of the credit a perfect fit would earn, and per block of
// samples the levels the keying shows around it and whether the tone was gone there. The digit
// search fits digits to it; the weighing of the frame looks for dropouts in it.

#include <cstdint>
#include <string>
#include <vector>

#include "zantik/cw/keying_tape.h"

namespace zantik::cw {

class WeighedKey {
 public:
  struct Params {
    // Two means split pure noise into halves this many deviations apart.
    double noise_contrast = 1.6;
    // Within a frame a mark comes within this many units of any moment. Where the nearest units
    // show no more contrast than this many times what two means find in noise alone, for this
    // many units on end, the tone is gone.
    double mark_within_units = 5;
    double tone_gone = 1.25;
    double gone_units = 4;
  };
  // Samples the levels are measured for at a time.
  static constexpr std::int64_t kLevelBlock = 16;

  // Weighs `tape`, which must outlive it. Without params, on the tuned ones.
  explicit WeighedKey(const KeyingTape& tape);
  WeighedKey(const KeyingTape& tape, Params params);

  // A frame's weighing starts at sample `origin`, on the header's key-down contrast over its
  // noise, at its speed and timing.
  void Start(std::int64_t origin, double contrast, double noise, double unit,
             const KeyingTiming& timing);
  // Weighs every sample up to `to` (as far as the tape goes).
  void Extend(std::int64_t to);

  // The evidence for key-down over [from, to), weighed by how far the keying stands out of the
  // noise there, and the most a perfect fit could gain over it.
  double Weighed(double from, double to) const { return WeighedAt(to) - WeighedAt(from); }
  double Credit(double from, double to) const { return CreditAt(to) - CreditAt(from); }
  double WeighedAt(double position) const;
  double CreditAt(double position) const;
  // Changes whenever the weighing goes on: what was kept of it before may have changed.
  std::uint64_t generation() const { return generation_; }

  // The start of the first stretch in [from, to) where the tone was gone for gone_units, or `to`.
  double ToneGoneFrom(double from, double to, double u) const;
  // The tone was gone at this sample (no mark within reach).
  bool GoneAt(double at) const {
    const auto b =
        static_cast<std::size_t>(std::max(0.0, (at - static_cast<double>(origin_)) / kLevelBlock));
    return b < block_gone_.size() && block_gone_[b];
  }
  // Units within which a mark comes at any moment of a frame at this timing.
  double MarkWithinUnits(const KeyingTiming& t) const;
  // How many samples either side the keying's levels are measured over: enough to hold marks
  // as well as key-up at any speed, short against a tumbling satellite's fades.
  static std::int64_t LevelReach(double unit, const KeyingTiming& timing);

  const Params& params() const { return params_; }
  void Reset();
  std::string Describe() const;
  std::size_t footprint_bytes() const;

 private:
  void EstimateBlock(std::size_t block);
  // A running sum (weighed_, credit_) read between its samples, held at its ends.
  double Interpolated(const std::vector<double>& sums, double position) const;

  const KeyingTape& tape_;
  Params params_;
  // The frame's reference: its header's contrast and noise, speed and timing.
  double contrast_ = 1;
  double noise_ = 0.1;
  double unit_ = 0;
  KeyingTiming timing_;
  std::uint64_t generation_ = 0;
  std::int64_t origin_ = 0;
  std::vector<double> weighed_;
  std::vector<double> credit_;
  std::vector<float> block_mid_;
  std::vector<float> block_contrast_;
  std::vector<float> block_sigma_;
  std::vector<bool> block_gone_;  // no mark within a few units: the tone was gone
};

}  // namespace zantik::cw
