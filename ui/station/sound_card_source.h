#pragma once
// The sound card as a source like the others: Qt Multimedia records it, and each pump hands what
// it recorded (its channels mixed to one) to the receiver. Qt's audio needs an event loop, so the
// source is made, pumped and dropped on one thread that runs one (the station's).

#include <QAudioFormat>
#include <QByteArray>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zantik/live/source.h"
#include "zantik/live/source_description.h"

class QAudioSource;
class QIODevice;

namespace zantik::ui {

class SoundCardSource final : public live::Source {
 public:
  // Records the card whose id is description.path (the system's default input when empty), asking
  // for description.sample_rate mono 16-bit and taking whatever usable format it offers instead.
  // Null, with *error ("Cannot listen to USB Audio CODEC: it could not be opened"), when it cannot.
  static std::unique_ptr<SoundCardSource> Open(const live::SourceDescription& description,
                                               std::string* error);
  ~SoundCardSource() override;

  live::Road road() const override { return live::Road::kLiveAudio; }
  double sample_rate() const override { return format_.sampleRate(); }
  // Hands on what was recorded since the last pump, without waiting. kFailed once the card
  // stopped by itself (unplugged, or taken away).
  live::Pumped Pump(live::Receiver& receiver, int wait_ms) override;
  // `ready` is called when recorded audio waits, and when the card stops: the time to pump.
  void CallWhenReady(std::function<void()> ready);

 private:
  SoundCardSource(QAudioSource* audio, QIODevice* input, const QAudioFormat& format,
                  std::string name);
  // The bytes waiting, as samples; a frame cut in two between reads waits for its rest.
  std::size_t TakeAudio();

  QAudioSource* audio_;
  QIODevice* input_;
  QAudioFormat format_;
  QByteArray bytes_;
  std::vector<float> samples_;
};

}  // namespace zantik::ui
