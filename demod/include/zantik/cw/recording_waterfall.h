#pragma once
// A recording's waterfall from its first sample to its last, for the operator to find the
// beacon's trace in and point at it: the rows the Waterfall makes (0-3 kHz, one every 50 ms),
// all of them kept, each with the tone the demodulator followed then. About 4 kB a second of
// audio: an hour's recording holds 14 MB.

#include <cstdint>
#include <span>
#include <vector>

#include "zantik/cw/waterfall.h"

namespace zantik::cw {

class RecordingWaterfall {
 public:
  static constexpr int kColumns = Waterfall::kColumns;
  static constexpr double kColumnHz = Waterfall::kColumnHz;
  static constexpr double kSecondsPerRow = 1.0 / Waterfall::kRowsPerSecond;

  // Audio at the working rate (8 kHz), in blocks of any size; `tone_hz` is the tone followed
  // now, 0 when none is.
  void Process(std::span<const float> samples, double tone_hz);

  std::size_t rows() const { return tones_.size(); }
  // Row `index`, the oldest first.
  std::span<const std::uint8_t> Row(std::size_t index) const {
    return {levels_.data() + index * kColumns, static_cast<std::size_t>(kColumns)};
  }
  // The tone followed at that row, 0 when none was.
  float RowTone(std::size_t index) const { return tones_[index]; }
  double seconds() const { return static_cast<double>(rows()) * kSecondsPerRow; }

 private:
  Waterfall waterfall_;
  std::vector<std::uint8_t> levels_;  // rows() rows of kColumns
  std::vector<float> tones_;
};

}  // namespace zantik::cw
