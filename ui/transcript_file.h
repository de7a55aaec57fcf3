#pragma once
// The day's transcript: every line the window hears or reads live is also appended, as soon as
// it is complete, to $XDG_DATA_HOME/zantik/rx-YYYY-MM-DD.txt (~/.local/share when the variable is
// unset; UTC date), after a line of its own with its UTC time, "# 2026-12-13T10:20:31.4Z". Frame
// lines stay frame lines, so the file opens and decodes like any log, each frame with its time.
// Each line is written through at once: a crash loses at most the line under way.

#include <QFile>
#include <QString>
#include <optional>

namespace zantik::ui {

class TranscriptFile {
 public:
  // The folder the day's files go to.
  static QString Folder();
  // The file of the UTC day that `utc` (seconds since 1970-01-01) falls on.
  static QString PathFor(double utc);

  // Appends `line`, after its time line when `utc` is given (a line that is itself a time line
  // goes without one), to the file of that day (of today without a time); the folder is made
  // when missing. False, with *error naming the file and the reason, when it cannot be written.
  bool Append(std::optional<double> utc, const QString& line, QString* error);
  // The file written last; empty before the first line.
  QString path() const { return file_.fileName(); }

 private:
  QFile file_;
};

}  // namespace zantik::ui
