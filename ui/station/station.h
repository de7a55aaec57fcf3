#pragma once
// The window's station: what is being listened to or followed, and everything that goes on
// while it is. The audio or the log goes through the live library's receiver on a thread of its
// own, so that the window stays responsive however fast the input comes (an SDR program's UDP
// audio, a sound card, a CW decoder's growing log); what the receiver hands on reaches the
// window in batches through a queued signal, and the day's transcript is written on that
// thread too. The window only starts, stops and points, and reads the readings; whatever the
// source (live::SourceDescription), the station pumps it the same way.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include "received_line_meta.h"
#include "zantik/live/receiver.h"
#include "zantik/live/source_description.h"

class QThread;

namespace zantik::cw {
class Waterfall;
}

namespace zantik::ui {

class ArchiveKeeper;
class StationWorker;

class Station : public QObject {
  Q_OBJECT

 public:
  explicit Station(QObject* parent = nullptr);
  ~Station() override;

  // Every frame heard or followed from now on goes to `archive` (not owned; null: none) as soon
  // as its line is complete. A followed log's frames from before it was followed go only when
  // the log's own time line dates them.
  void setArchive(ArchiveKeeper* archive);

  // Listens to (UDP audio, a sound card) or follows (a log) what `description` describes, ending
  // what was listened to or followed. False, with *error naming the source and the reason, when it
  // cannot be opened (a port another program has, a card unplugged); nothing else changes then.
  // listeningStarted() says when listening began.
  bool start(const live::SourceDescription& description, QString* error);
  // Follows a CW decoder's log as it grows: what it holds comes at once, undated, then every
  // line as it is complete. False, with *error, when it cannot be read.
  bool followLog(const QString& path, QString* error);
  // Ends what is listened to or followed; the line under way comes in (linesHeard) before this
  // returns, and listeningStopped() when it was listening.
  void stop();

  bool isListening() const { return kind_ == Kind::kListening; }
  bool isFollowing() const { return kind_ == Kind::kFollowing; }
  // "UDP 127.0.0.1:7355", the sound card's name, or the followed log's path.
  const QString& sourceName() const { return source_name_; }

  // The operator points at the beacon (a click on the waterfall): its tone is followed from
  // `hz`, never taken elsewhere, from now on or from when listening starts, until searchTone().
  void setTone(double hz);
  void searchTone();
  std::optional<double> setToneHz() const { return set_tone_; }

  struct Readings {
    bool toneHeard = false;  // a tone stood out of the noise within the last two seconds
    double toneHz = 0;
    double wpm = 0;
    bool impulsiveNoise = false;  // clicks or static crashes are being blanked
    double levelDb = -100;        // loudest of the last third of a second, dBFS
    QString transcriptError;      // "Cannot write ...: ..." until a line is written again
    QString transcriptPath;       // the file written last; empty before the first line
  };
  Readings readings() const;

  // The last ten seconds of 0-3 kHz while listening, else null. Read it only under
  // waterfallLock(): the station's thread writes it.
  const cw::Waterfall* waterfall() const;
  std::mutex& waterfallLock() const;

  // The folder the day's transcripts go to, and the file for the UTC time `utc`.
  static QString transcriptFolder();
  static QString transcriptPathFor(double utc);

 signals:
  // Lines as they came, each with what the receiver read in it, dated.
  void linesHeard(const QList<zantik::live::ReceivedLine>& lines);
  // Listening began; `endedFollowing`: a log followed until then was given up for it.
  void listeningStarted(bool endedFollowing);
  // Listening ended: stop(), or a log followed in its place (an interruption says so by
  // interrupted() instead).
  void listeningStopped();
  // Something of the source the operator should know: "truncated, reading from the start".
  void noted(const QString& note);
  // The sound card stopped by itself (unplugged, or taken away); listening has ended.
  void interrupted(const QString& reason);

 private:
  friend class StationWorker;
  enum class Kind { kIdle, kListening, kFollowing };
  // Opens `description` on the station's thread and hands it on there; false, with *failure, when
  // it cannot be opened. *name: what the source is called on screen.
  bool Begin(const live::SourceDescription& description, QString* failure, QString* name);
  void OnInterrupted(const QString& reason);

  std::unique_ptr<QThread> thread_;
  StationWorker* worker_ = nullptr;  // lives on thread_
  Kind kind_ = Kind::kIdle;
  QString source_name_;
  std::optional<double> set_tone_;
};

}  // namespace zantik::ui
