#pragma once
// The arithmetic of the charts' axes: value ranges rounded out to readable steps, ticks on the
// clock's own steps for times of reception (UTC), ticks for record positions, and what a tick
// says. The main window's chart and the History window's chart both set their axes from here.

#include <QList>
#include <QString>
#include <QStringList>

namespace zantik::ui {

// About this many ticks on a value axis, and at most this many labels on a time axis.
inline constexpr int kValueTicks = 6;
inline constexpr int kTimeTicks = 8;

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

// One axis as a chart shows it: its range, with ticks at the multiples of `step` inside it.
struct AxisSpan {
  double min = 0.0;
  double max = 1.0;
  double step = 1.0;
  int decimals = 0;
  bool utc = false;  // labels are UTC times of day (and dates), the values seconds since 1970
  // How far beyond an end, in steps, a tick still gets its label: rounding must not lose the tick
  // that a rounded-out range ends on. Padded ends that are no ticks take none.
  double tick_slack = 0.01;
  bool operator==(const AxisSpan&) const = default;
};

// Both axes of a chart, and the x axis's title (none for record positions).
struct ChartAxes {
  bool visible = false;  // nothing plotted: no axes either
  AxisSpan x;
  AxisSpan y;
  QString title;
  bool operator==(const ChartAxes&) const = default;
};

// The span of a rounded-out range.
AxisSpan RoundedSpan(const NiceRange& range);
// [low, high] as it stands, cut by a step of 1, 2 or 5 times a power of ten into about `ticks`
// - 1 pieces.
AxisSpan StepSpan(double low, double high, int ticks);
// A zoomed range, as StepSpan, but never so narrow that the ticks run out of decimals.
AxisSpan ZoomedSpan(double low, double high, int ticks);
// The span's range as UTC seconds, ticked on the clock's steps (15 s, 5 min, 6 h, ...).
AxisSpan OnTheClock(AxisSpan span);

// Every tick of the span: its value, and its label (numbers with the decimal separator of the
// regional settings only, or UTC times). Ticks beyond the range get none: their label would be
// drawn at the plot's edge.
struct AxisTicks {
  QList<double> values;
  QStringList labels;
};
AxisTicks TicksOf(const AxisSpan& span);

}  // namespace zantik::ui
