#pragma once
// One large log being read for the input box: the worker thread that reads and converts it
// (LoadBeaconFile) and the progress dialog over the window, with Cancel, as recordings have it.
// The window creates one per file and learns the outcome through one of two signals; until then
// the box is not touched, so a cancelled reading leaves it as it was.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <utility>

#include "beacon_file.h"

class QProgressBar;
class QProgressDialog;
class QThread;

namespace zantik::ui {

// Logs up to this size are read at once, on the window's thread: that takes less than the blink
// of a progress dialog.
inline constexpr qint64 kReadAtOnceBytes = qint64{4} << 20;

class TextLoader : public QObject {
  Q_OBJECT

 public:
  // `window` is the parent of the loader and of its progress dialog. Nothing is read before
  // start().
  TextLoader(const QString& path, QWidget* window, TextForm form = TextForm::kBox,
             qint64 maxCharacters = kMaxBoxCharacters);
  // Stops the worker, waits for it and closes the dialog; nothing is emitted.
  ~TextLoader() override;

  // Starts reading on the worker thread; the dialog shows as soon as the window is on screen.
  void start();
  // As the dialog's Cancel: the worker stops within a block and `cancelled` is emitted.
  void cancel();
  const QString& fileName() const { return file_name_; }
  // After read(): the file read (file.ok), or why it was refused (file.error). The text is the
  // caller's alone, so that it goes once the box has taken it.
  BeaconFile take() { return std::move(file_); }

 signals:
  // The file is read whole, or was refused: take() says which.
  void read();
  void cancelled(const QString& fileName);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class State { kIdle, kRunning, kDone };

  void ShowProgress();
  void OnProgress(int percent);
  void OnFinished();
  // Ends the worker thread and the dialog; later queued calls of the worker are ignored.
  void Stop();

  QWidget* window_;
  QString path_;
  QString file_name_;
  TextForm form_;
  qint64 max_characters_;
  State state_ = State::kIdle;
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> stop_{false};
  BeaconFile file_;                     // written by the worker, read once it has ended
  QPointer<QProgressDialog> progress_;  // the window may take it down first
  QPointer<QProgressBar> bar_;          // the dialog's
};

}  // namespace zantik::ui
