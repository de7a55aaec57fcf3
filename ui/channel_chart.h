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
  // leave a gap in the line; with no records the chart is empty.
  void showChannel(const QString& title, const std::vector<TelemetryRecord>& records, int channel);

  // Every plotted point, in record order, whichever piece of the line holds it.
  QList<QPointF> points() const;
  QChart* chart() const { return chart_; }
  QChartView* chartView() const { return chartView_; }

 private:
  QLineSeries* Segment(std::size_t index);
  void SetAxes(int recordCount, double low, double high);

  QChart* chart_ = nullptr;
  QChartView* chartView_ = nullptr;
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  // A line cannot jump a gap, so each run of consecutive carried records is its own series, all
  // in one colour. A lone point between gaps has no line to draw and goes to the scatter series.
  std::vector<QLineSeries*> segments_;
  QScatterSeries* lonePoints_ = nullptr;
};

// Tick step for record positions 1..count: 1, 2, 5, 10, 20, 50, ... so that about ten labels
// show however many records there are.
int RecordTickStep(int count);

}  // namespace zantik::ui
