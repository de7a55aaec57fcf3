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
#include <optional>
#include <string>

#include "box_text.h"
#include "large_text_view.h"
#include "main_window.h"
#include "tone_text.h"
#include "zantik/live/source_description.h"

namespace zantik::ui {
namespace {

// How long the status line keeps saying what became of a followed log.
constexpr qint64 kLiveNoteMs = 30000;

}  // namespace

bool MainWindow::isListening() const { return station_->isListening(); }

bool MainWindow::isFollowing() const { return station_->isFollowing(); }

QString MainWindow::transcriptPath() const {
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  return QDir::toNativeSeparators(Station::transcriptPathFor(now));
}

QString MainWindow::transcriptFileWritten() const {
  return QDir::toNativeSeparators(station_->readings().transcriptPath);
}

bool MainWindow::startListeningUdp(quint16 port, QString* error) {
  return startListeningUdp(QStringLiteral("127.0.0.1"), port, live::kDefaultSampleRate, error);
}

bool MainWindow::startListeningUdp(const QString& address, quint16 port, int sampleRate,
                                   QString* error) {
  std::string problem;
  const std::optional<live::SourceDescription> description = live::ParseSourceDescription(
      QStringLiteral("udp:%1:%2@%3").arg(address).arg(port).arg(sampleRate).toStdString(),
      &problem);
  if (!description) {
    if (error) *error = QStringLiteral("Cannot listen: %1").arg(QString::fromStdString(problem));
    return false;
  }
  return station_->start(*description, error);  // ListeningStarted follows; a log followed goes on
}

bool MainWindow::startListeningAudio(const QAudioDevice& device, QString* error) {
  return station_->start(live::SourceDescription::SoundCard(device.id().toStdString()), error);
}

void MainWindow::ListeningStarted(bool endedFollowing) {
  if (endedFollowing) FollowingEnded();
  MarkSource(station_->sourceName(), false);
  live_line_seen_ = false;
  live_ticker_->start();
  ShowLiveStatus();
  emit listeningChanged(true);
}

void MainWindow::stopListening() {
  if (!isListening()) return;
  station_->stop();  // the line under way comes in through appendHeardLines, then ListeningStopped
}

void MainWindow::ListeningStopped() {
  live_ticker_->stop();
  QString said = QStringLiteral("Listening stopped");
  if (!transcriptFileWritten().isEmpty()) {
    said += QStringLiteral("; the lines heard are in %1").arg(transcriptFileWritten());
  }
  setStatusText(last_summary_.isEmpty() ? said : said + QStringLiteral(" \u2014 ") + last_summary_);
  emit listeningChanged(false);
}

bool MainWindow::followLog(const QString& path, QString* error) {
  // A log that cannot be read changes nothing: what was heard or followed goes on.
  const bool listening = isListening();
  const bool following = isFollowing();
  live_line_seen_ = false;
  live_note_.clear();
  follow_action_->setText(QStringLiteral("Stop &Following Log"));
  MarkSource(QFileInfo(path).fileName(), false);
  if (!station_->followLog(path, error)) {
    follow_action_->setText(following ? QStringLiteral("Stop &Following Log")
                                      : QStringLiteral("&Follow Log..."));
    return false;
  }
  if (listening) {
    emit listeningChanged(false);
  }
  live_ticker_->start();
  ShowLiveStatus();  // names the log, and the transcript file until the first line comes
  return true;
}

void MainWindow::stopFollowing() {
  if (!isFollowing()) return;
  station_->stop();  // an unfinished last line comes in through appendHeardLines
  FollowingEnded();
}

void MainWindow::FollowingEnded() {
  live_ticker_->stop();
  follow_action_->setText(QStringLiteral("&Follow Log..."));
  setStatusText(last_summary_.isEmpty()
                    ? QStringLiteral("Following stopped")
                    : QStringLiteral("Following stopped \u2014 ") + last_summary_);
}

void MainWindow::ChooseLogToFollow() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Follow a CW decoder's log"), follow_folder_,
      QStringLiteral("Text files (*.txt *.log);;All files (*)"));
  if (path.isEmpty()) return;
  follow_folder_ = QFileInfo(path).absolutePath();
  settings_.saveFolders(Folders());
  QString error;
  if (!followLog(path, &error)) QMessageBox::warning(this, QStringLiteral("Follow Log"), error);
}

void MainWindow::appendHeardLines(const QList<live::ReceivedLine>& lines) {
  QStringList texts;
  std::vector<live::ReceivedLine> came;
  for (const live::ReceivedLine& line : lines) {
    if (line.heard && line.text.empty()) continue;  // nothing was keyed there
    texts << QString::fromStdString(line.text);
    came.push_back(line);
  }
  if (texts.isEmpty()) return;
  live_line_seen_ = true;
  appended_ = &came;
  AppendToBox(texts.join(QLatin1Char('\n')));
  appended_ = nullptr;
}

void MainWindow::OnStationNote(const QString& note) {
  // "cw.log was truncated, reading from the start"
  live_note_ = QStringLiteral("%1 was %2").arg(QFileInfo(station_->sourceName()).fileName(), note);
  live_note_until_ = QDateTime::currentMSecsSinceEpoch() + kLiveNoteMs;
  ShowLiveStatus();
}

void MainWindow::AppendToBox(const QString& lines) {
  // A text that outgrows the box (a long watch, a large log followed) moves to the large view
  // as the document read it; the lines come after it there.
  if (!large_ && input_box_->document()->characterCount() + lines.size() > large_text_characters_) {
    ShowLargeText(BoxTextOf(BoxText(*input_box_->document())), true);
  }
  if (large_) {
    AppendToLargeText(lines);
    return;
  }
  QScrollBar* bar = input_box_->verticalScrollBar();
  const bool showingEnd = bar->value() >= bar->maximum();
  // The newest frame is shown as it comes, unless the operator went back to an older one.
  const bool showingLast =
      records().empty() || record_slider_->value() >= static_cast<int>(records().size());
  // The operator's cursor stays where it was, even at the very end: what they type next must
  // not run into a line that came in meanwhile.
  const QTextCursor operatorCursor = input_box_->textCursor();
  const int operatorAnchor = operatorCursor.anchor();
  const int operatorPosition = operatorCursor.position();
  QTextCursor cursor(input_box_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // On a line of its own: after the last line, unless that is empty.
  if (!cursor.block().text().isEmpty()) cursor.insertText(QStringLiteral("\n"));
  const int firstBlock = cursor.blockNumber();
  cursor.insertText(lines);
  appending_live_ = true;
  appended_from_ = firstBlock;  // only what came is decoded, not the whole box again
  cursor.endEditBlock();
  appended_from_ = -1;
  appending_live_ = false;
  if (input_box_->textCursor().position() != operatorPosition ||
      input_box_->textCursor().anchor() != operatorAnchor) {
    QTextCursor restored(input_box_->document());
    restored.setPosition(operatorAnchor);
    restored.setPosition(operatorPosition, QTextCursor::KeepAnchor);
    input_box_->setTextCursor(restored);
  }
  if (showingEnd) {
    bar->setValue(bar->maximum());
    input_box_->horizontalScrollBar()->setValue(0);  // frame lines are read from their start
  }
  if (showingLast && !records().empty()) record_slider_->setValue(record_slider_->maximum());
}

void MainWindow::AppendToLargeText(const QString& lines) {
  const bool showingLast =
      records().empty() || record_slider_->value() >= static_cast<int>(records().size());
  const std::size_t first = large_view_->appendLines(BoxTextOf(lines));
  if (appended_ != nullptr) {
    document_.Append(first, *appended_,
                     first > 1 ? large_view_->line(first - 2) : std::string_view());
  }
  appending_live_ = true;
  ShowAppended(-1);
  appending_live_ = false;
  if (showingLast && !records().empty()) record_slider_->setValue(record_slider_->maximum());
}

QString MainWindow::LiveStatus() const {
  QString status;
  const Station::Readings readings = station_->readings();
  if (isListening()) {
    status = QStringLiteral("Listening: ") + station_->sourceName();
    if (readings.toneHeard) {
      status += QStringLiteral(", %1, %2 WPM")
                    .arg(ToneText(readings.toneHz, station_->setToneHz().has_value()))
                    .arg(std::lround(readings.wpm));
    }
    if (readings.impulsiveNoise) status += QStringLiteral(", impulsive noise: blanking");
  } else if (isFollowing()) {
    status = QStringLiteral("Following: ") + QFileInfo(station_->sourceName()).fileName();
  } else {
    return QString();
  }
  // What the operator must act on comes first: the line may be too narrow for all of it.
  if (!readings.transcriptError.isEmpty()) {
    return readings.transcriptError + QStringLiteral("; ") + status;
  }
  if (!live_note_.isEmpty() && QDateTime::currentMSecsSinceEpoch() < live_note_until_) {
    return status + QStringLiteral("; ") + live_note_;
  }
  // Until the first line comes, the status line says where the lines will be kept.
  if (!live_line_seen_) status += QStringLiteral("; lines go to ") + transcriptPath();
  return status;
}

void MainWindow::ShowLiveStatus() {
  const QString live = LiveStatus();
  if (live.isEmpty()) return;
  setStatusText(last_summary_.isEmpty() ? live : live + QStringLiteral(" \u2014 ") + last_summary_);
  // The whole of it, and the file, when the pointer rests on the status line.
  status_line_->setToolTip(
      status_line_->toolTip() + QStringLiteral("\nTranscript: ") +
      (transcriptFileWritten().isEmpty() ? transcriptPath() : transcriptFileWritten()));
}

}  // namespace zantik::ui
