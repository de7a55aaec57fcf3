#pragma once
// The chart frame: one channel plotted over every record, x = the record's position (1..n).

#include <QGroupBox>
#include <QList>
#include <QPointF>
#include <QString>
#include <vector>

#include "zantik/beacon_decoder.h"

class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace zantik::ui {

class ChannelChart : public QGroupBox {
  Q_OBJECT

 public:
  explicit ChannelChart(QWidget* parent = nullptr);

  // Titles the frame and plots `channel` of every record. Records that do not carry the channel
  // leave a gap in the line (where it is wide enough to see); with no records the chart is empty.
  void showChannel(const QString& title, const std::vector<TelemetryRecord>& records, int channel);

  // Every plotted point, in record order, whichever piece of the line holds it.
  QList<QPointF> points() const;
  QChart* chart() const { return chart_; }
  QChartView* chartView() const { return chartView_; }

 private:
  QLineSeries* Segment(std::size_t index);
  static constexpr std::size_t kLonePoints = static_cast<std::size_t>(-1);
  // Gives a piece (a segment's index, or kLonePoints) its points, when they changed.
  void ShowPoints(std::size_t piece, const QList<QPointF>& points);
  double PlotWidthPixels() const;
  bool SetAxesNeeded(int recordCount, double low, double high) const;
  void SetAxes(int recordCount, double low, double high);

  QChart* chart_ = nullptr;
  QChartView* chartView_ = nullptr;
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  // A line cannot jump a gap, so each run of consecutive carried records is its own series, all
  // in one colour. A lone point between gaps has no line to draw and goes to the scatter series.
  std::vector<QLineSeries*> segments_;
  QScatterSeries* lonePoints_ = nullptr;
  std::vector<QList<QPointF>> shownPoints_;  // beside segments_
  QList<QPointF> shownLonePoints_;
};

// A value axis range padded around [low, high] and rounded out to steps of 1, 2 or 5 times a
// power of ten, with the number of ticks and label decimals that go with it.
struct NiceRange {
  double min = 0.0;
  double max = 1.0;
  int ticks = 2;
  int decimals = 0;
};
NiceRange NiceValueRange(double low, double high, int ticks);

// Tick step for record positions 1..count: 1, 2, 5, 10, 20, 50, ... so that about ten labels
// show however many records there are.
int RecordTickStep(int count);

}  // namespace zantik::ui
