#pragma once
// The station's telemetry archive as the window keeps it: every frame heard or opened goes in on
// a thread of the archive's own, so that the window and the station never wait on the database;
// the station settings (station.ini); and sharing with the satellite's team on a second thread,
// sending what waits as the archive library says (oldest first, with its backoff) whenever
// frames come in and when a wait is over. The window reads the states for its status line.
//
// A store that fails (a read-only or full disk, another program holding the database, a damaged
// file) is said once through storeStateChanged; the frames are kept and stored when it can, tried
// again at least every ten seconds while frames come, and decoding never waits for it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "zantik/archive/frame.h"
#include "zantik/station.h"

class QThread;

namespace zantik::ui {

class ArchiveStoreWorker;
class ArchiveShareWorker;

class ArchiveKeeper : public QObject {
  Q_OBJECT

 public:
  // The archive's file and station.ini; neither is touched before it is needed.
  ArchiveKeeper(std::filesystem::path archivePath, std::filesystem::path stationPath,
                QObject* parent = nullptr);
  // Stores what was handed over (one last try), gives up a frame being sent, ends the threads.
  ~ArchiveKeeper() override;

  const std::filesystem::path& archivePath() const { return archive_path_; }
  const std::filesystem::path& stationPath() const { return station_path_; }

  // From any thread: the frames go to the archive in the order handed over, under the station's
  // callsign when they name none.
  void store(std::vector<archive::Frame> frames);
  // The frames of text the operator asked to store (File > Add to Archive); `added` says how it
  // went. Tried at once, whatever wait a failure began.
  void add(std::vector<archive::Frame> frames);
  // Blocks until everything handed over so far has been tried.
  void waitUntilStored();

  // The settings as read at start or saved since, and what could not be used of the file.
  const StationSettings& station() const { return station_; }
  const QStringList& stationProblems() const { return station_problems_; }
  // Writes station.ini (its other lines kept) and shares by the new settings. False, with
  // *error naming the file and the reason, when it cannot be written; nothing changes then.
  bool saveStation(const StationSettings& settings, QString* error);

  // Why frames cannot be stored now ("Cannot store frames in the archive ...: ...; 3 frames are
  // kept to be stored when it can"); empty when they can.
  const QString& storeError() const { return store_error_; }

  struct ShareState {
    bool on = false;  // SHARE = YES
    std::size_t waiting = 0;
    std::size_t sent = 0;
    std::size_t refused = 0;
    QString lastError;  // why frames wait, or the last refusal; empty when all is well
    bool operator==(const ShareState&) const = default;
  };
  const ShareState& shareState() const { return share_state_; }
  // Sends what waits now, whatever wait a failure began (a test, or settings just saved).
  void shareNow();

 signals:
  void storeStateChanged();
  void shareStateChanged();
  // New frames are in the archive (the History window looks again).
  void framesStored();
  // After add(): frames new to the archive, frames it held already, and why the rest were not
  // stored (empty when all were).
  void added(qulonglong added, qulonglong already, const QString& error);

 private:
  friend class ArchiveStoreWorker;
  friend class ArchiveShareWorker;
  void OnStoreState(const QString& error, bool stored);
  void OnShareState(const ShareState& state);

  std::filesystem::path archive_path_;
  std::filesystem::path station_path_;
  StationSettings station_;
  QStringList station_problems_;
  QString store_error_;
  ShareState share_state_;
  std::unique_ptr<QThread> store_thread_;
  std::unique_ptr<QThread> share_thread_;
  ArchiveStoreWorker* storer_ = nullptr;  // lives on store_thread_
  ArchiveShareWorker* sharer_ = nullptr;  // lives on share_thread_
  std::atomic<bool> closing_{false};      // gives up the request under way
};

}  // namespace zantik::ui
