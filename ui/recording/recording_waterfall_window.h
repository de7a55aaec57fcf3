#pragma once
// View > Recording Waterfall: the last recording opened, whole, with the tone that was followed
// drawn over it. When the decoding followed another signal (a stronger station, a carrier), the
// operator clicks on the beacon's trace and the recording is decoded again with the tone set
// there; Search decodes it again finding the tone by itself. One instance, not modal, shown
// whenever a recording has been decoded.

#include <QWidget>

class QLabel;
class QPushButton;

namespace zantik::ui {

class RecordingWaterfallView;
struct HeardRecording;

class RecordingWaterfallWindow : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingWaterfallWindow(QWidget* parent);

  // The recording decoded last, its waterfall and the tone it was decoded at.
  void showRecording(const HeardRecording& recording);
  // Under `window` if the screen has room there, else above it; otherwise where the system puts
  // it. The Listen window goes to the side.
  void placeNear(const QWidget* window);

 signals:
  // The operator pointed at the beacon's tone: decode again with the tone set at `hz`.
  void toneChosen(double hz);
  // Decode again, the tone searched for.
  void searchChosen();

 private:
  void OnToneClicked(double hz);

  RecordingWaterfallView* view_ = nullptr;
  QLabel* caption_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QString description_;  // of the recording shown, for the caption
};

}  // namespace zantik::ui
