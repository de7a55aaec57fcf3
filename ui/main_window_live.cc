// The main window while it listens or follows a log: lines come in as they are complete, go to
// the end of the box and to the day's transcript file, and the status line says what is heard.

#include <QAudioDevice>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <cmath>
#include <string>

#include "live_listener.h"
#include "log_follower.h"
#include "main_window.h"
#include "tone_text.h"

namespace zantik::ui {

bool MainWindow::isListening() const { return listener_->isListening(); }

bool MainWindow::isFollowing() const { return follower_->isFollowing(); }

QString MainWindow::transcriptPath() const {
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  return QDir::toNativeSeparators(TranscriptFile::PathFor(now));
}

QString MainWindow::transcriptFileWritten() const {
  return QDir::toNativeSeparators(transcript_.path());
}

bool MainWindow::startListeningUdp(quint16 port, QString* error) {
  if (!listener_->startUdp(port, error)) return false;  // a log followed goes on
  ListeningStarted();
  return true;
}

bool MainWindow::startListeningAudio(const QAudioDevice& device, QString* error) {
  if (!listener_->startAudio(device, error)) return false;  // a log followed goes on
  ListeningStarted();
  return true;
}

void MainWindow::ListeningStarted() {
  stopFollowing();
  MarkSource(listener_->sourceName(), false);
  liveLineSeen_ = false;
  transcriptError_.clear();
  liveTicker_->start();
  ShowLiveStatus();
  emit listeningChanged(true);
}

void MainWindow::stopListening() {
  if (!isListening()) return;
  listener_->stop();  // the line under way comes in through OnLineHeard
  liveTicker_->stop();
  QString said = QStringLiteral("Listening stopped");
  if (!transcript_.path().isEmpty()) {
    said += QStringLiteral("; the lines heard are in %1").arg(transcriptFileWritten());
  }
  setStatusText(lastSummary_.isEmpty() ? said : said + QStringLiteral(" \u2014 ") + lastSummary_);
  emit listeningChanged(false);
}

bool MainWindow::followLog(const QString& path, QString* error) {
  // A log that cannot be read changes nothing: what was heard or followed goes on.
  LogFollower::Opened log = LogFollower::Open(path, error);
  if (!log) return false;
  stopListening();
  stopFollowing();
  followedTimeLine_ = false;
  liveLineSeen_ = false;
  liveNote_.clear();
  transcriptError_.clear();
  followAction_->setText(QStringLiteral("Stop &Following Log"));
  MarkSource(QFileInfo(path).fileName(), false);
  follower_->start(std::move(log));  // what the log holds comes in through OnExistingLines
  liveTicker_->start();
  ShowLiveStatus();  // names the log, and the transcript file until the first line comes
  return true;
}

void MainWindow::stopFollowing() {
  if (!isFollowing()) return;
  follower_->stop();  // an unfinished last line comes in through OnLineRead
  liveTicker_->stop();
  followAction_->setText(QStringLiteral("&Follow Log..."));
  setStatusText(lastSummary_.isEmpty()
                    ? QStringLiteral("Following stopped")
                    : QStringLiteral("Following stopped \u2014 ") + lastSummary_);
}

void MainWindow::ChooseLogToFollow() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Follow a CW decoder's log"), QString(),
                                   QStringLiteral("Text files (*.txt *.log);;All files (*)"));
  if (path.isEmpty()) return;
  QString error;
  if (!followLog(path, &error)) QMessageBox::warning(this, QStringLiteral("Follow Log"), error);
}

void MainWindow::OnLineHeard(const cw::TranscriptLine& line) {
  if (line.text.empty()) return;
  liveLineSeen_ = true;
  const QString text = QString::fromStdString(line.text);
  WriteTranscript(line.start_seconds, text);
  heardLines_.Add(line, ReceivedClock::kUtc);
  AppendToBox(text);
}

void MainWindow::OnLineRead(const QString& line, double utc) {
  liveLineSeen_ = true;
  const QByteArray utf8 = line.toUtf8();
  const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (ReadTimeLine(bytes)) {
    // The log dates its next line itself: the time line goes into the file as it stands.
    WriteTranscript(std::nullopt, line);
    followedTimeLine_ = true;
  } else if (followedTimeLine_ || line.trimmed().isEmpty()) {
    WriteTranscript(std::nullopt, line);
    followedTimeLine_ = false;
  } else {
    WriteTranscript(utc, line);
    cw::TranscriptLine read;
    read.text.assign(bytes);
    read.start_seconds = utc;
    heardLines_.Add(std::move(read), ReceivedClock::kUtc);
  }
  AppendToBox(line);
}

void MainWindow::OnExistingLines(const QStringList& lines) {
  // Read before following began: when they were heard is not known here.
  AppendToBox(lines.join(QLatin1Char('\n')));
}

void MainWindow::AppendToBox(const QString& lines) {
  QScrollBar* bar = inputBox_->verticalScrollBar();
  const bool showingEnd = bar->value() >= bar->maximum();
  // The newest frame is shown as it comes, unless the operator went back to an older one.
  const bool showingLast =
      records_.empty() || recordSlider_->value() >= static_cast<int>(records_.size());
  // The operator's cursor stays where it was, even at the very end: what they type next must
  // not run into a line that came in meanwhile.
  const QTextCursor operatorCursor = inputBox_->textCursor();
  const int operatorAnchor = operatorCursor.anchor();
  const int operatorPosition = operatorCursor.position();
  QTextCursor cursor(inputBox_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // On a line of its own: after the last line, unless that is empty.
  if (!cursor.block().text().isEmpty()) cursor.insertText(QStringLiteral("\n"));
  cursor.insertText(lines);
  appendingLive_ = true;
  cursor.endEditBlock();  // the text is decoded afresh here
  appendingLive_ = false;
  if (inputBox_->textCursor().position() != operatorPosition ||
      inputBox_->textCursor().anchor() != operatorAnchor) {
    QTextCursor restored(inputBox_->document());
    restored.setPosition(operatorAnchor);
    restored.setPosition(operatorPosition, QTextCursor::KeepAnchor);
    inputBox_->setTextCursor(restored);
  }
  if (showingEnd) {
    bar->setValue(bar->maximum());
    inputBox_->horizontalScrollBar()->setValue(0);  // frame lines are read from their start
  }
  if (showingLast && !records_.empty()) recordSlider_->setValue(recordSlider_->maximum());
}

void MainWindow::WriteTranscript(std::optional<double> utc, const QString& line) {
  QString error;
  if (transcript_.Append(utc, line, &error)) {
    if (!transcriptError_.isEmpty()) {
      transcriptError_.clear();
      ShowLiveStatus();
    }
    return;
  }
  transcriptError_ = error;
  ShowLiveStatus();
}

QString MainWindow::LiveStatus() const {
  QString status;
  if (isListening()) {
    status = QStringLiteral("Listening: ") + listener_->sourceName();
    if (listener_->toneHeard()) {
      status += QStringLiteral(", %1, %2 WPM")
                    .arg(ToneText(listener_->toneHz(), listener_->setToneHz().has_value()))
                    .arg(std::lround(listener_->wpm()));
    }
  } else if (isFollowing()) {
    status = QStringLiteral("Following: ") + QFileInfo(follower_->path()).fileName();
  } else {
    return QString();
  }
  // What the operator must act on comes first: the line may be too narrow for all of it.
  if (!transcriptError_.isEmpty()) return transcriptError_ + QStringLiteral("; ") + status;
  if (!liveNote_.isEmpty() && QDateTime::currentMSecsSinceEpoch() < liveNoteUntil_) {
    return status + QStringLiteral("; ") + liveNote_;
  }
  // Until the first line comes, the status line says where the lines will be kept.
  if (!liveLineSeen_) status += QStringLiteral("; lines go to ") + transcriptPath();
  return status;
}

void MainWindow::ShowLiveStatus() {
  const QString live = LiveStatus();
  if (live.isEmpty()) return;
  setStatusText(lastSummary_.isEmpty() ? live : live + QStringLiteral(" \u2014 ") + lastSummary_);
  // The whole of it, and the file, when the pointer rests on the status line.
  statusLine_->setToolTip(statusLine_->toolTip() + QStringLiteral("\nTranscript: ") +
                          QDir::toNativeSeparators(transcript_.path().isEmpty()
                                                       ? transcriptPath()
                                                       : transcript_.path()));
}

}  // namespace zantik::ui
