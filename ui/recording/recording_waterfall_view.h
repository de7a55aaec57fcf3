#pragma once
// A recording's whole waterfall: time across from its start to its end, 0-3 kHz upwards,
// brighter where the signal stands above the noise, and the tone the demodulator followed drawn
// over it in red. A click points at the beacon's trace: the frequency there is handed on.

#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

namespace zantik::cw {
class RecordingWaterfall;
}

namespace zantik::ui {

class RecordingWaterfallView : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingWaterfallView(QWidget* parent = nullptr);

  // What to show; null shows an empty waterfall.
  void setWaterfall(std::shared_ptr<const cw::RecordingWaterfall> waterfall);
  // Where a moment of the recording and a frequency are drawn.
  QPoint pointAt(double seconds, double hz) const;

  QSize sizeHint() const override { return {720, 300}; }
  QSize minimumSizeHint() const override { return {300, 160}; }

 signals:
  // A click on the waterfall at `hz`.
  void toneClicked(double hz);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect PlotRect() const;
  // The rows squeezed (or stretched) to the plot's width: each pixel column the loudest of its
  // rows, so that a dit in a long recording still shows.
  void Render();
  void DrawAxes(QPainter& painter, const QRect& plot) const;

  std::shared_ptr<const cw::RecordingWaterfall> waterfall_;
  QImage image_;              // one pixel column per plot column, 0 Hz at the bottom
  std::vector<float> tones_;  // the tone followed in each pixel column, 0 when none
};

}  // namespace zantik::ui
