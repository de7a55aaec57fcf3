#pragma once
// The Listen window's waterfall: 0-3 kHz across, the last ten seconds downwards (newest at the
// top), brighter where the signal stands above the noise, and the tone the demodulator follows
// marked on every row it was followed in. The operator points at the beacon here: a click sets
// the tone to follow, a double-click goes back to searching for it.

#include <QImage>
#include <QWidget>
#include <mutex>
#include <array>
#include <cstdint>

namespace zantik::cw {
class Waterfall;
}

namespace zantik::ui {

// Levels 0-255 in the colours an SDR program's waterfall has: black through blue, cyan and
// yellow to white.
const std::array<QRgb, 256>& WaterfallPalette();

class WaterfallView : public QWidget {
  Q_OBJECT

 public:
  explicit WaterfallView(QWidget* parent = nullptr);

  // What to show; null shows an empty waterfall. Call refresh() when it has new rows. `lock`,
  // when given, is held while the waterfall is read: another thread writes it.
  void setWaterfall(const cw::Waterfall* waterfall, std::mutex* lock = nullptr);
  // Draws the rows made since the last call.
  void refresh();
  // Where the operator set the tone (0: nowhere), marked while there are no rows to say where
  // the tone is followed (before listening starts).
  void markSetTone(double hz);
  QSize sizeHint() const override { return {480, 240}; }
  QSize minimumSizeHint() const override { return {240, 140}; }

 signals:
  // A click at `hz`: the operator points at the beacon's tone there.
  void toneClicked(double hz);
  // A double-click: the tone is to be searched for again.
  void searchClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QRect SpectrumRect() const;
  double HzPerPixel() const;

  std::unique_lock<std::mutex> Hold() const;

  const cw::Waterfall* waterfall_ = nullptr;
  std::mutex* lock_ = nullptr;
  float newest_tone_ = 0;  // the tone marked on the newest row, as last read
  std::uint64_t rows_shown_ = 0;
  double set_tone_ = 0;
  QImage image_;  // one pixel per column and row, newest row at the top
};

}  // namespace zantik::ui
