// The main window and the telemetry archive: File > Add to Archive, History... and Station...,
// and the archive's word on the status line (frames that cannot be stored, and sharing).

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdint>
#include <string>

#include "archive_keeper.h"
#include "history_window.h"
#include "main_window.h"
#include "recording_loader.h"
#include "station_dialog.h"
#include "zantik/archive/frame.h"

namespace zantik::ui {
namespace {

QString FrameCount(std::size_t n) {
  return n == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(n);
}

}  // namespace

void MainWindow::BuildArchiveActions(QMenu* fileMenu) {
  fileMenu->addSeparator();
  QAction* add = fileMenu->addAction(QStringLiteral("Add to &Archive"));
  add->setObjectName(QStringLiteral("MenuFileAddToArchive"));
  add->setToolTip(QStringLiteral("Store the frames of the text in the telemetry archive"));
  connect(add, &QAction::triggered, this, [this] { addToArchive(); });
  QAction* history = fileMenu->addAction(QStringLiteral("&History..."));
  history->setObjectName(QStringLiteral("MenuFileHistory"));
  connect(history, &QAction::triggered, this, [this] { showHistory(); });
  QAction* station = fileMenu->addAction(QStringLiteral("S&tation..."));
  station->setObjectName(QStringLiteral("MenuFileStation"));
  connect(station, &QAction::triggered, this, &MainWindow::ChooseStationSettings);
  fileMenu->addSeparator();

  connect(archive_, &ArchiveKeeper::added, this,
          [this](qulonglong added, qulonglong already, const QString& error) {
            if (!error.isEmpty()) {
              // The archive's failure stands first on the status line already.
              setStatusText(last_summary_);
              return;
            }
            QString said = FrameCount(added) + QStringLiteral(" added to the archive");
            if (already > 0) {
              said += QStringLiteral(", %1 there already").arg(FrameCount(already));
            }
            setStatusText(said);
          });
}

bool MainWindow::addToArchive() {
  // A text file opened is the source of its frames, as zantik-decode --archive would store them;
  // anything else is text as pasted, named by where it came from when that is known.
  const std::vector<std::string> sources = recordSources();
  const bool openedText = !opened_file_.isEmpty() && !IsRecordingFile(opened_file_);
  const QString openedName = QFileInfo(opened_file_).fileName();
  std::vector<archive::Frame> frames;
  const std::vector<TelemetryRecord>& records = document_.records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    // Heard or followed here: stored as it came, with its time.
    if (document_.IsHeard(record.line)) continue;
    const std::span<const UnreadableField> found = document_.UnreadableFieldsOf(i);
    const std::vector<UnreadableField> fields(found.begin(), found.end());
    archive::Frame frame;
    frame.text = LineText(record.line);
    frame.record = record;
    std::uint16_t unreadable = 0;
    for (const UnreadableField& f : fields)
      unreadable |= static_cast<std::uint16_t>(1u << f.channel);
    frame.suspect_reasons = archive::SuspectReasons(
        fields, static_cast<std::uint16_t>(record.suspect & ~unreadable), record.mode);
    const std::string& name = sources[i];
    if (openedText && QString::fromStdString(name) == openedName) {
      frame.source = archive::FileSource(archive::SourceKind::kLog,
                                         QFile::encodeName(opened_file_).toStdString());
    } else {
      frame.source = {archive::SourceKind::kText, name == "-" ? std::string() : name};
    }
    frames.push_back(std::move(frame));
  }
  if (frames.empty()) {
    setStatusText(records.empty()
                      ? QStringLiteral("No frame in the text to add to the archive")
                      : QStringLiteral("The frames of the text went to the archive as they were "
                                       "heard"));
    return false;
  }
  setStatusText(QStringLiteral("Adding %1 to the archive...").arg(FrameCount(frames.size())));
  archive_->add(std::move(frames));
  return true;
}

HistoryWindow* MainWindow::showHistory() {
  if (history_window_ == nullptr) {
    history_window_ = new HistoryWindow(archive_->archivePath(), this);
    connect(archive_, &ArchiveKeeper::framesStored, history_window_, &HistoryWindow::archiveGrew);
    if (!history_window_->showChoices(settings_.history())) history_window_->placeNear(this);
  }
  history_window_->show();
  history_window_->raise();
  history_window_->activateWindow();
  return history_window_;
}

void MainWindow::ChooseStationSettings() {
  StationDialog dialog(archive_->station(), archive_->stationProblems(),
                       QString::fromStdString(archive_->stationPath().string()), this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::optional<StationSettings> settings = dialog.settings();
  if (!settings) return;
  QString error;
  if (!archive_->saveStation(*settings, &error)) {
    QMessageBox::warning(this, QStringLiteral("Station"), error);
    return;
  }
  setStatusText(
      QStringLiteral("Station settings saved in %1")
          .arg(QDir::toNativeSeparators(QString::fromStdString(archive_->stationPath().string()))));
}

void MainWindow::ShowStatusLine() {
  if (status_line_ == nullptr) return;
  QString text = status_text_;
  // Frames that cannot be stored come first: the operator must act on it.
  const QString& storeError = archive_->storeError();
  if (!storeError.isEmpty()) {
    text = text.isEmpty() ? storeError : storeError + QStringLiteral("; ") + text;
  }
  const ArchiveKeeper::ShareState& share = archive_->shareState();
  if (share.on) {
    QString sharing = QStringLiteral("SiDS: %1 waiting").arg(share.waiting);
    if (!share.lastError.isEmpty()) sharing += QStringLiteral("; ") + share.lastError;
    text = text.isEmpty() ? sharing : text + QStringLiteral(" \u2014 ") + sharing;
  }
  status_line_->setText(text);
  // A long summary shows from its start, and whole when the pointer rests on it: as rich text,
  // which the tip wraps to the screen, where plain text would run off its edge in one line.
  status_line_->setCursorPosition(0);
  status_line_->setToolTip(
      text.isEmpty() ? QString() : QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()));
}

}  // namespace zantik::ui
