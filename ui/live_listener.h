#pragma once
// Hearing the beacon while it is sent: audio from an SDR program's UDP stream (gqrx and others
// send signed 16-bit little-endian mono at 48 kHz) or from a sound card, through the demodulator
// and the waterfall. Both run on the window's thread: a second of 48 kHz audio costs them about
// a millisecond and a half. Each line is handed on once it is complete, dated in UTC by when its
// audio came.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "transcript_line_meta.h"
#include "zantik/cw/demodulator.h"
#include "zantik/cw/sample_clock.h"
#include "zantik/cw/waterfall.h"

class QAudioSource;
class QTimer;
class QIODevice;
class QUdpSocket;

namespace zantik::ui {

class LiveListener : public QObject {
  Q_OBJECT

 public:
  static constexpr quint16 kDefaultPort = 7355;
  static constexpr int kUdpSampleRate = 48000;

  explicit LiveListener(QObject* parent = nullptr);
  ~LiveListener() override;

  // Listens on 127.0.0.1:port. False, with *error naming the address and the reason, when the
  // port cannot be had (another program has it).
  bool startUdp(quint16 port, QString* error);
  // Records from a sound card (its own format, whatever it is; channels are mixed).
  bool startAudio(const QAudioDevice& device, QString* error);
  // The line under way is finished and handed on; then the source is closed.
  void stop();
  bool isListening() const { return demodulator_ != nullptr; }

  // "UDP 127.0.0.1:7355", or the sound card's name.
  const QString& sourceName() const { return sourceName_; }
  // The operator points at the beacon (a click on the waterfall): its tone is followed from
  // `hz`, never taken elsewhere, from now on or from when listening starts, until searchTone()
  // goes back to finding it anywhere. Whoever calls checks the tone with cw::CanPointAt.
  void setTone(double hz);
  void searchTone();
  // The tone the operator set, while it is set.
  std::optional<double> setToneHz() const { return setTone_; }

  // A tone is being followed and stood out of the noise within the last two seconds.
  bool toneHeard() const;
  double toneHz() const;
  double wpm() const;
  // The loudest sample of about the last third of a second, in dB of full scale; -100 for
  // silence or when not listening.
  double levelDb() const;
  // The last ten seconds of 0-3 kHz; null when not listening.
  const cw::Waterfall* waterfall() const { return waterfall_.get(); }

 signals:
  // A line is complete; its start_seconds is the UTC time of its first key-down (seconds since
  // 1970-01-01).
  void lineHeard(const zantik::cw::TranscriptLine& line);
  // The sound card stopped by itself (unplugged, or taken away); listening has ended.
  void interrupted(const QString& reason);

 private:
  void Begin(double sampleRate, const QString& sourceName);
  void ReadDatagrams();
  void ReadAudio();
  // The audio queued so far, through the demodulator; lines wait in heard_.
  void TakeDatagrams();
  void TakeAudio();
  void OnAudioState();
  // Samples at the source's rate that came just now.
  void Feed(std::span<const float> samples);
  void HandOnLines();
  void CloseSource();
  // Twice a second: a stream quiet for kQuietAfterSeconds has its line under way ended.
  void CheckQuiet();

  QString sourceName_;
  double sampleRate_ = 0;
  std::unique_ptr<cw::SampleClock> clock_;
  std::unique_ptr<cw::Waterfall> waterfall_;
  std::unique_ptr<cw::Demodulator> demodulator_;
  std::optional<double> setTone_;          // kept across listening, for the next start
  std::vector<cw::TranscriptLine> heard_;  // lines complete, not yet handed on
  float level_ = 0;                        // decaying peak
  qint64 lastAudioMs_ = 0;                 // when audio last came (ms since 1970)
  bool quietHeard_ = true;                 // the line under way was ended since
  QTimer* quietTimer_ = nullptr;
  std::vector<float> samples_;

  QUdpSocket* socket_ = nullptr;
  QByteArray datagram_;
  QAudioSource* audio_ = nullptr;
  QIODevice* audioInput_ = nullptr;
  QAudioFormat format_;
  QByteArray audioBytes_;  // a frame cut in two between reads waits here
};

}  // namespace zantik::ui
