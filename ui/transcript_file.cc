/*
 * Writes transcript lines to one file per UTC day. PathFor maps a time in seconds to that day's
 * file under Folder, and Append keeps one QFile open across calls, reopening it only when the
 * day's path changes or when a failed write has closed it. Each line is sent in a single
 * unbuffered write, after its time line when a time is given.
 */
#include "transcript_file.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTimeZone>
#include <string>

#include "zantik/record_export.h"

namespace zantik::ui {

QString TranscriptFile::Folder() {
  // $XDG_DATA_HOME, or ~/.local/share when it is unset (or not an absolute path).
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
      .filePath(QStringLiteral("zantik"));
}

QString TranscriptFile::PathFor(double utc) {
  // The cast to milliseconds truncates the fraction, so a time a fraction of a second before
  // midnight still falls on its own day.
  const QDate day =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(utc * 1000), QTimeZone::utc()).date();
  return QDir(Folder()).filePath(
      QStringLiteral("rx-%1.txt").arg(day.toString(QStringLiteral("yyyy-MM-dd"))));
}

bool TranscriptFile::Append(std::optional<double> utc, const QString& line, QString* error) {
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  const QString path = PathFor(utc.value_or(now));
  // An open file of the same day is reused, so a day's lines cost a single open; a new day, or a
  // file closed after a failed write, opens the file again.
  if (file_.fileName() != path || !file_.isOpen()) {
    file_.close();
    file_.setFileName(path);
    if (!QDir().mkpath(Folder())) {
      if (error) {
        *error = QStringLiteral("Cannot write %1: the folder cannot be made")
                     .arg(QDir::toNativeSeparators(path));
      }
      return false;
    }
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      if (error) {
        *error = QStringLiteral("Cannot write %1: %2")
                     .arg(QDir::toNativeSeparators(path), file_.errorString());
      }
      return false;
    }
  }
  QByteArray bytes;
  if (utc) {
    const std::string timeLine = TimeLine(*utc);
    // When TimeLine gives nothing, the line is written without a time line before it.
    if (!timeLine.empty())
      bytes.append(timeLine.data(), static_cast<qsizetype>(timeLine.size())).append('\n');
  }
  bytes.append(line.toUtf8()).append('\n');
  // The time line and its line go out in one write, so a short write is caught once for both.
  if (file_.write(bytes) != bytes.size()) {
    if (error) {
      *error = QStringLiteral("Cannot write %1: %2")
                   .arg(QDir::toNativeSeparators(path), file_.errorString());
    }
    file_.close();  // opened again, and tried again, with the next line
    return false;
  }
  return true;
}

}  // namespace zantik::ui
