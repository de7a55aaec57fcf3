/*
 * Keeps the archive off the window's thread. ArchiveKeeper owns two QThreads: one runs
 * ArchiveStoreWorker, which queues frames into an ArchiveWriter and flushes them; the other runs
 * ArchiveShareWorker, which sends waiting frames over an Archive connection of its own. The keeper
 * reaches the workers only through queued lambdas, and the workers answer by queuing OnStoreState,
 * OnShareState or the added signal back to the keeper, so store_error_ and share_state_ change
 * only on the keeper's thread. A store that added frames starts a share round, while a store that
 * failed or left frames behind arms a single-shot retry timer on the store thread. Destruction
 * sets closing_, finishes and deletes each worker on its own thread with blocking calls, then
 * quits and waits for both threads.
 */
#include "archive_keeper.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "zantik/archive/archive.h"
#include "zantik/archive/archive_writer.h"
#include "zantik/archive/share.h"

namespace zantik::ui {
namespace {

// After a store that failed, the archive is tried again this long after (while frames come in,
// or by a timer when none does): a locked database costs its busy timeout at every try.
constexpr std::chrono::seconds kStoreRetryWait{10};
// At most this many frames a call, so that new settings or closing are heard between calls.
constexpr std::size_t kFramesPerShareCall = 50;
// With nothing waiting, the archive is looked at now and then all the same: another program
// (zantik-decode) may have stored frames.
constexpr int kShareIdleMs = 10 * 60 * 1000;

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Everything that stores frames, on the keeper's store thread.
class ArchiveStoreWorker : public QObject {
 public:
  // The timer is a child of the worker, so the keeper's moveToThread takes it along and it fires
  // on the store thread; the same wait is given to the writer and used as the timer interval.
  ArchiveStoreWorker(ArchiveKeeper* keeper, const std::filesystem::path& path, std::string station)
      : keeper_(keeper), archive_(path), writer_(&archive_), station_(std::move(station)) {
    writer_.set_retry_wait(kStoreRetryWait);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kStoreRetryWait));
    // When the retry fires, the writer flushes whatever it still holds, and Report re-arms the
    // timer if something is still waiting.
    connect(retry_, &QTimer::timeout, this, [this] {
      writer_.Flush();
      Report();
    });
  }

  // Affects only frames queued after this call; frames already in the writer keep the station they
  // were given.
  void SetStation(std::string callsign) { station_ = std::move(callsign); }

  void Store(std::vector<archive::Frame> frames) {
    Queue(std::move(frames));
    writer_.Flush();
    Report();
  }

  // The counts are the growth of the writer's running totals over this one call: added 120 before
  // and 125 after reports 5. The error, by contrast, is the writer's whole current error, not one
  // limited to this call.
  void Add(std::vector<archive::Frame> frames) {
    const archive::StoreResult before = writer_.totals();
    Queue(std::move(frames));
    writer_.Finish();
    const archive::StoreResult& after = writer_.totals();
    const qulonglong added = after.added - before.added;
    const qulonglong already = after.already - before.already;
    const QString error = Text(after.error);
    // The signal is emitted on the keeper's thread, because the lambda is queued to the keeper.
    QMetaObject::invokeMethod(
        keeper_,
        [keeper = keeper_, added, already, error] { emit keeper->added(added, already, error); },
        Qt::QueuedConnection);
    Report();
  }

  // Run by the keeper's destructor as the last thing before the worker is deleted.
  void Finish() {
    writer_.Finish();
    Report();
  }

 private:
  // A frame that names no station takes the callsign current at queueing time.
  void Queue(std::vector<archive::Frame> frames) {
    for (archive::Frame& frame : frames) {
      if (frame.station.empty()) frame.station = station_;
      writer_.Add(std::move(frame));
    }
  }

  // Tells the keeper what changed, and tries again later what could not be stored.
  void Report() {
    const archive::StoreResult& totals = writer_.totals();
    // Reports stored only when the added total grew since the last report: from 10 to 12 gives
    // true, while a second report at 12 gives false.
    const bool stored = totals.added > reported_added_;
    reported_added_ = totals.added;
    const QString error = Text(totals.error);
    // Nothing is posted when no frames were added and the error text is unchanged, so a failure
    // that repeats is said once.
    if (stored || error != reported_error_) {
      reported_error_ = error;
      QMetaObject::invokeMethod(
          keeper_, [keeper = keeper_, error, stored] { keeper->OnStoreState(error, stored); },
          Qt::QueuedConnection);
    }
    // Frames still wait when the last store failed, the writer holds queued frames, or the archive
    // keeps some. The isActive check stops repeated reports from pushing a pending retry further
    // away.
    const bool waiting = !totals.ok() || writer_.queued() > 0 || archive_.kept_count() > 0;
    if (waiting && !retry_->isActive()) retry_->start();
  }

  ArchiveKeeper* keeper_;
  archive::Archive archive_;
  archive::ArchiveWriter writer_;
  std::string station_;
  QTimer* retry_ = nullptr;
  // The added total and error text from the last report, compared against the next one.
  std::size_t reported_added_ = 0;
  QString reported_error_;
};

// Sharing, on the keeper's share thread: its own connection to the archive, so that a slow
// server never holds up storing.
class ArchiveShareWorker : public QObject {
 public:
  // `closing` points into the keeper, which deletes this worker before its own members go.
  ArchiveShareWorker(ArchiveKeeper* keeper, const std::filesystem::path& path,
                     const std::atomic<bool>* closing)
      : keeper_(keeper), archive_(path), closing_(closing) {
    next_ = new QTimer(this);
    next_->setSingleShot(true);
    // A timer round respects the library's backoff, unlike SetStation and shareNow.
    connect(next_, &QTimer::timeout, this, [this] { Share(false); });
  }

  // New settings are tried at once, ignoring any backoff.
  void SetStation(const StationSettings& settings) {
    settings_ = settings;
    Share(true);
  }

  // Sends what waits (what the backoff lets go, unless `now`), says how it stands, and sets the
  // timer for the next round.
  void Share(bool now) {
    // Stopping first makes this call the only pending round. Sharing off or closing returns
    // without restarting the timer, so rounds stop until SetStation is called again.
    next_->stop();
    ArchiveKeeper::ShareState state;
    state.on = settings_.share;
    if (!settings_.share || closing_->load()) {
      Post(state);
      return;
    }
    archive::ShareOptions options;
    options.max_frames = kFramesPerShareCall;
    // With `now`, frames go even where the backoff would make them wait; `stop` lets the library
    // give up once the keeper is closing.
    options.wait_for_backoff = !now;
    options.stop = closing_;
    const archive::ShareResult result = archive::ShareWaiting(archive_, settings_, options);
    if (closing_->load()) return;
    archive::ShareStatus status;
    std::string error;
    // The archive's own counts are preferred; if they cannot be read, only the round's waiting
    // count is shown and sent and refused stay 0.
    if (archive::ReadShareStatus(archive_, &status, &error)) {
      state.waiting = status.waiting;
      state.sent = status.sent;
      state.refused = status.refused;
    } else {
      state.waiting = result.waiting;
    }
    // A failure from this round is shown before an error from reading the status.
    state.lastError = Text(!result.last_error.empty() ? result.last_error : error);
    Post(state);

    // Without a retry time, the next look is in ten minutes. With one, the delay is clamped
    // between 1 s and 10 min: 30 s ahead gives 30000 ms, a time already past gives 1000 ms, and an
    // hour ahead gives 600000 ms.
    int waitMs = kShareIdleMs;
    if (result.next_try) {
      const double now_utc =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      waitMs = static_cast<int>(std::clamp((*result.next_try - now_utc) * 1000.0, 1000.0,
                                           static_cast<double>(kShareIdleMs)));
    } else if (result.sent + result.refused > 0 && state.waiting > 0) {
      waitMs = 0;  // more of the backlog, after whatever else came meanwhile
    }
    // A zero delay still runs after the events already queued on this thread, so new settings or
    // closing are seen between batches.
    next_->start(waitMs);
  }

 private:
  void Post(const ArchiveKeeper::ShareState& state) {
    QMetaObject::invokeMethod(
        keeper_, [keeper = keeper_, state] { keeper->OnShareState(state); }, Qt::QueuedConnection);
  }

  ArchiveKeeper* keeper_;
  archive::Archive archive_;
  const std::atomic<bool>* closing_;
  StationSettings settings_;
  QTimer* next_ = nullptr;
};

// The station file is read once here, and share_state_.on is set early so the status is right
// before the first round reports.
ArchiveKeeper::ArchiveKeeper(std::filesystem::path archivePath, std::filesystem::path stationPath,
                             QObject* parent)
    : QObject(parent),
      archive_path_(std::move(archivePath)),
      station_path_(std::move(stationPath)),
      store_thread_(std::make_unique<QThread>()),
      share_thread_(std::make_unique<QThread>()) {
  const StationFile file = ReadStationFile(station_path_);
  station_ = file.settings;
  for (const std::string& problem : file.problems) station_problems_ << Text(problem);
  share_state_.on = station_.share;

  store_thread_->setObjectName(QStringLiteral("Archive"));
  // Each worker is built on this thread and moved before its thread starts; from then on it is
  // reached only through queued calls.
  storer_ = new ArchiveStoreWorker(this, archive_path_, station_.callsign);
  storer_->moveToThread(store_thread_.get());
  store_thread_->start();

  share_thread_->setObjectName(QStringLiteral("Sharing"));
  sharer_ = new ArchiveShareWorker(this, archive_path_, &closing_);
  sharer_->moveToThread(share_thread_.get());
  share_thread_->start();
  // Queued, so the first share round runs on the share thread.
  QMetaObject::invokeMethod(
      sharer_, [sharer = sharer_, settings = station_] { sharer->SetStation(settings); },
      Qt::QueuedConnection);
}

ArchiveKeeper::~ArchiveKeeper() {
  // Set first so that a share round in progress can stop early rather than hold up the blocking
  // delete below.
  closing_ = true;
  // A blocking call runs after every call already queued to the store thread, so frames handed
  // over earlier are tried before Finish.
  QMetaObject::invokeMethod(
      storer_,
      [storer = storer_] {
        storer->Finish();
        delete storer;
      },
      Qt::BlockingQueuedConnection);
  QMetaObject::invokeMethod(
      sharer_, [sharer = sharer_] { delete sharer; }, Qt::BlockingQueuedConnection);
  // The threads are quit only after both workers are deleted, since each delete runs on its
  // worker's thread.
  for (QThread* thread : {store_thread_.get(), share_thread_.get()}) {
    thread->quit();
    thread->wait();
  }
}

void ArchiveKeeper::store(std::vector<archive::Frame> frames) {
  // An empty batch is dropped here, whereas add() always runs so that its added signal still
  // fires, with zero counts.
  if (frames.empty()) return;
  QMetaObject::invokeMethod(
      storer_,
      [storer = storer_, frames = std::move(frames)]() mutable {
        storer->Store(std::move(frames));
      },
      Qt::QueuedConnection);
}

void ArchiveKeeper::add(std::vector<archive::Frame> frames) {
  QMetaObject::invokeMethod(
      storer_,
      [storer = storer_, frames = std::move(frames)]() mutable { storer->Add(std::move(frames)); },
      Qt::QueuedConnection);
}

// Calls queued to one receiver run in order, so this empty blocking call returns once every
// earlier store or add has run.
void ArchiveKeeper::waitUntilStored() {
  QMetaObject::invokeMethod(
      storer_, [] {}, Qt::BlockingQueuedConnection);
}

bool ArchiveKeeper::saveStation(const StationSettings& settings, QString* error) {
  std::string failure;
  // station_ and the workers are left untouched unless the file was written.
  if (!WriteStationFile(station_path_, settings, &failure)) {
    if (error != nullptr) *error = Text(failure);
    return false;
  }
  station_ = settings;
  station_problems_.clear();
  QMetaObject::invokeMethod(
      storer_, [storer = storer_, callsign = settings.callsign] { storer->SetStation(callsign); },
      Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      sharer_, [sharer = sharer_, settings] { sharer->SetStation(settings); },
      Qt::QueuedConnection);
  return true;
}

void ArchiveKeeper::shareNow() {
  QMetaObject::invokeMethod(
      sharer_, [sharer = sharer_] { sharer->Share(true); }, Qt::QueuedConnection);
}

// storeStateChanged fires only when the error text changes; frames newly added start a share round
// that respects the backoff.
void ArchiveKeeper::OnStoreState(const QString& error, bool stored) {
  if (error != store_error_) {
    store_error_ = error;
    emit storeStateChanged();
  }
  if (stored) {
    emit framesStored();
    // Frames new to the archive may be shared.
    QMetaObject::invokeMethod(
        sharer_, [sharer = sharer_] { sharer->Share(false); }, Qt::QueuedConnection);
  }
}

void ArchiveKeeper::OnShareState(const ShareState& state) {
  // The defaulted operator== compares every field, so any change to the counts or error is
  // signalled.
  if (state == share_state_) return;
  share_state_ = state;
  emit shareStateChanged();
}

}  // namespace zantik::ui
