#pragma once
// File > Listen...: where the operator chooses what to listen to (a sound card, or UDP audio from
// an SDR program on a port of this computer), starts and stops, and watches the signal: the
// waterfall, the level and the tone and speed being decoded. The operator points at the beacon
// on the waterfall when another signal would be followed instead; Search (or a double-click)
// hands the tone back to the automatic search. One instance, not modal: the main window goes on
// showing the frames as they come. Closing it stops listening. It drives the window's Station
// only: what the main window shows of listening follows the station's signals.

#include <QAudioDevice>
#include <QList>
#include <QWidget>

#include "window_settings.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QLineEdit;
class QSpinBox;
class QTimer;

namespace zantik::ui {

class MainWindow;
class Station;
class WaterfallView;

class ListenWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows the one Listen window of `window`, making it the first time.
  static ListenWindow* ShowInstance(MainWindow* window);

  // The "Start" button: listens to what "Source" names, or stops when listening. What it
  // listens to is remembered for the next run as soon as listening starts.
  void startOrStop();

  // The source, address, port and rate as the boxes show them, and the tone set.
  ListenChoices choices() const;
  // Shows them in the boxes (a sound card that is not there leaves UDP chosen); the tone set is
  // the station's. Nothing changes while listening.
  void showChoices(const ListenChoices& choices);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ListenWindow(Station* station, const WindowSettings* settings, QWidget* parent);
  // The sound cards Qt Multimedia finds now, then "UDP"; the choice is kept when it is still
  // there.
  void FillSources();
  bool UdpChosen() const;
  // Follows the station: listening may also end elsewhere (Follow Log, an unplugged card).
  void ShowListening(bool listening);
  // Where the lines heard today go, and where they went.
  static QString TranscriptPath();
  QString TranscriptFileWritten() const;
  void ShowError(const QString& error);
  // The address, port and rate are for UDP, and fixed while listening.
  void SetUdpEnabled(bool enabled);
  QString ListeningText() const;
  // A click on the waterfall: the tone is followed from `hz`, now or once listening starts.
  void SetTone(double hz);
  void SearchTone();
  // Ten times a second while listening: the waterfall, the level, the tone and the speed.
  void Tick();

  Station* station_;
  const WindowSettings* settings_;
  QList<QAudioDevice> devices_;  // in the order of the source box, "UDP" after them

  QComboBox* source_box_ = nullptr;
  QLineEdit* address_box_ = nullptr;
  QSpinBox* port_box_ = nullptr;
  QComboBox* rate_box_ = nullptr;
  QPushButton* start_button_ = nullptr;
  WaterfallView* waterfall_ = nullptr;
  QProgressBar* level_meter_ = nullptr;
  QLabel* tone_readout_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QLabel* speed_readout_ = nullptr;
  QLabel* message_ = nullptr;
  QTimer* ticker_ = nullptr;
  bool click_refused_ = false;  // the message says why the last click on the waterfall set nothing
};

}  // namespace zantik::ui
