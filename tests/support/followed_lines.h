#pragma once
// Lines as the window's station hands them on: read by the receiver as a followed log's lines,
// each with the frames read in it.

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

#include "zantik/live/clock.h"
#include "zantik/live/receiver.h"

namespace zantik::testing {

class HandClock final : public live::Clock {
 public:
  double Now() const override { return now; }
  double now = 0;
};

// Each line read when *utc, moved on by `step` before every line, says; without `utc`, the lines
// are what the log held before it was followed: undated.
inline QList<live::ReceivedLine> Followed(const QStringList& texts, double* utc = nullptr,
                                          double step = 0) {
  HandClock clock;
  live::LineCollector collector;
  live::ReceiverOptions options;
  options.date_lines_before_following = false;
  live::Receiver receiver(live::Road::kLiveText, 0, &clock, options,
                          std::vector<live::ReceiverSink*>{&collector});
  if (utc != nullptr) receiver.EndOfFirstRead();
  for (const QString& text : texts) {
    if (utc != nullptr) clock.now = (*utc += step);
    receiver.Text((text + QLatin1Char('\n')).toStdString());
  }
  receiver.Finish();
  QList<live::ReceivedLine> lines;
  for (live::ReceivedLine& line : collector.Take()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace zantik::testing
