#pragma once
// The Listen window's waterfall: 0-3 kHz across, the last ten seconds downwards (newest at the
// top), brighter where the signal stands above the noise, and the tone the demodulator follows
// marked on every row it was followed in.

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace zantik::cw {
class Waterfall;
}

namespace zantik::ui {

class WaterfallView : public QWidget {
  Q_OBJECT

 public:
  explicit WaterfallView(QWidget* parent = nullptr);

  // What to show; null shows an empty waterfall. Call refresh() when it has new rows.
  void setWaterfall(const cw::Waterfall* waterfall);
  // Draws the rows made since the last call.
  void refresh();
  QSize sizeHint() const override { return {480, 240}; }
  QSize minimumSizeHint() const override { return {240, 140}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect SpectrumRect() const;

  const cw::Waterfall* waterfall_ = nullptr;
  std::uint64_t rowsShown_ = 0;
  QImage image_;  // one pixel per column and row, newest row at the top
};

}  // namespace zantik::ui
