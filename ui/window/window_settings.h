#pragma once
// What the window remembers between runs: its size and place, the Listen window's source, the
// chart's channel and x axis, the History window's choices, the folders of the file dialogs and
// the files opened last. Kept in window.ini beside station.ini (ConfigFolder(), so that
// $XDG_CONFIG_HOME moves it too), never in conf.ini, whose keys are the operator's own.
//
// Every value is checked as it is read: one that is missing, of the wrong kind or out of range
// is its default, the others are kept. Reading never writes: a damaged file stays as it is until
// the window saves what it shows.

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "channel_chart.h"
#include "zantik/live/source_description.h"
#include "zantik/satellite.h"

namespace zantik::ui {

// The main window's place and chart.
struct LayoutChoices {
  QByteArray geometry;  // QWidget::saveGeometry; empty: the first start's size, centred
  QByteArray state;     // QMainWindow::saveState
  // Where the frame stood (when not maximised), in screen coordinates: to tell whether the
  // geometry is still on a screen before it is taken (Qt would only push a window that is off
  // every screen to the nearest edge).
  QRect place;
  // Charted after every change of the text (and at start, when it was remembered).
  int chart_channel = kTx1TempChannel;
  ChartXAxis chart_x_axis = ChartXAxis::kRecord;
};

// File > Listen...
struct ListenChoices {
  QString source = QStringLiteral("UDP");  // a sound card's description, or "UDP"
  QString address = QStringLiteral("127.0.0.1");
  int port = live::kDefaultUdpPort;
  int rate = live::kDefaultSampleRate;
  std::optional<double> tone_hz;  // the tone the operator set; none: it is searched for
};

// File > History...
struct HistoryChoices {
  int channel = kTx1TempChannel;
  // The passes chosen, by their start (UTC seconds); none: all of them, as at first.
  std::vector<double> pass_starts;
  QByteArray geometry;  // empty: beside the main window
  QRect place;          // as LayoutChoices::place
  QString export_folder;
};

// Where each file dialog starts; empty: where it starts at first.
struct FolderChoices {
  QString open;
  QString export_csv;
  QString follow;
};

class WindowSettings {
 public:
  static constexpr int kRecentFiles = 10;

  // ConfigFolder()/window.ini, as the environment says now.
  static QString DefaultPath();
  explicit WindowSettings(QString path = DefaultPath());
  const QString& path() const { return path_; }

  // Each read from the file as it is now.
  LayoutChoices layout() const;
  ListenChoices listen() const;
  HistoryChoices history() const;
  FolderChoices folders() const;
  // Newest first, at most kRecentFiles, each once.
  QStringList recentFiles() const;

  // Each writes its own group at once, leaving the others as they are in the file.
  void saveLayout(const LayoutChoices& layout) const;
  void saveListen(const ListenChoices& listen) const;
  void saveHistory(const HistoryChoices& history) const;
  void saveFolders(const FolderChoices& folders) const;
  // `path` goes first (made absolute); the list as it now stands is returned.
  QStringList addRecentFile(const QString& path) const;
  QStringList removeRecentFile(const QString& path) const;
  void clearRecentFiles() const;

  // Forgets everything: the file goes, and every choice is its default again.
  void clear() const;

 private:
  void SaveRecentFiles(const QStringList& files) const;

  QString path_;
};

}  // namespace zantik::ui
