/*
 * Turns a Qt Multimedia audio input into a live source. Open picks the device the description
 * names, or the default input when it names none, settles on a format and starts a QAudioSource.
 * CallWhenReady ties the device's readyRead and the source's stateChanged signals to the caller's
 * callback. Each Pump then reads everything buffered, turns whole frames into mono floats for the
 * receiver, and reports a source that stopped with an error as a failure. The bytes of an
 * unfinished frame wait in bytes_ until later reads complete them.
 */
#include "sound_card_source.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QString>
#include <cstring>
#include <span>

#include "zantik/live/receiver.h"

namespace zantik::ui {
namespace {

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
  // NoError, and any value the switch does not list, get this plain wording.
  return QStringLiteral("it stopped");
}

// One sample of any of Qt's formats as a float in [-1, 1].
float SampleAt(const char* at, QAudioFormat::SampleFormat format) {
  switch (format) {
    case QAudioFormat::UInt8:
      // Unsigned 8-bit audio has its zero at 128: a byte of 0 gives -1.0, 128 gives 0, and 255
      // gives about 0.992.
      return (static_cast<float>(static_cast<unsigned char>(*at)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
      qint16 v;
      // Copied with memcpy rather than cast, because bytes in the buffer need not be aligned for
      // qint16.
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case QAudioFormat::Int32: {
      qint32 v;
      std::memcpy(&v, at, sizeof v);
      // Divided in double precision: 2147483648 is 2^31, so the most negative sample gives exactly
      // -1.
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
      float v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    default:
      // Any other format reads as silence.
      return 0;
  }
}

}  // namespace

std::unique_ptr<SoundCardSource> SoundCardSource::Open(const live::SourceDescription& description,
                                                       std::string* error) {
  const auto fail = [error](const QString& why) {
    if (error != nullptr) *error = why.toStdString();
    return nullptr;
  };
  // This default is used when the description's path is empty.
  QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (!description.path.empty()) {
    // Reset to null, so that a named card that is not found fails instead of falling back to the
    // default. If the id matches more than once, the last match wins.
    device = QAudioDevice();
    for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
      if (input.id() == QByteArray::fromStdString(description.path)) device = input;
    }
    if (device.isNull()) {
      return fail(QStringLiteral("Cannot listen to the sound card %1: it is no longer there")
                      .arg(QString::fromStdString(description.path)));
    }
  }
  if (device.isNull()) return fail(QStringLiteral("Cannot listen: there is no sound card"));
  QAudioFormat format;
  format.setSampleRate(description.sample_rate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  // Mono 16-bit audio at the requested rate is tried first. Otherwise the device's preferred
  // format is taken, which may differ in channels, sample type or rate, so it is checked next.
  if (!device.isFormatSupported(format)) format = device.preferredFormat();
  // The rate must lie within the receiver's range, and a frame must have a size, because TakeAudio
  // divides by it.
  if (format.sampleRate() < live::kLowestSampleRate ||
      format.sampleRate() > live::kHighestSampleRate || format.bytesPerFrame() <= 0 ||
      format.sampleFormat() == QAudioFormat::Unknown) {
    return fail(QStringLiteral("Cannot listen to %1: it offers no usable audio format")
                    .arg(device.description()));
  }
  // Held as a raw pointer until it is handed to the new SoundCardSource; on failure it is deleted
  // here.
  auto* audio = new QAudioSource(device, format);
  // start() with no argument returns the QIODevice that the audio is read from.
  QIODevice* input = audio->start();
  if (input == nullptr || audio->error() != QAudio::NoError) {
    const QString why = QStringLiteral("Cannot listen to %1: %2")
                            .arg(device.description(), AudioErrorText(audio->error()));
    delete audio;
    return fail(why);
  }
  return std::unique_ptr<SoundCardSource>(
      new SoundCardSource(audio, input, format, device.description().toStdString()));
}

SoundCardSource::SoundCardSource(QAudioSource* audio, QIODevice* input, const QAudioFormat& format,
                                 std::string name)
    : Source(std::move(name)), audio_(audio), input_(input), format_(format) {}

SoundCardSource::~SoundCardSource() {
  // Disconnected first, so that no readyRead or stateChanged reaches the callback during teardown.
  audio_->disconnect();
  input_->disconnect();
  audio_->stop();
  // Later: this may be the end of a pump its own signal called for.
  audio_->deleteLater();
}

void SoundCardSource::CallWhenReady(std::function<void()> ready) {
  // Both connections use audio_ as their context, so they end when audio_ is deleted. The
  // stateChanged one lets a stop or an error reach Pump even when no more data arrives.
  QObject::connect(input_, &QIODevice::readyRead, audio_, ready);
  QObject::connect(audio_, &QAudioSource::stateChanged, audio_, ready);
}

std::size_t SoundCardSource::TakeAudio() {
  bytes_.append(input_->readAll());
  const int bytesPerFrame = format_.bytesPerFrame();
  const int bytesPerSample = format_.bytesPerSample();
  const int channels = format_.channelCount();
  // Only whole frames are taken. For example, with 2 channels of Int16 a frame is 4 bytes, so 10
  // bytes give 2 frames and 2 bytes stay for the next call.
  const qsizetype frames = bytes_.size() / bytesPerFrame;
  if (frames == 0) return 0;
  samples_.resize(static_cast<std::size_t>(frames));
  const char* at = bytes_.constData();
  for (qsizetype f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += SampleAt(at + c * bytesPerSample, format_.sampleFormat());
    // The channels are averaged into one sample.
    samples_[static_cast<std::size_t>(f)] = sum / static_cast<float>(channels);
    at += bytesPerFrame;
  }
  // The frames used are dropped from the front; the bytes of a partial frame stay.
  bytes_.remove(0, frames * bytesPerFrame);
  return static_cast<std::size_t>(frames);
}

live::Pumped SoundCardSource::Pump(live::Receiver& receiver, int /*wait_ms*/) {
  // samples_ is reused between calls, and after TakeAudio its first n entries are the new samples.
  if (const std::size_t n = TakeAudio(); n > 0) {
    receiver.Audio(std::span<const float>(samples_.data(), n));
  }
  // Audio already read is passed on before a failure is reported, so the last samples before the
  // card stopped still reach the receiver.
  if (audio_->state() == QAudio::StoppedState && audio_->error() != QAudio::NoError) {
    return Fail(QStringLiteral("%1 stopped: %2")
                    .arg(QString::fromStdString(name_), AudioErrorText(audio_->error()))
                    .toStdString());
  }
  // A running source, or one stopped without an error, keeps being pumped.
  return live::Pumped::kMore;
}

}  // namespace zantik::ui
