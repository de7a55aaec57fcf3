#pragma once
// File > History...: what the archive holds, pass by pass. The passes (runs of frames less than
// ten minutes apart) are listed with their start (UTC), length, frames, sources and stations;
// the chart below plots any channel over the time of reception across the passes chosen (all
// of them at first; click, Shift+click and Ctrl+click choose), and Export CSV writes the frames
// of the passes chosen as zantik-decode --history does. The window is not modal: the main window
// goes on decoding beside it.
//
// Reading the archive runs on a thread of the window's own, so that a year of passes never
// holds the window; loaded() says when the list and the chart are up to date.

#include <QItemSelection>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <vector>

#include "window_settings.h"
#include "zantik/archive/history.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QThread;
class QTimer;

namespace zantik::ui {

class HistoryChart;
class HistoryReader;

class HistoryWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryWindow(std::filesystem::path archivePath, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // Puts the window beside `window` where the screen has room, else over it.
  void placeNear(const QWidget* window);
  // Reads the passes again (the archive grows while the station listens); the passes chosen
  // stay chosen, and with all of them chosen, new ones are too.
  void reload();
  // Frames came into the archive: read again, soon, while the window is shown (a recording
  // stores its frames a block at a time; the list is read once they have settled).
  void archiveGrew();
  // Passes or a chart are being read.
  bool loading() const { return passes_pending_ != 0 || chart_pending_ != 0; }

  const std::vector<archive::Pass>& passes() const { return passes_; }
  // The passes chosen, as indices into passes(), in time order.
  std::vector<int> chosenPasses() const;
  void choosePasses(const std::vector<int>& indices);
  // The channel charted (0-14); TX1 Temp at first.
  void setChannel(int channel);
  int channel() const;

  // What the operator chose here, for the next run: the channel, the passes, the window's place
  // and size, where the last export went.
  HistoryChoices choices() const;
  // Takes them again. False when the place remembered is none or off every screen now: the
  // window then has its first size, for the caller to place.
  bool showChoices(const HistoryChoices& choices);

  // Writes the frames of the chosen passes to `path` as zantik-decode --history writes them (CSV),
  // on the window's thread of its own; `exported` says how it went.
  void exportCsv(const QString& path);

  QTableWidget* passTable() const { return pass_table_; }
  HistoryChart* chart() const { return chart_; }
  // The line under the chart: what is shown, or why nothing is.
  QString statusText() const;

 signals:
  void loaded();
  // Empty when the file was written; otherwise why not, naming the file.
  void exported(const QString& error);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend class HistoryReader;
  void OnPasses(int generation, std::vector<archive::Pass> passes, const QString& error);
  void OnChannel(int generation, std::vector<archive::ChartPoint> points, const QString& error);
  void OnExported(const QString& path, qulonglong frames, const QString& error);
  void FillTable(const std::vector<int>& chosen);
  std::vector<int> AllPasses() const;
  // The rows (in order, each once) as a selection of whole rows.
  QItemSelection RowsSelection(const std::vector<int>& rows) const;
  // Asks for the chart of the chosen passes, once the selection has settled.
  void ChartChosen();
  void ChooseExportFile();
  void ShowStatus();

  std::unique_ptr<QThread> thread_;
  HistoryReader* reader_ = nullptr;  // lives on thread_

  QTableWidget* pass_table_ = nullptr;
  QComboBox* channel_box_ = nullptr;
  QPushButton* export_button_ = nullptr;
  HistoryChart* chart_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* reload_soon_ = nullptr;

  std::vector<archive::Pass> passes_;
  std::vector<int> charted_;  // the passes of the chart, as indices into passes_
  int pass_generation_ = 0;
  int chart_generation_ = 0;
  int passes_pending_ = 0;
  int chart_pending_ = 0;
  bool chart_queued_ = false;
  bool ever_loaded_ = false;
  QString error_;  // of the last read
  QString note_;   // what the last export did
  QString export_folder_;
  // The passes to choose once they are read (by their start); none: all.
  std::vector<double> starts_to_choose_;
};

}  // namespace zantik::ui
