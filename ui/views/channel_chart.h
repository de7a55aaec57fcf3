#pragma once
// The chart frame: one channel plotted over every record, x = the record's position (1..n), or
// over the satellite time or the time of reception when the operator switches the x axis.
//
// The operator explores it with the mouse: hovering near a point tells its record and value,
// dragging a rectangle zooms into it, a double-click or Escape shows the whole range again.

#include <QGroupBox>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

#include "chart_axes.h"
#include "zantik/beacon_decoder.h"

class QButtonGroup;
class QChart;
class QChartView;
class QLabel;
class QRadioButton;

namespace zantik::ui {

struct ChartLines;
class ChartPanel;

// What the chart's x axis counts.
enum class ChartXAxis {
  kRecord,         // the record's position, 1..n
  kSatelliteTime,  // the satellite time in days; records without it are left out
  kReceived,       // the time of reception: UTC, or seconds into a recording when no frame has UTC
};

class ChannelChart : public QGroupBox {
  Q_OBJECT

 public:
  explicit ChannelChart(QWidget* parent = nullptr);

  // Titles the frame and plots `channel` of every record. Records that do not carry the channel
  // leave a gap in the line (where it is wide enough to see); with no records the chart is empty.
  // A zoom stays while the channel and the x axis stay, as long as it still shows a point: an
  // operator looking closely at a stretch keeps it while more of the log comes in.
  void showChannel(const QString& title, const std::vector<TelemetryRecord>& records, int channel);

  // The operator's choice under the chart; it stays for every later showChannel. Switching plots
  // the same channel again over the whole range.
  void setXAxis(ChartXAxis axis);
  ChartXAxis xAxis() const { return x_axis_; }

  // Shows the rectangle (in the chart's coordinates) as the whole plot, or everything again.
  void zoomTo(const QRectF& area);
  void resetZoom();
  bool zoomed() const;

  // Every plotted point in order of x, whichever piece of the line holds it.
  QList<QPointF> points() const;
  // The points drawn with a marker of their own, besides the lone ones between gaps.
  QList<QPointF> markedPoints() const;
  // The points whose value was read from a field that is not all hexadecimal digits, each with
  // a dark red mark whatever the zoom.
  QList<QPointF> suspectPoints() const;
  // What the label beside the hovered point says; empty when no point is hovered.
  QString hoverText() const;

  QChart* chart() const;
  QChartView* chartView() const;

 signals:
  // The operator clicked a point: show its record (1-based position).
  void recordClicked(int position);

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The zoom hint's grey, as ThemeColours has it for the palette in use.
  void ColourHint();
  // One record's part in the chart: the charted value and the satellite time, where carried.
  struct Sample {
    double value = 0.0;
    double seconds = 0.0;
    bool hasValue = false;
    bool hasTime = false;
    bool suspect = false;  // the value came from a field with a copy error
    std::optional<double> received;
    bool receivedUtc = false;
  };

  void BuildXAxisSwitch();
  void LayOutControls();
  // Turns samples_ into plotted points for the current x axis.
  void CollectPoints();
  // The axes of the whole range, or of the zoom.
  ChartAxes WantedAxes() const;
  // Sets the axes and gives every series its points (lines, lone points, markers, hover).
  void Replot();
  // Splits the plotted points into unbroken pieces of line and lone points.
  ChartLines BuildPieces() const;
  // The plotted point at position k in order of x.
  qsizetype IndexInXOrder(qsizetype k) const;
  QString PointText(qsizetype index) const;

  ChartPanel* panel_ = nullptr;

  QWidget* x_axis_switch_ = nullptr;
  QButtonGroup* x_axis_buttons_ = nullptr;
  QRadioButton* record_button_ = nullptr;
  QRadioButton* time_button_ = nullptr;
  QRadioButton* received_button_ = nullptr;
  QLabel* zoom_hint_ = nullptr;

  ChartXAxis x_axis_ = ChartXAxis::kRecord;
  int channel_ = -1;
  std::size_t record_count_ = 0;
  std::vector<Sample> samples_;  // one per record
  // The plotted points in record order, each with its record's position (1-based).
  QList<QPointF> plotted_;
  std::vector<int> plotted_records_;
  // The plotted points of suspect values, in record order.
  QList<QPointF> suspect_;
  // The plotted points' indices in order of x, when record order is not that order already.
  std::vector<qsizetype> x_order_;
  bool received_utc_ = false;  // the Received axis shows UTC times, not seconds into a recording
  double low_ = 0.0;           // of the plotted values
  double high_ = 0.0;
};

}  // namespace zantik::ui
