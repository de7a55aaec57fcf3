/*
 * Builds the window that shows one decoded recording: the RecordingWaterfallView above, a wrapping
 * caption and a Search button below it. showRecording hands the recording's waterfall to the view
 * and writes the caption from the file name, the length and whether the tone was set or searched
 * for. The caption text is also kept in description_, so that a refused click can add its reason
 * without losing it. A click in the view comes back through toneClicked to OnToneClicked, which
 * either shows why the point was refused or emits toneChosen. The button emits searchChosen
 * directly.
 */
#include "recording_waterfall_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "recording_loader.h"
#include "recording_waterfall_view.h"
#include "tone_text.h"
#include "window_placement.h"

namespace zantik::ui {
namespace {

// Rounds to whole seconds first, then splits into minutes and zero-padded seconds. For example,
// 125.6 s rounds to 126 and shows as 2:06, and 59.6 s rounds to 60 and shows as 1:00 rather than
// 0:60.
QString Duration(double seconds) {
  const long whole = std::lround(seconds);
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

RecordingWaterfallWindow::RecordingWaterfallWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("RecordingWaterfallWindow"));
  setWindowTitle(QStringLiteral("Recording Waterfall"));

  view_ = new RecordingWaterfallView(this);
  view_->setObjectName(QStringLiteral("RecordingWaterfall"));
  view_->setAccessibleName(QStringLiteral("Recording waterfall"));
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("RecordingWaterfallCaption"));
  caption_->setWordWrap(true);
  caption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  search_button_ = new QPushButton(QStringLiteral("S&earch"), this);
  search_button_->setObjectName(QStringLiteral("SearchButton"));
  search_button_->setAccessibleName(QStringLiteral("Decode again, searching for the tone"));
  search_button_->setToolTip(
      QStringLiteral("Decode the recording again, finding the beacon's tone by itself"));
  // Stays off until showRecording is given a recording that was decoded at a set tone.
  search_button_->setEnabled(false);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(caption_, 1);
  bottom->addWidget(search_button_, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(bottom);

  connect(view_, &RecordingWaterfallView::toneClicked, this,
          &RecordingWaterfallWindow::OnToneClicked);
  connect(search_button_, &QPushButton::clicked, this, &RecordingWaterfallWindow::searchChosen);
  // The window opens at least 760 by 380, or larger if the layout asks for more.
  resize(sizeHint().expandedTo(QSize(760, 380)));
}

void RecordingWaterfallWindow::showRecording(const HeardRecording& recording) {
  setWindowTitle(QStringLiteral("Recording Waterfall \u2014 %1").arg(recording.fileName));
  view_->setWaterfall(recording.waterfall);
  // A recording without a waterfall shows a length of 0:00 in the caption.
  const double seconds = recording.waterfall ? recording.waterfall->seconds() : 0;
  const QString how = recording.setToneHz ? QStringLiteral("decoded with the tone set at %1")
                                                .arg(ToneText(*recording.setToneHz, false))
                                          : QStringLiteral("decoded with the tone searched for");
  description_ = QStringLiteral(
                     "%1, %2, %3. Click on the beacon's trace to decode it again with the tone "
                     "set there.")
                     .arg(recording.fileName, Duration(seconds), how);
  caption_->setText(description_);
  // Search is offered only when the last decoding followed a set tone.
  search_button_->setEnabled(recording.setToneHz.has_value());
}

void RecordingWaterfallWindow::placeNear(const QWidget* window) {
  PlaceBeside(this, window, {Beside::kBelowThenAbove, NoRoom::kLeave});
}

void RecordingWaterfallWindow::OnToneClicked(double hz) {
  const QString problem = PointingProblem(hz);
  if (!problem.isEmpty()) {
    // The reason is added to the kept description rather than replacing it, so a later refused
    // click replaces only the previous reason.
    caption_->setText(description_ + QLatin1Char('\n') + problem);
    return;
  }
  emit toneChosen(hz);
}

}  // namespace zantik::ui
