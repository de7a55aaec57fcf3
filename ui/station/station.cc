#include "station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <utility>

#include "archive_keeper.h"
#include "sound_card_source.h"
#include "zantik/archive/archive_sink.h"
#include "zantik/cw/waterfall.h"
#include "zantik/live/clock.h"
#include "zantik/live/receiver.h"
#include "zantik/live/source.h"
#include "zantik/live/transcript_writer.h"

namespace zantik::ui {
namespace {

// How often a followed log is looked at, and how often the quiet-stream rule and the readings
// are brought up to date.
constexpr int kFollowPollMs = 250;
constexpr int kTickMs = 250;

// Where the archive says a source's frames came from.
archive::Source StoredAs(const live::SourceDescription& description, const live::Source& source) {
  switch (description.kind) {
    case live::SourceDescription::Kind::kUdp:
      return {archive::SourceKind::kUdp, description.endpoint.Text()};
    case live::SourceDescription::Kind::kSoundCard:
      return {archive::SourceKind::kSoundCard, source.name()};
    case live::SourceDescription::Kind::kLog:
      return archive::FileSource(archive::SourceKind::kLog, description.path);
    case live::SourceDescription::Kind::kRawPcm:
    case live::SourceDescription::Kind::kRecording:
      return archive::FileSource(archive::SourceKind::kRecording, description.path);
    case live::SourceDescription::Kind::kText:
    case live::SourceDescription::Kind::kFile:
      break;
  }
  return archive::FileSource(archive::SourceKind::kText, description.path);
}

}  // namespace

// What the receiver notes of its source, to the window ("truncated, reading from the start").
class NoteSink final : public live::ReceiverSink {
 public:
  explicit NoteSink(Station* station) : station_(station) {}
  void OnNote(std::string_view note) override {
    const QString text = QString::fromUtf8(note.data(), static_cast<qsizetype>(note.size()));
    QMetaObject::invokeMethod(
        station_, [station = station_, text] { emit station->noted(text); }, Qt::QueuedConnection);
  }
  bool TakesRecords() const override { return false; }

 private:
  Station* station_;
};

// Everything that runs on the station's thread: the source, the receiver, the transcript and
// the waterfall. Its members are touched only there, but for the readings and the waterfall,
// which the window reads under their locks.
class StationWorker : public QObject {
 public:
  explicit StationWorker(Station* station)
      : station_(station), transcript_(std::filesystem::path(), &clock_) {}
  ~StationWorker() override { Stop(); }

  void SetArchive(ArchiveKeeper* archive) { archive_ = archive; }

  // Opens what `description` describes and hears it from now on, ending what was heard before; what
  // went wrong when it cannot be opened (what was heard then goes on).
  std::string Begin(const live::SourceDescription& description, std::optional<double> tone) {
    live::OpenOptions open;
    open.sound_card = [](const live::SourceDescription& card, std::string* error) {
      return std::unique_ptr<live::Source>(SoundCardSource::Open(card, error));
    };
    live::OpenedSource opened = live::OpenSource(description, open);
    if (!opened.source) return opened.error;
    Stop();
    source_ = std::move(opened.source);
    const live::Road road = source_->road();
    BeginReceiver(road, source_->sample_rate(),
                  road == live::Road::kLiveAudio ? tone : std::nullopt,
                  StoredAs(description, *source_));
    if (auto* udp = dynamic_cast<live::UdpSource*>(source_.get())) {
      notifier_ = new QSocketNotifier(udp->fd(), QSocketNotifier::Read, this);
      // A datagram waiting makes the notifier fire again: a flood is taken a bounded bite at a
      // time, between which the thread hears a stop.
      connect(notifier_, &QSocketNotifier::activated, this, [this] { Pump(); });
    } else if (auto* card = dynamic_cast<SoundCardSource*>(source_.get())) {
      card->CallWhenReady([this] { Pump(); });
    } else {
      poll_timer_ = new QTimer(this);
      poll_timer_->setInterval(kFollowPollMs);
      connect(poll_timer_, &QTimer::timeout, this, [this] { Pump(); });
      poll_timer_->start();
      Pump();  // what a log holds comes at once
    }
    return {};
  }

  const live::Source* source() const { return source_.get(); }

  // The line under way is finished and handed on; then the source is closed.
  void Stop() {
    if (!receiver_) return;
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    if (source_ && receiver_->road() == live::Road::kLiveAudio) {
      source_->Pump(*receiver_, 0);  // whatever is still queued for the station is heard too
    }
    CloseSource();
    delete tick_timer_;
    tick_timer_ = nullptr;
    receiver_->set_working_rate_tap({});
    receiver_->Finish();
    Deliver();
    receiver_.reset();
    archived_.reset();
    archive_sink_.reset();
    {
      const std::lock_guard lock(waterfall_lock_);
      waterfall_.reset();
    }
    const std::lock_guard lock(readings_lock_);
    readings_.toneHeard = false;
    readings_.impulsiveNoise = false;
    readings_.levelDb = -100;
  }

  void SetTone(double hz) {
    if (receiver_) receiver_->SetTone(hz);
  }
  void SearchTone() {
    if (receiver_) receiver_->SearchTone();
  }

  Station::Readings readings() const {
    const std::lock_guard lock(readings_lock_);
    return readings_;
  }
  const cw::Waterfall* waterfall() const { return waterfall_.get(); }
  std::mutex& waterfallLock() const { return waterfall_lock_; }

 private:
  void BeginReceiver(live::Road road, double rate, std::optional<double> tone,
                     archive::Source stored) {
    live::ReceiverOptions options;
    options.tone_hz = tone;
    // What a log held before it was followed is shown as it stands: when it was received is
    // not known here.
    options.date_lines_before_following = false;
    std::vector<live::ReceiverSink*> sinks = {&transcript_sink_, &lines_, &notes_};
    if (archive_ != nullptr) {
      // The keeper stamps the station's callsign on them.
      archive_sink_ = std::make_unique<archive::ArchiveSink>(
          [this](archive::Frame frame) { heard_frames_.push_back(std::move(frame)); },
          std::move(stored), std::string());
      archived_ = std::make_unique<live::DecodeSinkAdapter>(archive_sink_.get(), false);
      sinks.push_back(archived_.get());
    }
    receiver_ = std::make_unique<live::Receiver>(road, rate, &clock_, options, std::move(sinks));
    if (road == live::Road::kLiveAudio) {
      {
        const std::lock_guard lock(waterfall_lock_);
        waterfall_ = std::make_unique<cw::Waterfall>();
      }
      receiver_->set_working_rate_tap([this](std::span<const float> samples) {
        const std::lock_guard lock(waterfall_lock_);
        waterfall_->Process(samples, receiver_->tone_locked() ? receiver_->tone_hz() : 0,
                            receiver_->candidates_hz());
      });
    }
    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(kTickMs);
    connect(tick_timer_, &QTimer::timeout, this, [this] {
      if (!receiver_) return;
      // The socket is also looked at now and then, whether or not its notifier spoke.
      if (notifier_ != nullptr) {
        Pump();
      } else {
        receiver_->Tick();
        Deliver();
      }
    });
    tick_timer_->start();
    Deliver();
  }

  void Pump() {
    if (!source_ || !receiver_) return;
    const live::Pumped pumped = source_->Pump(*receiver_, 0);
    receiver_->Tick();
    if (pumped == live::Pumped::kFailed) {
      Interrupt(QString::fromStdString(source_->error()));  // it names the source
      return;
    }
    Deliver();
  }

  // Hands what came on to the window in one batch, and the frames to the archive, and brings the
  // readings up to date.
  void Deliver() {
    if (archive_sink_) {
      archive_sink_->Flush();  // the line is complete: so is its frame
      if (!heard_frames_.empty() && archive_ != nullptr) {
        archive_->store(std::move(heard_frames_));
        heard_frames_.clear();
      }
    }
    if (!lines_.empty()) {
      std::vector<live::ReceivedLine> taken = lines_.Take();
      QList<live::ReceivedLine> batch(std::make_move_iterator(taken.begin()),
                                      std::make_move_iterator(taken.end()));
      QMetaObject::invokeMethod(
          station_, [station = station_, batch] { emit station->linesHeard(batch); },
          Qt::QueuedConnection);
    }
    const std::lock_guard lock(readings_lock_);
    if (receiver_) {
      readings_.toneHeard = receiver_->tone_heard();
      readings_.toneHz = receiver_->tone_hz();
      readings_.wpm = receiver_->wpm();
      readings_.impulsiveNoise = receiver_->impulsive_noise();
      readings_.levelDb = receiver_->level_db();
    }
    readings_.transcriptError = QString::fromStdString(transcript_.error());
    readings_.transcriptPath = QString::fromStdString(transcript_.path().string());
  }

  void Interrupt(const QString& reason) {
    Stop();
    QMetaObject::invokeMethod(
        station_, [station = station_, reason] { station->OnInterrupted(reason); },
        Qt::QueuedConnection);
  }

  void CloseSource() {
    delete notifier_;
    notifier_ = nullptr;
    delete poll_timer_;
    poll_timer_ = nullptr;
    source_.reset();
  }

  friend class Station;

  Station* station_;
  live::SystemClock clock_;
  live::TranscriptWriter transcript_;
  ArchiveKeeper* archive_ = nullptr;
  std::unique_ptr<archive::ArchiveSink> archive_sink_;  // the receiver's, while it lives
  std::unique_ptr<live::DecodeSinkAdapter> archived_;   // ... as a sink of the receiver's list
  live::TranscriptSink transcript_sink_{&transcript_};
  live::LineCollector lines_;  // lines of the pump under way, handed on at its end
  NoteSink notes_{station_};
  std::vector<archive::Frame> heard_frames_;  // of the pump under way
  std::unique_ptr<live::Receiver> receiver_;
  std::unique_ptr<live::Source> source_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* poll_timer_ = nullptr;
  QTimer* tick_timer_ = nullptr;

  mutable std::mutex readings_lock_;
  Station::Readings readings_;
  mutable std::mutex waterfall_lock_;
  std::unique_ptr<cw::Waterfall> waterfall_;
};

Station::Station(QObject* parent) : QObject(parent), thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(QStringLiteral("Station"));
  worker_ = new StationWorker(this);
  worker_->moveToThread(thread_.get());
  thread_->start();
}

void Station::setArchive(ArchiveKeeper* archive) {
  QMetaObject::invokeMethod(
      worker_, [worker = worker_, archive] { worker->SetArchive(archive); },
      Qt::BlockingQueuedConnection);
}

Station::~Station() {
  stop();
  QMetaObject::invokeMethod(
      worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

bool Station::Begin(const live::SourceDescription& description, QString* failure, QString* name) {
  std::string error;
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, &error, &description, tone = set_tone_] {
        error = worker->Begin(description, tone);
      },
      Qt::BlockingQueuedConnection);
  if (!error.empty()) {
    *failure = QString::fromLocal8Bit(error);
    return false;
  }
  *name = description.kind == live::SourceDescription::Kind::kUdp
              ? QStringLiteral("UDP ") + QString::fromStdString(description.endpoint.Text())
              : QString::fromStdString(worker_->source()->name());
  return true;
}

bool Station::start(const live::SourceDescription& description, QString* error) {
  const bool following = isFollowing();
  QString failure;
  QString name;
  if (!Begin(description, &failure, &name)) {
    // "cannot listen on ..." begins a sentence of its own here.
    if (!failure.isEmpty()) failure[0] = failure.at(0).toUpper();
    if (error) *error = failure;
    return false;
  }
  kind_ =
      description.kind == live::SourceDescription::Kind::kLog ? Kind::kFollowing : Kind::kListening;
  source_name_ = name;
  // What the source ended before it handed on, and what a log holds, come in now, as they
  // would have from the window's own thread.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (isListening()) emit listeningStarted(following);
  return true;
}

bool Station::followLog(const QString& path, QString* error) {
  const bool listening = isListening();
  QString failure;
  QString name;
  if (!Begin(live::SourceDescription::Log(QFile::encodeName(path).toStdString()), &failure,
             &name)) {
    if (error) {
      const auto colon = failure.lastIndexOf(QStringLiteral(": "));
      const QString reason = colon < 0 ? failure : failure.mid(colon + 2);
      *error = QStringLiteral("Cannot follow %1: %2").arg(QDir::toNativeSeparators(path), reason);
    }
    return false;
  }
  kind_ = Kind::kFollowing;
  source_name_ = path;
  // What the log holds comes in now, as it would have from the window's own thread.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (listening) emit listeningStopped();
  return true;
}

void Station::stop() {
  if (kind_ == Kind::kIdle) return;
  const bool listening = isListening();
  kind_ = Kind::kIdle;
  QMetaObject::invokeMethod(
      worker_, [worker = worker_] { worker->Stop(); }, Qt::BlockingQueuedConnection);
  // The lines it handed on at its end come in before this returns.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (listening) emit listeningStopped();
}

void Station::OnInterrupted(const QString& reason) {
  if (kind_ == Kind::kIdle) return;
  kind_ = Kind::kIdle;
  emit interrupted(reason);
}

void Station::setTone(double hz) {
  set_tone_ = hz;
  QMetaObject::invokeMethod(
      worker_, [worker = worker_, hz] { worker->SetTone(hz); }, Qt::QueuedConnection);
}

void Station::searchTone() {
  set_tone_.reset();
  QMetaObject::invokeMethod(
      worker_, [worker = worker_] { worker->SearchTone(); }, Qt::QueuedConnection);
}

Station::Readings Station::readings() const { return worker_->readings(); }

const cw::Waterfall* Station::waterfall() const {
  return isListening() ? worker_->waterfall() : nullptr;
}

std::mutex& Station::waterfallLock() const { return worker_->waterfallLock(); }

QString Station::transcriptFolder() {
  return QString::fromStdString(live::TranscriptWriter::DefaultFolder().string());
}

QString Station::transcriptPathFor(double utc) {
  return QString::fromStdString(
      live::TranscriptWriter::DailyPath(live::TranscriptWriter::DefaultFolder(), utc).string());
}

}  // namespace zantik::ui
