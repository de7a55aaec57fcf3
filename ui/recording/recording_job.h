#pragma once
// The demodulator's side of opening a recording: runs on a worker thread, reads the file in
// blocks through zantik::cw::Demodulator and hands every transcript line over as it is heard.
// Everything it emits reaches the window through queued connections; the only thing the window
// may touch from its own thread is cancel().

#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "received_line_meta.h"
#include "zantik/archive/frame.h"
#include "zantik/cw/audio_source.h"
#include "zantik/cw/demodulator.h"
#include "zantik/cw/recording_waterfall.h"

namespace zantik::ui {

class ArchiveKeeper;

class RecordingJob : public QObject {
  Q_OBJECT

 public:
  // Takes a source that opened (source->ok()); reads nothing until run(). `toneHz`, when given,
  // is where the operator pointed at the beacon: the tone is followed from there. `start`, when
  // known, is the recording's UTC start, which dates its frames.
  RecordingJob(std::unique_ptr<cw::AudioFileSource> source, std::optional<double> toneHz,
               std::optional<double> start = {});
  ~RecordingJob() override;

  // Before run(): every frame heard goes to `archive` (not owned) as from `source`, as it is
  // heard.
  void setArchive(ArchiveKeeper* archive, archive::Source source) {
    archive_ = archive;
    archive_source_ = std::move(source);
  }

  // From any thread: run() stops after the block it is on and emits nothing more.
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  // The recording's waterfall with the tone followed over it, as far as run() came; only once
  // the worker thread has ended.
  std::shared_ptr<const cw::RecordingWaterfall> waterfall() const { return waterfall_; }
  // Where the recording broke off, when it could not be read to its end; only once the worker
  // thread has ended.
  const std::optional<cw::BreakOff>& breakOff() const { return source_->break_off(); }
  // Static crashes or clicks came often enough somewhere in it to be blanked; only once the
  // worker thread has ended.
  bool impulsiveNoise() const { return impulsive_noise_; }

 public slots:
  // The whole recording, block by block. Emits lineHeard for each line, progressed whenever the
  // percentage read changes (never when the file does not say how long it is), then finished,
  // also when the recording broke off: what was heard before it stands.
  void run();

 signals:
  // A line heard, dated, with the frames read in it.
  void lineHeard(const zantik::live::ReceivedLine& line);
  void progressed(int percent);
  void finished();

 private:
  std::unique_ptr<cw::AudioFileSource> source_;
  std::optional<double> tone_hz_;
  std::optional<double> start_;
  ArchiveKeeper* archive_ = nullptr;
  archive::Source archive_source_;
  std::shared_ptr<cw::RecordingWaterfall> waterfall_;
  std::atomic<bool> cancelled_{false};
  bool impulsive_noise_ = false;
};

}  // namespace zantik::ui
