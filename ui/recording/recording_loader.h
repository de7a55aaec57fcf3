#pragma once
// One recording being opened: the worker thread that decodes it, the progress dialog over the
// window (window-modal, so that the text about to be replaced is not edited meanwhile, while the
// window still repaints), and the lines heard so far. The window creates one per recording and
// learns the outcome through one of three signals.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zantik/cw/demodulator.h"
#include "zantik/cw/recording_waterfall.h"
#include "zantik/live/receiver.h"

class QProgressBar;
class QProgressDialog;

namespace zantik::ui {

class ArchiveKeeper;
class RecordingJob;

// What a recording turned out to hold.
struct HeardRecording {
  QString path;                     // as opened, to decode it again
  QString fileName;                 // without its folder, for the status line
  std::optional<double> setToneHz;  // where the operator pointed at the beacon, if they did
  // The lines heard, dated (UTC when the start is known), each with the frames read in it.
  std::vector<live::ReceivedLine> lines;
  // When the recording began (UTC seconds since 1970), and what said so ("its name", "its
  // broadcast extension", "the start time given"); nothing when it is not known.
  std::optional<double> start;
  QString startFrom;
  // "pass.flac: the recording breaks off after 12.3 s; what came before it is decoded" when it
  // could not be read to its end; empty when it was.
  QString breakOff;
  // Static crashes or clicks came often enough to be blanked somewhere in it.
  bool impulsiveNoise = false;

  // The whole recording, with the tone followed drawn over it.
  std::shared_ptr<const cw::RecordingWaterfall> waterfall;

  // The lines joined by "\n", as the box shows them.
  QString Transcript() const;
  // The tone and speed most lines were heard at (medians: a Doppler swing or a slow first
  // letter does not pull them); 0 without lines.
  double ToneHz() const;
  double Wpm() const;
};

// True when the file's first bytes are those of an audio container: a recording is known by its
// content, not by its name.
bool IsRecordingFile(const QString& path);

class RecordingLoader : public QObject {
  Q_OBJECT

 public:
  // Opens `path` for reading (this much is done at once, on the caller's thread). `window` is the
  // parent of the loader and of its progress dialog. `start` dates a recording that does not say
  // when it began itself. `toneHz`: the beacon's tone is followed from there rather than
  // searched for.
  RecordingLoader(const QString& path, QWidget* window, std::optional<double> start = {},
                  std::optional<double> toneHz = {});
  // Stops the worker, waits for it and closes the dialog; nothing is emitted.
  ~RecordingLoader() override;

  // False when the file cannot be opened as a recording (libsndfile cannot read it, or its
  // sample rate is not one decoded); error() then names it and says why.
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }

  // Before start(): every frame heard goes to `archive` (not owned) as it is heard.
  void setArchive(ArchiveKeeper* archive);
  // Starts decoding on the worker thread; shows the dialog if the window is on screen.
  void start();
  // Shows the dialog while decoding if it is not shown yet: for a window that was hidden at
  // start().
  void showProgress();
  // As the dialog's Cancel: the worker stops within a block and `cancelled` is emitted.
  void cancel();

 signals:
  // Also for a recording that broke off before its end: what was heard before stands, and
  // recording.breakOff says where.
  void decoded(const zantik::ui::HeardRecording& recording);
  void cancelled(const QString& fileName);

 private:
  enum class State { kIdle, kRunning, kDone };

  void OnLine(const live::ReceivedLine& line);
  void OnProgress(int percent);
  void OnFinished();
  // Ends the worker thread and the dialog; later queued signals of the worker are ignored.
  void Stop();
  QString LabelText() const;

  QWidget* window_;
  std::string path_;  // as libsndfile is given it
  QString error_;
  bool length_known_ = false;  // the header says how long the recording is
  HeardRecording heard_;
  State state_ = State::kIdle;
  QThread thread_;
  std::unique_ptr<RecordingJob> job_;
  QPointer<QProgressDialog> progress_;  // the window may take it down first
  QPointer<QProgressBar> bar_;          // the dialog's
};

}  // namespace zantik::ui
