#include "text_loader.h"

#include <QEvent>
#include <QFileInfo>
#include <QProgressBar>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>

#include "open_progress.h"

namespace zantik::ui {

TextLoader::TextLoader(const QString& path, QWidget* window, TextForm form, qint64 maxCharacters)
    : QObject(window),
      window_(window),
      path_(path),
      file_name_(QFileInfo(path).fileName()),
      form_(form),
      max_characters_(maxCharacters) {}

TextLoader::~TextLoader() { Stop(); }

void TextLoader::start() {
  if (state_ != State::kIdle) return;
  state_ = State::kRunning;

  bar_ = new QProgressBar;
  progress_ = MakeOpenProgress(window_, QStringLiteral("ReadingProgress"),
                               QStringLiteral("Reading %1...").arg(file_name_), bar_);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  // Escape rejects the dialog, which hides it without a word of canceled.
  connect(progress_, &QProgressDialog::canceled, this, &TextLoader::cancel);
  connect(progress_, &QProgressDialog::rejected, this, &TextLoader::cancel);
  // A file given on the command line is read before the window is on screen.
  window_->installEventFilter(this);

  thread_.reset(QThread::create([this] {
    int shown = -1;
    file_ = LoadBeaconFile(
        path_,
        [this, &shown](qint64 read, qint64 size) {
          const int percent = size > 0 ? int(read * 100 / size) : 0;
          if (percent != shown) {
            shown = percent;
            // Queued: runs on the window's thread, and not at all once this loader is gone.
            QMetaObject::invokeMethod(
                this, [this, percent] { OnProgress(percent); }, Qt::QueuedConnection);
          }
          return !stop_.load(std::memory_order_relaxed);
        },
        max_characters_, form_);
  }));
  connect(thread_.get(), &QThread::finished, this, &TextLoader::OnFinished);
  thread_->start();
  ShowProgress();
}

bool TextLoader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Show) ShowProgress();
  return QObject::eventFilter(watched, event);
}

void TextLoader::ShowProgress() {
  if (state_ != State::kRunning || !progress_ || !window_->isVisible()) return;
  if (!progress_->isVisible()) progress_->open();
}

void TextLoader::cancel() {
  if (state_ != State::kRunning) return;
  Stop();
  emit cancelled(file_name_);
}

void TextLoader::OnProgress(int percent) {
  if (state_ != State::kRunning || !bar_) return;
  bar_->setValue(percent);
}

void TextLoader::OnFinished() {
  if (state_ != State::kRunning) return;
  Stop();
  // The worker has ended: what it read is the window's.
  if (file_.stopped) return;
  emit read();
}

void TextLoader::Stop() {
  state_ = State::kDone;
  if (window_) window_->removeEventFilter(this);
  if (thread_) {
    stop_.store(true, std::memory_order_relaxed);
    thread_->wait();
  }
  if (progress_) {
    // Closing would count as Cancel; the state already says this reading is over.
    progress_->disconnect(this);
    progress_->deleteLater();
    progress_->hide();
  }
}

}  // namespace zantik::ui
