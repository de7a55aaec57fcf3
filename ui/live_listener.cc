/*
 * Turns live audio into transcript lines: UDP datagrams of 16-bit samples, or sound-card frames
 * mixed to mono, become floats that Feed passes to the clock, the level meter and the demodulator.
 * The demodulator's callback dates each finished line and parks it in heard_, and every read path
 * ends in HandOnLines, which emits what was parked. Each start calls stop first, and stop drains
 * what is still queued, closes the source and finishes the demodulator, so a line under way is
 * never lost. While no audio comes, a half-second timer ends the line under way.
 */
#include "live_listener.h"

#include <QAudioSource>
#include <QDateTime>
#include <QHostAddress>
#include <QIODevice>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace zantik::ui {
namespace {

// A UDP payload is always smaller than this, so readDatagram never cuts a datagram short.
constexpr qint64 kMaxDatagram = 65536;
// The level meter falls by half (6 dB) in about a third of a second.
constexpr double kLevelHalfLife = 0.33;
// A sound card is asked for this; it may offer something else, which is taken as it is.
constexpr int kAudioSampleRate = 48000;

// Millisecond resolution, as seconds, the unit the clock and the lines' dates use.
double UtcNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Completes "… stopped: " and "Cannot listen to …: "; NoError falls through to the general
// wording.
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
  // Int16 -32768 gives exactly -1 and 32767 just under 1; UInt8 is centred on 128; Int32 is
  // divided in double so its low bits survive. An unknown format reads as silence.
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

// Twice a second is often enough for CheckQuiet's threshold of whole seconds.
LiveListener::LiveListener(QObject* parent) : QObject(parent) {
  quietTimer_ = new QTimer(this);
  quietTimer_->setInterval(500);
  connect(quietTimer_, &QTimer::timeout, this, &LiveListener::CheckQuiet);
}

LiveListener::~LiveListener() { stop(); }

// The clock is made before the demodulator because the line callback reads clock_ to turn a line's
// sample time into UTC. quietHeard_ starts true so CheckQuiet waits for the first audio.
void LiveListener::Begin(double sampleRate, const QString& sourceName) {
  sampleRate_ = sampleRate;
  sourceName_ = sourceName;
  level_ = 0;
  heard_.clear();
  clock_ = std::make_unique<cw::SampleClock>(sampleRate);
  waterfall_ = std::make_unique<cw::Waterfall>();
  demodulator_ =
      std::make_unique<cw::Demodulator>(sampleRate, [this](const cw::TranscriptLine& line) {
        cw::TranscriptLine dated = line;
        dated.start_seconds = clock_->ToUtc(line.start_seconds);
        heard_.push_back(std::move(dated));
      });
  // A tone the operator pointed at before listening is followed from the start.
  if (setTone_) demodulator_->SetTone(*setTone_);
  quietHeard_ = true;
  quietTimer_->start();
  // The waterfall is drawn from the demodulator's working-rate samples, marked with the tone only
  // while it is locked (0 otherwise).
  demodulator_->set_working_rate_tap([this](std::span<const float> samples) {
    waterfall_->Process(samples, demodulator_->tone_locked() ? demodulator_->tone_hz() : 0);
  });
}

// stop() first: the previous source's last line is handed on before the new one begins.
bool LiveListener::startUdp(quint16 port, QString* error) {
  stop();
  const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
  auto* socket = new QUdpSocket(this);
  // Another program on the port is an error to report, not a port to share.
  if (!socket->bind(QHostAddress(QHostAddress::LocalHost), port,
                    QAbstractSocket::DontShareAddress)) {
    if (error) {
      *error = QStringLiteral("Cannot listen on %1: %2").arg(where, socket->errorString());
    }
    // Nothing else was touched, so the listener stays stopped.
    delete socket;
    return false;
  }
  // Room for a second or two of audio while the window is busy.
  socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
  socket_ = socket;
  datagram_.resize(kMaxDatagram);
  Begin(kUdpSampleRate, QStringLiteral("UDP ") + where);
  connect(socket_, &QUdpSocket::readyRead, this, &LiveListener::ReadDatagrams);
  return true;
}

bool LiveListener::startAudio(const QAudioDevice& device, QString* error) {
  stop();
  QAudioFormat format;
  format.setSampleRate(kAudioSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  // The fallback may be any rate, channel count or sample type; the check below refuses only what
  // cannot be read.
  if (!device.isFormatSupported(format)) format = device.preferredFormat();
  const int bytesPerFrame = format.bytesPerFrame();
  // For example, a preferred 44100 Hz stereo Int16 gives 4 bytes a frame and is accepted.
  if (format.sampleRate() < 8000 || format.sampleRate() > 192000 || bytesPerFrame <= 0 ||
      format.sampleFormat() == QAudioFormat::Unknown) {
    if (error) {
      *error = QStringLiteral("Cannot listen to %1: it offers no usable audio format")
                   .arg(device.description());
    }
    return false;
  }
  auto* audio = new QAudioSource(device, format, this);
  QIODevice* input = audio->start();
  if (input == nullptr || audio->error() != QAudio::NoError) {
    if (error) {
      *error = QStringLiteral("Cannot listen to %1: %2")
                   .arg(device.description(), AudioErrorText(audio->error()));
    }
    delete audio;
    return false;
  }
  audio_ = audio;
  audioInput_ = input;
  format_ = format;
  audioBytes_.clear();
  Begin(format.sampleRate(), device.description());
  connect(audioInput_, &QIODevice::readyRead, this, &LiveListener::ReadAudio);
  connect(audio_, &QAudioSource::stateChanged, this, &LiveListener::OnAudioState);
  return true;
}

void LiveListener::ReadDatagrams() {
  TakeDatagrams();
  HandOnLines();
}

void LiveListener::TakeDatagrams() {
  while (socket_ != nullptr && socket_->hasPendingDatagrams()) {
    const qint64 n = socket_->readDatagram(datagram_.data(), datagram_.size());
    // readDatagram gives -1 on an error, which skips only this datagram.
    if (n < 2) continue;  // empty, one byte, or an error that was this datagram's
    // For example, 961 bytes give 480 samples.
    const auto count = static_cast<std::size_t>(n / 2);  // an odd last byte is dropped
    samples_.resize(count);
    const auto* bytes = reinterpret_cast<const uchar*>(datagram_.constData());
    for (std::size_t i = 0; i < count; ++i) {
      samples_[i] = static_cast<float>(qFromLittleEndian<qint16>(bytes + 2 * i)) / 32768.0f;
    }
    Feed(samples_);
  }
}

void LiveListener::ReadAudio() {
  TakeAudio();
  HandOnLines();
}

// Only whole frames are read: with 4 bytes a frame and 10 bytes queued, 2 frames are converted and
// 2 bytes wait for the next read.
void LiveListener::TakeAudio() {
  if (audioInput_ == nullptr) return;
  audioBytes_.append(audioInput_->readAll());
  const int bytesPerFrame = format_.bytesPerFrame();
  const int bytesPerSample = format_.bytesPerSample();
  const int channels = format_.channelCount();
  const qsizetype frames = audioBytes_.size() / bytesPerFrame;
  if (frames == 0) return;
  samples_.resize(static_cast<std::size_t>(frames));
  const char* at = audioBytes_.constData();
  for (qsizetype f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
      sum += SampleAt(at + c * bytesPerSample, format_.sampleFormat());
    }
    // Channels are averaged, so a mix stays within [-1, 1].
    samples_[static_cast<std::size_t>(f)] = sum / static_cast<float>(channels);
    at += bytesPerFrame;
  }
  audioBytes_.remove(0, frames * bytesPerFrame);
  Feed(samples_);
}

void LiveListener::OnAudioState() {
  // A stop with no error is ignored, as is one after CloseSource, which disconnects first.
  if (audio_ == nullptr || audio_->state() != QAudio::StoppedState) return;
  if (audio_->error() == QAudio::NoError) return;
  // Built before stop(), which clears audio_ and with it the error.
  const QString reason =
      QStringLiteral("%1 stopped: %2").arg(sourceName_, AudioErrorText(audio_->error()));
  stop();
  emit interrupted(reason);
}

// Each call clears quietHeard_, so silence may be inserted once again after the next gap.
void LiveListener::Feed(std::span<const float> samples) {
  if (!demodulator_ || samples.empty()) return;
  lastAudioMs_ = QDateTime::currentMSecsSinceEpoch();
  quietHeard_ = false;
  clock_->Arrived(samples.size(), UtcNow());
  float peak = 0;
  for (float x : samples) {
    // A NaN or infinite sample is left out of the peak.
    if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
  }
  const double seconds = static_cast<double>(samples.size()) / sampleRate_;
  // The old level decays by its half-life: 4800 samples at 48 kHz are 0.1 s, so it is multiplied
  // by 2^(-0.1/0.33) ≈ 0.81, unless the new peak is louder.
  level_ = std::max(peak, level_ * static_cast<float>(std::exp2(-seconds / kLevelHalfLife)));
  demodulator_->Process(samples);
}

void LiveListener::CheckQuiet() {
  if (!demodulator_ || quietHeard_) return;
  const qint64 idleMs = QDateTime::currentMSecsSinceEpoch() - lastAudioMs_;
  // Only after kQuietAfterSeconds without audio.
  if (idleMs < static_cast<qint64>(cw::kQuietAfterSeconds * 1000)) return;
  quietHeard_ = true;
  level_ = 0;
  // The clock counts the made-up silence as samples, so later lines keep their UTC dates in step.
  clock_->Arrived(static_cast<std::uint64_t>(cw::kQuietSilenceSeconds * sampleRate_), UtcNow());
  demodulator_->ProcessSilence(cw::kQuietSilenceSeconds);
  HandOnLines();
}

// Emitting from a swapped-out copy keeps heard_ free for lines that a receiver's stop() adds.
void LiveListener::HandOnLines() {
  // Taken first: whoever gets a line may stop listening, which hands on more.
  std::vector<cw::TranscriptLine> lines;
  lines.swap(heard_);
  for (const cw::TranscriptLine& line : lines) emit lineHeard(line);
}

// deleteLater, not delete: stop() may run inside the audio source's own stateChanged signal
// (OnAudioState).
void LiveListener::CloseSource() {
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->close();
    socket_->deleteLater();
    socket_ = nullptr;
  }
  if (audio_ != nullptr) {
    audio_->disconnect(this);
    if (audioInput_ != nullptr) audioInput_->disconnect(this);
    audio_->stop();
    audio_->deleteLater();
    audio_ = nullptr;
    audioInput_ = nullptr;
  }
}

// Without a demodulator nothing is listening, so a second stop does nothing.
void LiveListener::stop() {
  if (!demodulator_) return;
  // Whatever is still queued for the window is heard too.
  TakeDatagrams();
  TakeAudio();
  CloseSource();
  quietTimer_->stop();
  // Moved out first, so isListening() is already false for whoever gets the last lines. clock_
  // stays, since Finish's line callback still dates through it.
  std::unique_ptr<cw::Demodulator> demodulator = std::move(demodulator_);
  // The tap is cleared before Finish so that its output does not reach the waterfall that is reset
  // below.
  demodulator->set_working_rate_tap({});  // the waterfall is no longer watched
  demodulator->Finish();
  waterfall_.reset();
  level_ = 0;
  HandOnLines();
}

// Kept even while not listening; Begin applies it at the next start.
void LiveListener::setTone(double hz) {
  setTone_ = hz;
  if (demodulator_) demodulator_->SetTone(hz);
}

void LiveListener::searchTone() {
  setTone_.reset();
  if (demodulator_) demodulator_->SearchTone();
}

bool LiveListener::toneHeard() const { return demodulator_ && demodulator_->tone_heard(); }
double LiveListener::toneHz() const { return demodulator_ ? demodulator_->tone_hz() : 0; }
double LiveListener::wpm() const { return demodulator_ ? demodulator_->wpm() : 0; }

// Level 1e-5 and below is -100 dB; a level of 0.5 gives about -6 dB.
double LiveListener::levelDb() const {
  if (!demodulator_ || level_ <= 1e-5f) return -100;
  return 20 * std::log10(static_cast<double>(level_));
}

}  // namespace zantik::ui
