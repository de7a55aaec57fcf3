#pragma once
// What the operator watches while listening: the spectrum of 0-3 kHz, a row every 50 ms, the
// last ten seconds of it, each row with the tone the demodulator followed at that moment. Rows
// are levels 0-255 above the noise floor, which the waterfall follows itself, so a quiet and a
// loud receiver look alike. No Qt: the window paints the rows, the benchmark times them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zantik::cw {

class RealFft;

class Waterfall {
 public:
  static constexpr int kTransform = 512;  // at 8 kHz: 15.6 Hz a column
  static constexpr double kColumnHz = 8000.0 / kTransform;
  static constexpr int kColumns = 192;  // 0-3 kHz
  static constexpr int kHop = 400;      // 50 ms between rows
  static constexpr int kRowsPerSecond = 20;
  static constexpr int kRows = 10 * kRowsPerSecond;
  static constexpr double kRangeDb = 40;  // level 255 stands this far above the noise floor

  Waterfall();
  ~Waterfall();
  Waterfall(const Waterfall&) = delete;
  Waterfall& operator=(const Waterfall&) = delete;

  // Audio at the working rate (8 kHz); `tone_hz` is the tone followed now (0: none) and `tried`
  // the other keyings tried beside it as the beacon (the first kTried), marked on the rows this
  // block completes.
  static constexpr std::size_t kTried = 3;
  void Process(std::span<const float> samples, double tone_hz,
               std::span<const double> tried = {});

  // Rows made since the start: a painter redraws only what is new.
  std::uint64_t rows_made() const { return rows_made_; }
  // A row by age, 0 the newest, up to kRows - 1; all zero before enough audio came.
  std::span<const std::uint8_t> Row(int age) const;
  // The tone marked on that row, 0 when none was followed.
  float RowTone(int age) const { return tones_[Slot(age)]; }
  // The other keyings tried on that row; 0 in the places where none was.
  std::span<const float> RowTried(int age) const {
    return {tried_.data() + Slot(age) * kTried, kTried};
  }

 private:
  std::size_t Slot(int age) const;
  void Analyse();

  std::array<float, kTransform> window_{};   // Hann
  std::array<float, kTransform> history_{};  // the last kTransform samples, circular
  std::size_t history_pos_ = 0;
  std::uint64_t seen_ = 0;
  std::unique_ptr<RealFft> fft_;
  std::array<float, kColumns> power_db_{};
  std::array<float, kColumns> sorted_{};
  float floor_db_ = 0;
  bool floor_known_ = false;
  double tone_hz_ = 0;
  std::array<float, kTried> tried_now_{};
  std::vector<std::uint8_t> levels_;  // kRows rows of kColumns, circular
  std::vector<float> tones_;          // one per row
  std::vector<float> tried_;          // kTried per row
  std::uint64_t rows_made_ = 0;
};

}  // namespace zantik::cw
