/*
 * Lists the archive's passes in a table and charts one channel over the passes selected. Every
 * archive read goes through HistoryReader on the window's own thread, over its own Archive
 * connection. reload queues a pass read, OnPasses refills the table while keeping the selection by
 * pass start time, ChartChosen merges selection changes into one channel read, and OnChannel hands
 * the points to HistoryChart. Each request carries a generation number, and a reply whose number
 * is no longer current is dropped, so only the newest answer is shown. CSV export runs through the
 * same reader behind any queued reads, and ShowStatus builds the status line from the shared
 * error, pending and note fields.
 */
#include "history_window.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>

#include "history_chart.h"
#include "ui_style.h"
#include "value_text.h"
#include "window_placement.h"
#include "zantik/channel_table.h"
#include "zantik/record_export.h"

namespace zantik::ui {
namespace {

// The order must match the header labels set in the constructor.
enum Column { kStartColumn, kLengthColumn, kFramesColumn, kSourceColumn, kStationColumn };

// Frames that came in are looked at this long after the first of them.
constexpr int kReloadAfterMs = 2000;
// Used at start, and whenever saved geometry cannot be restored.
constexpr QSize kFirstSize(860, 640);
// Rows are handed to the file in blocks of about this size.
constexpr std::size_t kBlockBytes = 64 * 1024;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// "9 min 12 s", "1 h 05 min", "0 s".
QString LengthText(double seconds) {
  // Negative lengths count as 0 and seconds are rounded. For example, 552 s gives "9 min 12 s",
  // 3900 s gives "1 h 05 min" (seconds dropped, minutes two digits), and 59.6 s rounds to "1 min 0
  // s".
  const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  if (whole >= 3600) {
    return QStringLiteral("%1 h %2 min")
        .arg(whole / 3600)
        .arg((whole % 3600) / 60, 2, 10, QLatin1Char('0'));
  }
  if (whole >= 60) return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
  return QStringLiteral("%1 s").arg(whole);
}

QString Joined(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list << Text(name);
  return list.join(QStringLiteral(", "));
}

QString ChannelName(int channel) {
  // `channel` must be a valid index into ChannelTable; a unit, where there is one, is added in
  // brackets after the caption.
  const ChannelSpec& row = ChannelTable[static_cast<std::size_t>(channel)];
  QString name = QString::fromUtf8(row.caption.data(), static_cast<qsizetype>(row.caption.size()));
  if (!row.unit.empty()) {
    name += QStringLiteral(" [%1]").arg(
        QString::fromUtf8(row.unit.data(), static_cast<qsizetype>(row.unit.size())));
  }
  return name;
}

QString Count(std::size_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so 0 reads "0 frames".
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

// Reads the archive on the window's thread of its own, with a connection of its own, and hands
// what it read back to the window.
class HistoryReader : public QObject {
 public:
  HistoryReader(HistoryWindow* window, const std::filesystem::path& path)
      : window_(window), archive_(path) {}

  // The generation is passed back unchanged so the window can tell a stale reply from the current
  // one; the error is posted along with whatever passes were listed.
  void Passes(int generation) {
    std::vector<archive::Pass> passes;
    std::string error;
    archive::ListPasses(archive_, {}, &passes, &error);
    Post([generation, passes = std::move(passes), error = Text(error)](HistoryWindow* w) mutable {
      w->OnPasses(generation, std::move(passes), error);
    });
  }

  void Channel(int generation, std::vector<archive::Pass> passes, int channel) {
    std::vector<archive::ChartPoint> points;
    std::string error;
    archive::LoadChannel(archive_, passes, channel, &points, &error);
    Post([generation, points = std::move(points), error = Text(error)](HistoryWindow* w) mutable {
      w->OnChannel(generation, std::move(points), error);
    });
  }

  // The frames of the passes, as zantik-decode --history writes them, through a file that
  // replaces nothing until it is complete.
  void Export(std::vector<archive::Pass> passes, const QString& path) {
    // QSaveFile writes elsewhere and replaces the target only on commit; cancelWriting discards
    // the partial output, leaving any existing file unchanged.
    QSaveFile file(path);
    std::size_t count = 0;
    QString error;
    const auto fail = [&](const QString& reason) {
      error = QStringLiteral("The CSV file %1 could not be written: %2")
                  .arg(QDir::toNativeSeparators(path), reason);
      file.cancelWriting();
    };
    if (!file.open(QIODevice::WriteOnly)) {
      fail(file.errorString());
    } else {
      std::string block;
      bool written = true;
      const auto handOver = [&] {
        // Once a write comes up short, `written` stays false and the short-circuit skips every
        // later write.
        written = written && file.write(block.data(), qint64(block.size())) == qint64(block.size());
        block.clear();
      };
      // The header goes into the first block, ahead of all rows.
      AppendHeader(ExportFormat::kCsv, &block);
      std::string readError;
      for (const archive::Pass& pass : passes) {
        const bool read = archive::ForEachFrame(
            archive_, archive::TimeRange{pass.start, pass.end},
            [&](const archive::StoredFrame& stored) {
              // Rows are numbered from 1 across all passes, and the callback returns whether
              // writing still succeeds.
              AppendRow(ExportFormat::kCsv, ++count, archive::SourceLabel(stored.frame.source),
                        stored.frame.record, &block);
              if (block.size() >= kBlockBytes) handOver();
              return written;
            },
            &readError);
        // A false result from ForEachFrame ends the loop over the remaining passes.
        if (!read) break;
      }
      // Writes out the last partial block, which is below kBlockBytes.
      handOver();
      // A read error takes precedence over a write error; the count still reports the rows built
      // before the stop.
      if (!readError.empty()) {
        error = Text(readError);
        file.cancelWriting();
      } else if (!written || !file.commit()) {
        fail(file.errorString());
      }
    }
    Post([path, count, error](HistoryWindow* w) { w->OnExported(path, count, error); });
  }

 private:
  template <typename Fn>
  void Post(Fn fn) {
    // Queued to the window's thread, where the lambda is called with the window pointer.
    QMetaObject::invokeMethod(
        window_, [window = window_, fn = std::move(fn)]() mutable { fn(window); },
        Qt::QueuedConnection);
  }

  HistoryWindow* window_;
  archive::Archive archive_;
};

HistoryWindow::HistoryWindow(std::filesystem::path archivePath, QWidget* parent)
    : QWidget(parent, Qt::Window), thread_(std::make_unique<QThread>()) {
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QStringLiteral("History"));
  // Closing only hides the window, so its passes, selection and reader survive until it is shown
  // again.
  setAttribute(Qt::WA_DeleteOnClose, false);

  pass_table_ = new QTableWidget(0, 5, this);
  pass_table_->setObjectName(QStringLiteral("HistoryPasses"));
  pass_table_->setAccessibleName(QStringLiteral("Passes"));
  pass_table_->setHorizontalHeaderLabels({QStringLiteral("Start (UTC)"), QStringLiteral("Length"),
                                          QStringLiteral("Frames"), QStringLiteral("Source"),
                                          QStringLiteral("Station")});
  pass_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  pass_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  pass_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  pass_table_->setWordWrap(false);
  pass_table_->setTextElideMode(Qt::ElideMiddle);
  pass_table_->verticalHeader()->setVisible(true);
  pass_table_->verticalHeader()->setDefaultSectionSize(pass_table_->fontMetrics().height() + 6);
  pass_table_->horizontalHeader()->setStretchLastSection(false);
  pass_table_->horizontalHeader()->setSectionResizeMode(kSourceColumn, QHeaderView::Stretch);
  pass_table_->setFont(RowFont());
  connect(pass_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ChartChosen(); });

  auto* controls = new QWidget(this);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  auto* channelLabel = new QLabel(QStringLiteral("&Channel:"), controls);
  channel_box_ = new QComboBox(controls);
  channel_box_->setObjectName(QStringLiteral("HistoryChannel"));
  // Each item's data is the channel index, which channel() reads back.
  for (int ch = 0; ch < kChannelCount; ++ch) channel_box_->addItem(ChannelName(ch), ch);
  channel_box_->setCurrentIndex(kTx1TempChannel);
  channelLabel->setBuddy(channel_box_);
  connect(channel_box_, &QComboBox::currentIndexChanged, this, [this] { ChartChosen(); });
  auto* reloadButton = new QPushButton(QStringLiteral("&Refresh"), controls);
  reloadButton->setObjectName(QStringLiteral("HistoryRefresh"));
  reloadButton->setToolTip(
      QStringLiteral("Read the passes again: the archive grows as frames come in"));
  connect(reloadButton, &QPushButton::clicked, this, &HistoryWindow::reload);
  export_button_ = new QPushButton(QStringLiteral("&Export CSV..."), controls);
  export_button_->setObjectName(QStringLiteral("HistoryExportCsv"));
  export_button_->setToolTip(QStringLiteral("Write the frames of the passes chosen to a CSV file"));
  // Enabled once a chart request finds chosen passes.
  export_button_->setEnabled(false);
  connect(export_button_, &QPushButton::clicked, this, &HistoryWindow::ChooseExportFile);
  row->addWidget(channelLabel);
  row->addWidget(channel_box_);
  row->addStretch(1);
  row->addWidget(reloadButton);
  row->addWidget(export_button_);

  chart_ = new HistoryChart(this);
  chart_->setMinimumHeight(220);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("HistoryStatus"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setWordWrap(true);

  auto* chartPart = new QWidget(this);
  auto* chartLayout = new QVBoxLayout(chartPart);
  chartLayout->setContentsMargins(0, 0, 0, 0);
  chartLayout->addWidget(controls);
  chartLayout->addWidget(chart_, 1);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(pass_table_);
  splitter->addWidget(chartPart);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);
  splitter->setChildrenCollapsible(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(status_);
  resize(kFirstSize);

  // Bursts of new frames cause one reload 2 s after the first; a window hidden at that moment
  // skips it and reloads in showEvent instead.
  reload_soon_ = new QTimer(this);
  reload_soon_->setSingleShot(true);
  reload_soon_->setInterval(kReloadAfterMs);
  connect(reload_soon_, &QTimer::timeout, this, [this] {
    if (isVisible()) reload();
  });

  thread_->setObjectName(QStringLiteral("History"));
  reader_ = new HistoryReader(this, archivePath);
  reader_->moveToThread(thread_.get());
  thread_->start();
  // Queues the first pass read; the table fills in OnPasses.
  reload();
}

HistoryWindow::~HistoryWindow() {
  // The blocking delete runs after every read already queued, then the thread is stopped.
  QMetaObject::invokeMethod(
      reader_, [reader = reader_] { delete reader; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

void HistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown again later: the archive has grown meanwhile.
  if (ever_loaded_ && !loading()) reload();
}

HistoryChoices HistoryWindow::choices() const {
  HistoryChoices choices;
  choices.channel = channel();
  choices.geometry = saveGeometry();
  choices.place = NormalPlace(this);
  choices.export_folder = export_folder_;
  const std::vector<int> chosen = chosenPasses();
  if (!ever_loaded_) {
    choices.pass_starts = starts_to_choose_;
  } else if (chosen.size() != passes_.size()) {
    for (int index : chosen) choices.pass_starts.push_back(passes_[std::size_t(index)].start);
  }
  return choices;
}

bool HistoryWindow::showChoices(const HistoryChoices& choices) {
  setChannel(choices.channel);
  export_folder_ = choices.export_folder;
  starts_to_choose_ = choices.pass_starts;
  // Before the first reading, OnPasses applies starts_to_choose_ itself.
  if (ever_loaded_) {
    // The passes are read already: chosen now, as they would have been then.
    std::vector<int> chosen;
    const std::set<double> starts(choices.pass_starts.begin(), choices.pass_starts.end());
    for (std::size_t i = 0; i < passes_.size(); ++i) {
      // Starts must match exactly; no starts chooses every pass.
      if (starts.empty() || starts.count(passes_[i].start) > 0) chosen.push_back(int(i));
    }
    if (chosen.empty()) chosen = AllPasses();
    choosePasses(chosen);
  }
  // Geometry is restored only when it exists, its place is reachable on the current screens, and
  // restoreGeometry accepts it; otherwise the first size is used and false is returned.
  if (!choices.geometry.isEmpty() && ReachableOnScreens(choices.place, ScreenRooms()) &&
      restoreGeometry(choices.geometry)) {
    return true;
  }
  setWindowState(Qt::WindowNoState);
  resize(kFirstSize);
  return false;
}

void HistoryWindow::placeNear(const QWidget* window) {
  PlaceBeside(this, window, {Beside::kRightThenLeft, NoRoom::kOverTheMiddle});
}

void HistoryWindow::archiveGrew() {
  if (isVisible() && !reload_soon_->isActive()) reload_soon_->start();
}

void HistoryWindow::reload() {
  // Raising the generation makes any pass reply already on its way stale.
  const int generation = ++pass_generation_;
  passes_pending_ = 1;
  ShowStatus();
  QMetaObject::invokeMethod(
      reader_, [reader = reader_, generation] { reader->Passes(generation); },
      Qt::QueuedConnection);
}

void HistoryWindow::OnPasses(int generation, std::vector<archive::Pass> passes,
                             const QString& error) {
  // A stale reply leaves passes_pending_ set, which is right because the newer request is still
  // out.
  if (generation != pass_generation_) return;
  passes_pending_ = 0;
  error_ = error;
  // The passes chosen stay chosen (by their start, which a pass keeps as it grows); with all or
  // none chosen, as at first, all are.
  // At the first reading, those chosen when the window was last closed.
  std::set<double> chosenStarts;
  // These indexes refer to the old passes_, so they must be read before passes_ is replaced below.
  const std::vector<int> before = chosenPasses();
  // All or none chosen carries over as all, so new passes join the selection: 5 of 5 chosen, with
  // a reload finding 6, chooses all 6.
  bool all = before.empty() || before.size() == passes_.size();
  for (int index : before) chosenStarts.insert(passes_[static_cast<std::size_t>(index)].start);
  const bool first = !ever_loaded_;
  if (first) {
    chosenStarts = {starts_to_choose_.begin(), starts_to_choose_.end()};
    all = chosenStarts.empty();
  }
  passes_ = std::move(passes);
  std::vector<int> chosen;
  for (std::size_t i = 0; i < passes_.size(); ++i) {
    if (all || chosenStarts.count(passes_[i].start) > 0) chosen.push_back(static_cast<int>(i));
  }
  // None of those is there any more (the archive was replaced): all, as at first.
  if (first && chosen.empty()) chosen = AllPasses();
  ever_loaded_ = true;
  FillTable(chosen);
  // FillTable's selection changes are silenced, so the chart is asked for here; clearing
  // chart_queued_ makes ChartChosen schedule a fresh request even if one was already scheduled.
  chart_queued_ = false;
  ChartChosen();
}

void HistoryWindow::FillTable(const std::vector<int>& chosen) {
  // Without this, rebuilding the rows would emit selectionChanged for every change.
  const QSignalBlocker quiet(pass_table_->selectionModel());
  pass_table_->clearSelection();
  pass_table_->setRowCount(static_cast<int>(passes_.size()));
  for (std::size_t i = 0; i < passes_.size(); ++i) {
    const archive::Pass& pass = passes_[i];
    const int r = static_cast<int>(i);
    const auto set = [&](int column, const QString& text, Qt::Alignment align) {
      auto* item = new QTableWidgetItem(text);
      item->setTextAlignment(align | Qt::AlignVCenter);
      item->setToolTip(text);
      pass_table_->setItem(r, column, item);
    };
    set(kStartColumn,
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(pass.start)), QTimeZone::utc())
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        Qt::AlignLeft);
    set(kLengthColumn, LengthText(pass.length()), Qt::AlignRight);
    set(kFramesColumn, QString::number(pass.frames), Qt::AlignRight);
    set(kSourceColumn, Joined(pass.sources), Qt::AlignLeft);
    set(kStationColumn, Joined(pass.stations), Qt::AlignLeft);
  }
  // One ClearAndSelect over ranges replaces the whole selection at once.
  pass_table_->selectionModel()->select(RowsSelection(chosen), QItemSelectionModel::ClearAndSelect);
  pass_table_->resizeColumnToContents(kStartColumn);
  pass_table_->resizeColumnToContents(kLengthColumn);
  pass_table_->resizeColumnToContents(kFramesColumn);
  // The source column stretches to fill the table, so it is not sized to its contents.
  pass_table_->resizeColumnToContents(kStationColumn);
  // The newest pass is where the operator looks first.
  if (!passes_.empty()) pass_table_->scrollToBottom();
}

std::vector<int> HistoryWindow::AllPasses() const {
  std::vector<int> all(passes_.size());
  std::iota(all.begin(), all.end(), 0);
  return all;
}

std::vector<int> HistoryWindow::chosenPasses() const {
  // From the selection's ranges: asking the model row by row takes a second for a year.
  std::set<int> rows;
  for (const QItemSelectionRange& range : pass_table_->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
  }
  // The std::set leaves the rows ascending and without duplicates.
  return {rows.begin(), rows.end()};
}

QItemSelection HistoryWindow::RowsSelection(const std::vector<int>& rows) const {
  // Neighbouring rows as one range each: all of a year's passes are a single one.
  QItemSelection selection;
  const int last = pass_table_->columnCount() - 1;
  for (std::size_t i = 0; i < rows.size();) {
    // Each run of consecutive rows becomes one whole-row range: {2,3,4,7} gives rows 2–4 and row
    // 7. A run outside the table is skipped, so rows must be ascending.
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    if (rows[i] >= 0 && rows[j] < pass_table_->rowCount()) {
      selection.select(pass_table_->model()->index(rows[i], 0),
                       pass_table_->model()->index(rows[j], last));
    }
    i = j + 1;
  }
  return selection;
}

void HistoryWindow::choosePasses(const std::vector<int>& indices) {
  std::vector<int> rows = indices;
  // Sorted and deduplicated, because RowsSelection expects ascending rows.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  pass_table_->selectionModel()->select(RowsSelection(rows), QItemSelectionModel::ClearAndSelect);
}

void HistoryWindow::setChannel(int channel) {
  // Out-of-range channels are ignored; a real change fires currentIndexChanged and so recharts.
  if (channel >= 0 && channel < kChannelCount) channel_box_->setCurrentIndex(channel);
}

int HistoryWindow::channel() const { return channel_box_->currentData().toInt(); }

void HistoryWindow::ChartChosen() {
  // A drag over the rows changes the selection many times: the chart is asked for once.
  chart_pending_ = 1;
  if (chart_queued_) return;
  chart_queued_ = true;
  // The zero-delay shot runs after the events already queued, so one drag's many selection changes
  // produce one request.
  QTimer::singleShot(0, this, [this] {
    chart_queued_ = false;
    // charted_ is the snapshot that OnChannel and ShowStatus use, not the live selection.
    charted_ = chosenPasses();
    std::vector<archive::Pass> passes;
    for (int index : charted_) passes.push_back(passes_[static_cast<std::size_t>(index)]);
    export_button_->setEnabled(!passes.empty());
    const int generation = ++chart_generation_;
    const int channel = this->channel();
    ShowStatus();
    QMetaObject::invokeMethod(
        reader_,
        [reader = reader_, generation, passes = std::move(passes), channel]() mutable {
          reader->Channel(generation, std::move(passes), channel);
        },
        Qt::QueuedConnection);
  });
}

void HistoryWindow::OnChannel(int generation, std::vector<archive::ChartPoint> points,
                              const QString& error) {
  // A reply is dropped if it is stale or if another request is already scheduled to replace it.
  if (generation != chart_generation_ || chart_queued_) return;
  chart_pending_ = 0;
  // A channel read without error keeps an earlier error, such as one from reading the passes.
  if (!error.isEmpty()) error_ = error;
  std::vector<archive::Pass> passes;
  std::vector<int> numbers;
  for (int index : charted_) {
    passes.push_back(passes_[static_cast<std::size_t>(index)]);
    // Pass numbers are row index plus 1, matching the table's 1-based vertical header.
    numbers.push_back(index + 1);
  }
  chart_->setPoints(channel(), std::move(points), std::move(passes), std::move(numbers));
  ShowStatus();
  if (!loading()) emit loaded();
}

void HistoryWindow::exportCsv(const QString& path) {
  std::vector<archive::Pass> passes;
  // Exports the current selection, which may differ from the passes charted.
  for (int index : chosenPasses()) passes.push_back(passes_[static_cast<std::size_t>(index)]);
  note_ = QStringLiteral("Exporting to %1...").arg(QDir::toNativeSeparators(path));
  ShowStatus();
  QMetaObject::invokeMethod(
      reader_,
      [reader = reader_, passes = std::move(passes), path]() mutable {
        reader->Export(std::move(passes), path);
      },
      Qt::QueuedConnection);
}

void HistoryWindow::OnExported(const QString& path, qulonglong frames, const QString& error) {
  // The note remains in the status line until another export replaces it; `exported` carries the
  // error, empty on success.
  note_ = error.isEmpty()
              ? QStringLiteral("%1 exported to %2")
                    .arg(Count(frames, "frame", "frames"), QDir::toNativeSeparators(path))
              : error;
  ShowStatus();
  emit exported(error);
}

void HistoryWindow::ChooseExportFile() {
  if (chosenPasses().empty()) return;
  QString folder = export_folder_.isEmpty() ? QDir::homePath() : export_folder_;
  // The default name carries today's date in the last folder used, or the home folder.
  const QString name = QStringLiteral("zantik_history_%1.csv")
                           .arg(QDate::currentDate().toString(QStringLiteral("ddMMyyyy")));
  QString path =
      QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QDir(folder).filePath(name),
                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
  if (path.isEmpty()) return;
  // ".csv" is added unless the name already ends with it, in any case; the folder is remembered
  // before the export finishes.
  if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
  export_folder_ = QFileInfo(path).absolutePath();
  exportCsv(path);
}

QString HistoryWindow::statusText() const { return status_->text(); }

void HistoryWindow::ShowStatus() {
  // An error overrides everything, "Reading" appears only before the first load, then the
  // empty-archive text, then counts such as "12 passes, 340 frames; 3 passes chosen: 280 values of
  // …".
  QString text;
  if (!error_.isEmpty()) {
    text = error_;
  } else if (passes_pending_ != 0 && !ever_loaded_) {
    text = QStringLiteral("Reading the archive...");
  } else if (passes_.empty()) {
    text = QStringLiteral(
        "No frame with a UTC time of reception in the archive yet: frames heard live, and "
        "those of recordings whose start is known, come here");
  } else {
    std::size_t frames = 0;
    for (const archive::Pass& pass : passes_) frames += pass.frames;
    text = Count(passes_.size(), "pass", "passes") + QStringLiteral(", ") +
           Count(frames, "frame", "frames") + QStringLiteral("; ");
    const std::size_t chosen = charted_.size();
    if (chosen == 0) {
      text += QStringLiteral("choose passes to chart them");
    } else if (chart_pending_ != 0) {
      text += QStringLiteral("reading %1...").arg(channel_box_->currentText());
    } else {
      text += QStringLiteral("%1 chosen: %2 of %3")
                  .arg(Count(chosen, "pass", "passes"))
                  .arg(Count(chart_->pointCount(), "value", "values"))
                  .arg(channel_box_->currentText());
    }
  }
  // The note is appended after a dash to whichever text was chosen.
  if (!note_.isEmpty()) text += QStringLiteral(" \u2014 ") + note_;
  status_->setText(text);
}

}  // namespace zantik::ui
