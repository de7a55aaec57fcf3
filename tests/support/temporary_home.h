#pragma once
// A window test's own home for what the program keeps between runs: the telemetry archive and
// the day's transcripts ($XDG_DATA_HOME) and the station settings ($XDG_CONFIG_HOME) go into a
// temporary folder, removed afterwards, never into the home folder of whoever runs the tests.
// Made before the first window (a member of the test object is), it holds for the whole run.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

class TemporaryHome {
 public:
  TemporaryHome() {
    QDir(folder_.path()).mkpath(QStringLiteral("data"));
    QDir(folder_.path()).mkpath(QStringLiteral("config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
  }

  QString dataHome() const { return folder_.filePath(QStringLiteral("data")); }
  QString configHome() const { return folder_.filePath(QStringLiteral("config")); }
  // Where the window keeps its archive.
  QString archivePath() const { return dataHome() + QStringLiteral("/zantik/telemetry.sqlite"); }

 private:
  QTemporaryDir folder_;
};
