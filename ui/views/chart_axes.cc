#include "chart_axes.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "value_text.h"

namespace zantik::ui {
namespace {

constexpr int kMaxTickLabels = 12;
// Far more than any axis here asks for; a guard against a step that does not fit its range.
constexpr qsizetype kMaxTicks = 100;
constexpr double kSecondsPerDay = 86400.0;

// Heckbert's nice numbers (Graphics Gems I), as QValueAxis::applyNiceNumbers does it.
double NiceNumber(double x, bool ceiling) {
  const double z = std::pow(10.0, std::floor(std::log10(x)));
  const double q = x / z;
  if (ceiling) return (q <= 1.0 ? 1.0 : q <= 2.0 ? 2.0 : q <= 5.0 ? 5.0 : 10.0) * z;
  return (q < 1.5 ? 1.0 : q < 3.0 ? 2.0 : q < 7.0 ? 5.0 : 10.0) * z;
}

int StepDecimals(double step) {
  return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `ticks` - 1 pieces.
double TickStep(double span, int ticks) {
  return NiceNumber(NiceNumber(span, true) / (ticks - 1), false);
}

QDateTime Utc(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)),
                                        QTimeZone::utc());
}

}  // namespace

QString UtcTickLabel(double seconds, double step, bool manyDays) {
  const QDateTime time = Utc(seconds);
  if (step >= kSecondsPerDay) return time.toString(QStringLiteral("yyyy-MM-dd"));
  const QString clock = time.toString(std::fmod(step, 60.0) == 0.0 ? QStringLiteral("HH:mm")
                                                                   : QStringLiteral("HH:mm:ss"));
  return manyDays ? time.toString(QStringLiteral("MM-dd ")) + clock : clock;
}

double TimeTickStep(double seconds, int ticks) {
  static constexpr double kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                      600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  for (double step : kSteps) {
    if (seconds / step <= ticks) return step;
  }
  return kSecondsPerDay * NiceNumber(seconds / kSecondsPerDay / ticks, true);
}

int RecordTickStep(int count) {
  int step = 1;
  for (int decade = 1; decade <= 100'000'000; decade *= 10) {
    for (int factor : {1, 2, 5}) {
      step = decade * factor;
      if (count / step <= kMaxTickLabels) return step;
    }
  }
  return step;
}

NiceRange NiceValueRange(double low, double high, int ticks) {
  // Done here rather than by QValueAxis::applyNiceNumbers, so that the axis is set once, and not
  // at all when the range stays.
  if (!(high - low > 1e-9 * std::max(1.0, std::abs(high)))) {
    const double pad = std::max(1.0, std::abs(high) * 0.05);
    low -= pad;
    high += pad;
  } else {
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
  }
  const double step = TickStep(high - low, ticks);
  NiceRange range;
  range.min = std::floor(low / step) * step;
  range.max = std::ceil(high / step) * step;
  range.ticks = static_cast<int>(std::lround((range.max - range.min) / step)) + 1;
  range.decimals = StepDecimals(step);
  return range;
}

AxisSpan RoundedSpan(const NiceRange& range) {
  return {range.min, range.max, (range.max - range.min) / (range.ticks - 1), range.decimals};
}

AxisSpan StepSpan(double low, double high, int ticks) {
  // The range is not rounded out, so its ticks need not be either: as many as fit the span.
  const double step = NiceNumber(std::max(high - low, 1e-9) / (ticks - 1), false);
  return {low, high, step, StepDecimals(step)};
}

AxisSpan ZoomedSpan(double low, double high, int ticks) {
  const double least = 1e-6 * std::max(1.0, std::max(std::abs(low), std::abs(high)));
  if (high - low < least) {
    const double middle = (low + high) / 2.0;
    low = middle - least / 2.0;
    high = middle + least / 2.0;
  }
  return StepSpan(low, high, ticks);
}

AxisSpan OnTheClock(AxisSpan span) {
  // A time of day gets a step the clock knows (15 s, 5 min, 6 h), from the first whole one.
  span.step = TimeTickStep(span.max - span.min, kTimeTicks);
  span.decimals = 0;
  span.utc = true;
  return span;
}

AxisTicks TicksOf(const AxisSpan& span) {
  const double slack = span.step * span.tick_slack;
  const double first = std::ceil((span.min - slack) / span.step);
  const double last = std::floor((span.max + slack) / span.step);
  const bool manyDays =
      span.max - span.min > kSecondsPerDay || Utc(span.min).date() != Utc(span.max).date();
  AxisTicks ticks;
  for (double k = first; k <= last && ticks.values.size() < kMaxTicks; ++k) {
    const double value = k * span.step;
    ticks.values << value;
    ticks.labels << (span.utc ? UtcTickLabel(value, span.step, manyDays)
                              : NumberText(value, span.decimals));
  }
  return ticks;
}

}  // namespace zantik::ui
