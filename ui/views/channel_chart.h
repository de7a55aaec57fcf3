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

#include "zantik/beacon_decoder.h"

class QButtonGroup;
class QCategoryAxis;
class QChart;
class QChartView;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QRadioButton;
class QScatterSeries;

namespace zantik::ui {

class ChartView;

// What the chart's x axis counts.
enum class ChartXAxis {
  kRecord,         // the record's position, 1..n
  kSatelliteTime,  // the satellite time in days; records without it are left out
  kReceived,       // the time of reception: UTC, or seconds into a recording when no frame has UTC
};

// A value axis range padded around [low, high] and rounded out to steps of 1, 2 or 5 times a
// power of ten, with the number of ticks and label decimals that go with it.
struct NiceRange {
  double min = 0.0;
  double max = 1.0;
  int ticks = 2;
  int decimals = 0;
  bool operator==(const NiceRange&) const = default;
};
NiceRange NiceValueRange(double low, double high, int ticks);

// Tick step in seconds for a time axis spanning `seconds`: 1, 2, 5, 10, 15, 30 s, minutes and hours
// on the clock's own steps, then days, so that at most `ticks` labels show.
double TimeTickStep(double seconds, int ticks);

// A tick of a UTC axis (`seconds` since 1970): the time of day in as much detail as the step
// needs, with the date where the range spans more than a day (`manyDays`), the date alone for
// steps of days.
QString UtcTickLabel(double seconds, double step, bool manyDays);

// Tick step for record positions 1..count: 1, 2, 5, 10, 20, 50, ... so that about ten labels
// show however many records there are.
int RecordTickStep(int count);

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
  bool zoomed() const { return zoom_.has_value(); }

  // Every plotted point in order of x, whichever piece of the line holds it.
  QList<QPointF> points() const;
  // The points drawn with a marker of their own, besides the lone ones between gaps.
  QList<QPointF> markedPoints() const;
  // The points whose value was read from a field that is not all hexadecimal digits, each with
  // a dark red mark whatever the zoom.
  QList<QPointF> suspectPoints() const;
  // What the label beside the hovered point says; empty when no point is hovered.
  QString hoverText() const;

  QChart* chart() const { return chart_; }
  QChartView* chartView() const;

 signals:
  // The operator clicked a point: show its record (1-based position).
  void recordClicked(int position);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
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
  // One axis's range, with ticks at multiples of step.
  struct AxisSpan {
    double min = 0.0;
    double max = 1.0;
    double step = 1.0;
    int decimals = 0;
    bool utc = false;  // labels are UTC times of day (and dates), the values seconds since 1970
    bool operator==(const AxisSpan&) const = default;
  };
  // The axes as set, so that they are only touched when something changes.
  struct Axes {
    bool visible = false;
    AxisSpan x;
    AxisSpan y;
    QString title;  // of the x axis; none for record positions
    bool operator==(const Axes&) const = default;
  };

  static AxisSpan SpanOf(const NiceRange& range);
  // A zoomed range, never so narrow that the ticks run out of decimals.
  static AxisSpan SpanOf(double low, double high, int ticks);
  // Labels `axis` at every multiple of the span's step inside its range.
  static void LabelTicks(QCategoryAxis* axis, const AxisSpan& span);

  void BuildXAxisSwitch();
  void LayOutControls();
  // Turns samples_ into plotted points for the current x axis.
  void CollectPoints();
  // The axes of the whole range, or of the zoom.
  Axes WantedAxes() const;
  void ApplyAxes(const Axes& axes);
  // Sets the axes and gives every series its points (lines, lone points, markers, hover).
  void Replot();
  // Splits the plotted points into unbroken pieces of line and lone points.
  void BuildPieces(std::vector<QList<QPointF>>* runs, QList<QPointF>* lone) const;
  void ShowMarkers();
  // Index range [first, last) of the x-ordered points whose x lies within [low, high].
  std::pair<qsizetype, qsizetype> PointsWithin(double low, double high) const;
  const QPointF& PointInXOrder(qsizetype k) const;
  qsizetype IndexInXOrder(qsizetype k) const;
  bool ZoomShowsAPoint() const;

  void HoverAt(const QPointF& position);
  // The plotted point nearest `position` (chart coordinates) within reach, or -1.
  qsizetype NearestPoint(const QPointF& position) const;
  void ClearHover();
  QString PointText(qsizetype index) const;

  QLineSeries* Segment(std::size_t index);
  static constexpr std::size_t kLonePoints = static_cast<std::size_t>(-1);
  // Gives a piece (a segment's index, or kLonePoints) its points, when they changed.
  void ShowPoints(std::size_t piece, const QList<QPointF>& points);
  double PlotWidthPixels() const;

  QChart* chart_ = nullptr;
  ChartView* chart_view_ = nullptr;
  // Category axes with a label on each tick value: a value axis writes its labels through QLocale,
  // digits, minus sign and all, where the operator wants only the decimal separator localised.
  QCategoryAxis* axis_x_ = nullptr;
  QCategoryAxis* axis_y_ = nullptr;
  // A line cannot jump a gap, so each run of consecutive carried records is its own series, all
  // in one colour. A lone point between gaps has no line to draw and goes to the scatter series.
  std::vector<QLineSeries*> segments_;
  QScatterSeries* lone_points_ = nullptr;
  std::vector<QList<QPointF>> shown_points_;  // beside segments_
  QList<QPointF> shown_lone_points_;
  QScatterSeries* markers_ = nullptr;
  QList<QPointF> shown_markers_;
  QScatterSeries* suspect_markers_ = nullptr;
  QList<QPointF> suspect_;  // the plotted points of suspect values, in record order
  QList<QPointF> shown_suspect_;
  QScatterSeries* hover_marker_ = nullptr;
  QGraphicsRectItem* hover_box_ = nullptr;
  QGraphicsSimpleTextItem* hover_label_ = nullptr;
  std::optional<QPointF> hover_position_;  // where the mouse rests, to follow a replot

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
  // The plotted points' indices in order of x, when record order is not that order already.
  std::vector<qsizetype> x_order_;
  bool received_utc_ = false;  // the Received axis shows UTC times, not seconds into a recording
  double low_ = 0.0;          // of the plotted values
  double high_ = 0.0;
  std::optional<QRectF> zoom_;  // x and y ranges in values, when zoomed
  Axes shown_axes_;
};

}  // namespace zantik::ui
