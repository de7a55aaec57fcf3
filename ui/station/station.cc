#include "station.h"

#include <QAudioSource>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <utility>

#include "archive_keeper.h"
#include "zantik/archive/archive_sink.h"
#include "zantik/cw/waterfall.h"
#include "zantik/live/clock.h"
#include "zantik/live/receiver.h"
#include "zantik/live/source.h"
#include "zantik/live/transcript_writer.h"

namespace zantik::ui {
namespace {

// A sound card is asked for this; it may offer something else, which is taken as it is.
constexpr int kAudioSampleRate = 48000;
// How often a followed log is looked at, and how often the quiet-stream rule and the readings
// are brought up to date.
constexpr int kFollowPollMs = 250;
constexpr int kTickMs = 250;

QString AudioErrorText(QAudio::Error error) {
  switch (error) {
    case QAudio::OpenError:
      return QStringLiteral("it could not be opened");
    case QAudio::IOError:
      return QStringLiteral("it could not be read");
    case QAudio::UnderrunError:
      return QStringLiteral("it stopped sending audio");
    case QAudio::FatalError:
      return QStringLiteral("it is no longer there");
    case QAudio::NoError:
      break;
  }
  return QStringLiteral("it stopped");
}

// One sample of any of Qt's formats as a float in [-1, 1].
float SampleAt(const char* at, QAudioFormat::SampleFormat format) {
  switch (format) {
    case QAudioFormat::UInt8:
      return (static_cast<float>(static_cast<unsigned char>(*at)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
      qint16 v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case QAudioFormat::Int32: {
      qint32 v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
      float v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    default:
      return 0;
  }
}

}  // namespace

// What the receiver notes of its source, to the window ("truncated, reading from the start").
class NoteSink final : public live::ReceiverSink {
 public:
  explicit NoteSink(Station* station) : station_(station) {}
  void OnNote(std::string_view note) override {
    const QString text = QString::fromUtf8(note.data(), static_cast<qsizetype>(note.size()));
    QMetaObject::invokeMethod(
        station_, [station = station_, text] { emit station->noted(text); },
        Qt::QueuedConnection);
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

  void BeginUdp(std::unique_ptr<live::UdpSource> udp, double rate, std::optional<double> tone) {
    Stop();
    BeginReceiver(live::Road::kLiveAudio, rate, tone,
                  archive::Source{archive::SourceKind::kUdp, udp->where().Text()});
    notifier_ = new QSocketNotifier(udp->fd(), QSocketNotifier::Read, this);
    source_ = std::move(udp);
    // A datagram waiting makes the notifier fire again: a flood is taken a bounded bite at a
    // time, between which the thread hears a stop.
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Pump(); });
  }

  QString BeginAudio(const QAudioDevice& device, std::optional<double> tone) {
    Stop();
    QAudioFormat format;
    format.setSampleRate(kAudioSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) format = device.preferredFormat();
    if (format.sampleRate() < 8000 || format.sampleRate() > 192000 ||
        format.bytesPerFrame() <= 0 || format.sampleFormat() == QAudioFormat::Unknown) {
      return QStringLiteral("Cannot listen to %1: it offers no usable audio format")
          .arg(device.description());
    }
    auto* audio = new QAudioSource(device, format, this);
    QIODevice* input = audio->start();
    if (input == nullptr || audio->error() != QAudio::NoError) {
      const QString error = QStringLiteral("Cannot listen to %1: %2")
                                .arg(device.description(), AudioErrorText(audio->error()));
      delete audio;
      return error;
    }
    audio_ = audio;
    audio_input_ = input;
    format_ = format;
    audio_bytes_.clear();
    audio_name_ = device.description();
    BeginReceiver(live::Road::kLiveAudio, format.sampleRate(), tone,
                  archive::Source{archive::SourceKind::kSoundCard, audio_name_.toStdString()});
    connect(audio_input_, &QIODevice::readyRead, this, [this] {
      TakeAudio();
      Deliver();
    });
    connect(audio_, &QAudioSource::stateChanged, this, [this] { OnAudioState(); });
    return QString();
  }

  void BeginFollow(std::unique_ptr<live::LogSource> log) {
    Stop();
    const archive::Source stored = archive::FileSource(archive::SourceKind::kLog, log->path());
    source_ = std::move(log);
    BeginReceiver(live::Road::kLiveText, 0, std::nullopt, stored);
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(kFollowPollMs);
    connect(poll_timer_, &QTimer::timeout, this, [this] { Pump(); });
    poll_timer_->start();
    Pump();  // what the log holds comes at once
  }

  // The line under way is finished and handed on; then the source is closed.
  void Stop() {
    if (!receiver_) return;
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    if (source_ && receiver_->road() == live::Road::kLiveAudio) {
      source_->Pump(*receiver_, 0);  // whatever is still queued for the station is heard too
    }
    TakeAudio();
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
      const QString reason = QString::fromStdString(source_->name() + ": " + source_->error());
      Interrupt(reason);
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
      readings_.levelDb = receiver_->level_db();
    }
    readings_.transcriptError = QString::fromStdString(transcript_.error());
    readings_.transcriptPath = QString::fromStdString(transcript_.path().string());
  }

  void TakeAudio() {
    if (audio_input_ == nullptr || !receiver_) return;
    audio_bytes_.append(audio_input_->readAll());
    const int bytesPerFrame = format_.bytesPerFrame();
    const int bytesPerSample = format_.bytesPerSample();
    const int channels = format_.channelCount();
    const qsizetype frames = audio_bytes_.size() / bytesPerFrame;
    if (frames == 0) return;
    samples_.resize(static_cast<std::size_t>(frames));
    const char* at = audio_bytes_.constData();
    for (qsizetype f = 0; f < frames; ++f) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) {
        sum += SampleAt(at + c * bytesPerSample, format_.sampleFormat());
      }
      samples_[static_cast<std::size_t>(f)] = sum / static_cast<float>(channels);
      at += bytesPerFrame;
    }
    audio_bytes_.remove(0, frames * bytesPerFrame);
    receiver_->Audio(samples_);
  }

  void OnAudioState() {
    if (audio_ == nullptr || audio_->state() != QAudio::StoppedState) return;
    if (audio_->error() == QAudio::NoError) return;
    Interrupt(QStringLiteral("%1 stopped: %2").arg(audio_name_, AudioErrorText(audio_->error())));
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
    if (audio_ != nullptr) {
      audio_->disconnect(this);
      if (audio_input_ != nullptr) audio_input_->disconnect(this);
      audio_->stop();
      delete audio_;
      audio_ = nullptr;
      audio_input_ = nullptr;
    }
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
  std::vector<archive::Frame> heard_frames_;            // of the pump under way
  std::unique_ptr<live::Receiver> receiver_;
  std::unique_ptr<live::Source> source_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* poll_timer_ = nullptr;
  QTimer* tick_timer_ = nullptr;

  QAudioSource* audio_ = nullptr;
  QIODevice* audio_input_ = nullptr;
  QAudioFormat format_;
  QByteArray audio_bytes_;  // a frame cut in two between reads waits here
  QString audio_name_;
  std::vector<float> samples_;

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
  QMetaObject::invokeMethod(worker_, [worker = worker_] { delete worker; },
                            Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

bool Station::startUdp(const QString& address, quint16 port, int sampleRate, QString* error) {
  const QString where = QStringLiteral("%1:%2").arg(address).arg(port);
  const std::optional<live::Endpoint> endpoint = live::ParseEndpoint(where.toStdString());
  if (!endpoint) {
    if (error) *error = QStringLiteral("Cannot listen on %1: not an IPv4 address").arg(where);
    return false;
  }
  std::string failure;
  std::unique_ptr<live::UdpSource> udp = live::UdpSource::Open(*endpoint, &failure);
  if (!udp) {
    // "cannot listen on ..." begins a sentence of its own here.
    if (error) {
      *error = QString::fromStdString(failure);
      if (!error->isEmpty()) (*error)[0] = error->at(0).toUpper();
    }
    return false;
  }
  stop();
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, source = udp.release(), sampleRate, tone = set_tone_] {
        worker->BeginUdp(std::unique_ptr<live::UdpSource>(source), sampleRate, tone);
      },
      Qt::BlockingQueuedConnection);
  Started(Kind::kListening, QStringLiteral("UDP ") + QString::fromStdString(endpoint->Text()));
  return true;
}

bool Station::startAudio(const QAudioDevice& device, QString* error) {
  stop();
  QString failure;
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, &failure, device, tone = set_tone_] {
        failure = worker->BeginAudio(device, tone);
      },
      Qt::BlockingQueuedConnection);
  if (!failure.isEmpty()) {
    if (error) *error = failure;
    return false;
  }
  Started(Kind::kListening, device.description());
  return true;
}

bool Station::followLog(const QString& path, QString* error) {
  std::string failure;
  std::unique_ptr<live::LogSource> log =
      live::LogSource::Open(QFile::encodeName(path).toStdString(), &failure);
  if (!log) {
    if (error) {
      const auto colon = failure.rfind(": ");
      const QString reason = QString::fromLocal8Bit(
          colon == std::string::npos ? failure : failure.substr(colon + 2));
      *error = QStringLiteral("Cannot follow %1: %2").arg(QDir::toNativeSeparators(path), reason);
    }
    return false;
  }
  stop();
  Started(Kind::kFollowing, path);
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, source = log.release()] {
        worker->BeginFollow(std::unique_ptr<live::LogSource>(source));
      },
      Qt::BlockingQueuedConnection);
  // What the log holds comes in now, as it would have from the window's own thread.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  return true;
}

void Station::Started(Kind kind, const QString& name) {
  kind_ = kind;
  source_name_ = name;
}

void Station::stop() {
  if (kind_ == Kind::kIdle) return;
  kind_ = Kind::kIdle;
  QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->Stop(); },
                            Qt::BlockingQueuedConnection);
  // The lines it handed on at its end come in before this returns.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Station::OnInterrupted(const QString& reason) {
  if (kind_ == Kind::kIdle) return;
  kind_ = Kind::kIdle;
  emit interrupted(reason);
}

void Station::setTone(double hz) {
  set_tone_ = hz;
  QMetaObject::invokeMethod(worker_, [worker = worker_, hz] { worker->SetTone(hz); },
                            Qt::QueuedConnection);
}

void Station::searchTone() {
  set_tone_.reset();
  QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->SearchTone(); },
                            Qt::QueuedConnection);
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
