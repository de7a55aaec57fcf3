// What the main window keeps between runs: its size and place, the chart,
// the Listen and History windows' choices, the folders of the file dialogs and File > Open
// Recent. What is kept, and how a damaged file is read, is WindowSettings' business.

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "channel_chart.h"
#include "history_window.h"
#include "listen_window.h"
#include "main_window.h"
#include "record_view.h"
#include "window_placement.h"

namespace zantik::ui {

void MainWindow::RestoreWindowSettings() {
  const LayoutChoices layout = settings_.layout();
  // A place remembered from another arrangement of screens may be off every one now: the
  // window then opens as at the first start (Qt would only push it to the nearest edge).
  if (!layout.geometry.isEmpty() && ReachableOnScreens(layout.place, ScreenRooms())) {
    if (restoreGeometry(layout.geometry)) {
      restoreState(layout.state);
    } else {
      resize(first_size_);
      CentreOnScreen();
    }
  }
  chart_->setXAxis(layout.chart_x_axis);
  home_channel_ = layout.chart_channel;
  // The channel the operator last charted is titled over the empty chart, ready for the text.
  if (home_channel_ != kTx1TempChannel) record_view_->selectChannel(home_channel_);

  const ListenChoices listen = settings_.listen();
  if (listen.tone_hz) station_->setTone(*listen.tone_hz);

  const FolderChoices folders = settings_.folders();
  open_folder_ = folders.open;
  export_folder_ = folders.export_csv;
  follow_folder_ = folders.follow;
  recent_files_ = settings_.recentFiles();
  ShowRecentFiles();
}

FolderChoices MainWindow::Folders() const {
  return {.open = open_folder_, .export_csv = export_folder_, .follow = follow_folder_};
}

void MainWindow::saveWindowSettings() {
  LayoutChoices layout;
  layout.geometry = saveGeometry();
  layout.state = saveState();
  layout.place = NormalPlace(this);
  const int charted = record_view_->selectedChannel();
  layout.chart_channel = charted >= 0 ? charted : home_channel_;
  layout.chart_x_axis = chart_->xAxis();
  settings_.saveLayout(layout);

  // The boxes of the Listen window as the operator left them, started or not.
  const auto* listenWindow = findChild<ListenWindow*>(QString(), Qt::FindDirectChildrenOnly);
  ListenChoices listen = listenWindow ? listenWindow->choices() : settings_.listen();
  listen.tone_hz = station_->setToneHz();
  settings_.saveListen(listen);
  if (history_window_) settings_.saveHistory(history_window_->choices());
  settings_.saveFolders(Folders());
}

void MainWindow::resetWindowSettings() {
  settings_.clear();
  setWindowState(Qt::WindowNoState);
  resize(first_size_);
  CentreOnScreen();
  chart_->setXAxis(ChartXAxis::kRecord);
  home_channel_ = kTx1TempChannel;
  if (record_view_->selectedChannel() >= 0) record_view_->selectChannel(home_channel_);
  // A tone set while listening is what is being followed now: it stays until listening ends.
  if (!isListening()) station_->searchTone();
  if (auto* listenWindow = findChild<ListenWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
    listenWindow->showChoices(ListenChoices{});
  }
  if (history_window_) {
    history_window_->showChoices(HistoryChoices{});
    if (history_window_->isVisible()) history_window_->placeNear(this);
  }
  open_folder_.clear();
  export_folder_.clear();
  follow_folder_.clear();
  recent_files_.clear();
  ShowRecentFiles();
  setStatusText(QStringLiteral("Window layout and settings reset"));
}

void MainWindow::RememberOpened(const QStringList& paths) {
  if (paths.isEmpty()) return;
  open_folder_ = QFileInfo(paths.front()).absolutePath();
  // The first of several files opened together ends up first.
  for (auto path = paths.crbegin(); path != paths.crend(); ++path) {
    recent_files_ = settings_.addRecentFile(*path);
  }
  settings_.saveFolders(Folders());
  ShowRecentFiles();
}

bool MainWindow::openRecentFile(const QString& path, QString* error) {
  if (!QFileInfo::exists(path)) {
    recent_files_ = settings_.removeRecentFile(path);
    ShowRecentFiles();
    if (error) {
      *error = QStringLiteral(
                   "%1 is no longer there (moved, renamed or deleted); it is taken off the "
                   "recent files.")
                   .arg(QDir::toNativeSeparators(path));
    }
    return false;
  }
  return loadFiles({path}, error);
}

void MainWindow::clearRecentFiles() {
  settings_.clearRecentFiles();
  recent_files_.clear();
  ShowRecentFiles();
}

void MainWindow::ShowRecentFiles() {
  // Later, not now: this may run inside one of these actions' own signal.
  for (QAction* action : recent_menu_->actions()) {
    recent_menu_->removeAction(action);
    action->deleteLater();
  }
  recent_menu_->setEnabled(!recent_files_.isEmpty());
  int number = 0;
  for (const QString& path : recent_files_) {
    ++number;
    // 1 to 9 and 0 for the tenth, as the keyboard has them.
    const QString name = QDir::toNativeSeparators(path).replace(QLatin1Char('&'), "&&");
    QAction* open = recent_menu_->addAction(QStringLiteral("&%1 %2").arg(number % 10).arg(name));
    open->setObjectName(QStringLiteral("MenuFileRecent%1").arg(number));
    connect(open, &QAction::triggered, this, [this, path] {
      QString error;
      if (!openRecentFile(path, &error)) showOpenError(error);
    });
  }
  recent_menu_->addSeparator();
  QAction* clear = recent_menu_->addAction(QStringLiteral("&Clear Recent Files"));
  clear->setObjectName(QStringLiteral("MenuFileRecentClear"));
  connect(clear, &QAction::triggered, this, &MainWindow::clearRecentFiles);
}

}  // namespace zantik::ui
