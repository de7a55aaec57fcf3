#pragma once
// Follows a CW decoder's text log as it grows, as tail -f does: what the log already holds is
// handed on at once, then every line as soon as it is complete. A log truncated or replaced
// (the decoder started a new one) is read again from its start, with a note.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <string>

#include "zantik/text_encoding.h"

namespace zantik::ui {

class LogFollower : public QObject {
  Q_OBJECT

 public:
  explicit LogFollower(QObject* parent = nullptr);
  ~LogFollower() override;

  // A log opened for reading (false when it could not be).
  struct Opened {
    QString path;
    int fd = -1;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    explicit operator bool() const { return fd >= 0; }
  };
  // Opens the log; on failure *error names the file and says why. Nothing else changes, so a
  // log already followed goes on until start() is given the new one.
  static Opened Open(const QString& path, QString* error);
  // Follows an opened log (ending the one followed before) and hands on what it holds
  // (existingLines).
  void start(Opened log);
  // A last line the log has not finished yet is handed on as it stands.
  void stop();
  bool isFollowing() const { return fd_ >= 0; }
  const QString& path() const { return path_; }
  // How often the log is looked at.
  static constexpr int kPollMs = 250;

 signals:
  // The complete lines the log held when following began.
  void existingLines(const QStringList& lines);
  // A line completed since; `utc` is when it was read (seconds since 1970-01-01).
  void lineRead(const QString& line, double utc);
  // The log was truncated or replaced and is read again from its start.
  void restarted(const QString& note);

 public slots:
  // Reads what was added since the last look (the timer calls it).
  void poll();

 private:
  // Reads to the end of the file; the complete lines of it.
  QStringList ReadLines();
  void Close();

  QString path_;
  int fd_ = -1;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  long long offset_ = 0;
  TextFileDecoder text_;
  std::string partial_;  // the line the log is still writing
  QTimer timer_;
};

}  // namespace zantik::ui
