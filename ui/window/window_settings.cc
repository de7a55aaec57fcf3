/*
 * Keeps the window's remembered choices in an INI file at path_, opening a fresh QSettings on each
 * call so that every read sees the file as it is now. Each reader starts from its struct's
 * defaults and replaces a field only when the stored value passes its check (IntIn for bounded
 * integers, AbsolutePath for folders and files, a type test for byte arrays and rectangles), so
 * one bad value falls back alone. Each saver hands a lambda to Write, which sets only its own
 * group and syncs. The recent-file list is read through recentFiles(), changed, and written back
 * whole by SaveRecentFiles.
 */
#include "window_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>
#include <cmath>
#include <functional>
#include <utility>

#include "tone_text.h"
#include "zantik/live/source.h"
#include "zantik/user_folders.h"

namespace zantik::ui {
namespace {

// The x axis by name, so that the file reads as what the operator chose.
constexpr std::pair<ChartXAxis, const char*> kXAxisNames[] = {
    {ChartXAxis::kRecord, "Record"},
    {ChartXAxis::kSatelliteTime, "SatelliteTime"},
    {ChartXAxis::kReceived, "Received"},
};

// The integer at `key` within [low, high], or `fallback`: a value that is no whole number (text,
// "3.5", an empty value) counts as missing.
int IntIn(const QSettings& settings, const QString& key, int low, int high, int fallback) {
  bool ok = false;
  // The value goes through text so that it is parsed the same way whatever type it comes back as:
  // " 7 " trims to 7, while "3.5", "abc" or "" leave ok false and give the fallback, as does 70000
  // against a high of 65535.
  const int value = settings.value(key).toString().trimmed().toInt(&ok);
  return ok && value >= low && value <= high ? value : fallback;
}

// A folder or file named by an absolute path, or empty.
QString AbsolutePath(const QVariant& value) {
  // Only a value that comes back as a single string is looked at; any other type gives an empty
  // result, as does a relative path.
  if (value.typeId() != QMetaType::QString) return QString();
  const QString path = value.toString();
  // cleanPath drops "." and ".." parts and doubled separators, so "/home/a/../b/" becomes
  // "/home/b".
  return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

// Any other type, such as plain text edited into the file by hand, gives an empty array, which the
// LayoutChoices and HistoryChoices comments treat as the first-start placement.
QByteArray Bytes(const QVariant& value) {
  return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

// A value of any other type gives a null QRect.
QRect Rect(const QVariant& value) {
  return value.typeId() == QMetaType::QRect ? value.toRect() : QRect();
}

// Writes one group at once. A file Qt could not read whole is written all the same, with what it
// could read of it.
void Write(const QString& path, const std::function<void(QSettings&)>& write) {
  // Opening the file first loads its other groups, so the lambda's setValue calls change only the
  // keys it names.
  QSettings settings(path, QSettings::IniFormat);
  write(settings);
  // Writes the file now rather than when settings goes out of scope.
  settings.sync();
}

}  // namespace

QString WindowSettings::DefaultPath() {
  // ConfigFolder() gives a filesystem path; decodeName turns its bytes in the local encoding into
  // a QString.
  return QFile::decodeName((ConfigFolder() / "window.ini").string().c_str());
}

WindowSettings::WindowSettings(QString path) : path_(std::move(path)) {}

LayoutChoices WindowSettings::layout() const {
  const QSettings settings(path_, QSettings::IniFormat);
  LayoutChoices layout;
  layout.geometry = Bytes(settings.value(QStringLiteral("MainWindow/geometry")));
  layout.state = Bytes(settings.value(QStringLiteral("MainWindow/state")));
  layout.place = Rect(settings.value(QStringLiteral("MainWindow/place")));
  // The default channel is the fallback, so a channel outside 0 to kChannelCount - 1 never reaches
  // the chart.
  layout.chart_channel = IntIn(settings, QStringLiteral("MainWindow/chartChannel"), 0,
                               kChannelCount - 1, layout.chart_channel);
  const QString axis = settings.value(QStringLiteral("MainWindow/chartXAxis")).toString();
  // An exact, case-sensitive match against the table; a missing or unknown name leaves kRecord.
  for (const auto& [value, name] : kXAxisNames) {
    if (axis == QLatin1String(name)) layout.chart_x_axis = value;
  }
  return layout;
}

ListenChoices WindowSettings::listen() const {
  const QSettings settings(path_, QSettings::IniFormat);
  ListenChoices listen;
  const QString source = settings.value(QStringLiteral("Listen/source")).toString().trimmed();
  if (!source.isEmpty()) listen.source = source;
  // An address the UDP source takes.
  const QString address = settings.value(QStringLiteral("Listen/address")).toString().trimmed();
  if (live::ParseEndpoint(address.toStdString() + ":1")) listen.address = address;
  // Port 0 or 70000 keeps kDefaultUdpPort.
  listen.port = IntIn(settings, QStringLiteral("Listen/port"), 1, 65535, listen.port);
  listen.rate = IntIn(settings, QStringLiteral("Listen/rate"), live::kLowestSampleRate,
                      live::kHighestSampleRate, listen.rate);
  bool ok = false;
  const double tone = settings.value(QStringLiteral("Listen/tone")).toString().toDouble(&ok);
  // Only a tone the operator could have pointed at.
  if (ok && std::isfinite(tone) && PointingProblem(tone).isEmpty()) listen.tone_hz = tone;
  return listen;
}

HistoryChoices WindowSettings::history() const {
  const QSettings settings(path_, QSettings::IniFormat);
  HistoryChoices history;
  history.channel =
      IntIn(settings, QStringLiteral("History/channel"), 0, kChannelCount - 1, history.channel);
  history.geometry = Bytes(settings.value(QStringLiteral("History/geometry")));
  history.place = Rect(settings.value(QStringLiteral("History/place")));
  // Each entry is parsed on its own and kept in order: ["1.5e9", "x"] gives just 1.5e9.
  for (const QString& text : settings.value(QStringLiteral("History/passes")).toStringList()) {
    bool ok = false;
    const double start = text.toDouble(&ok);
    if (ok && std::isfinite(start)) history.pass_starts.push_back(start);
  }
  history.export_folder = AbsolutePath(settings.value(QStringLiteral("History/exportFolder")));
  return history;
}

FolderChoices WindowSettings::folders() const {
  const QSettings settings(path_, QSettings::IniFormat);
  FolderChoices folders;
  folders.open = AbsolutePath(settings.value(QStringLiteral("Folders/open")));
  folders.export_csv = AbsolutePath(settings.value(QStringLiteral("Folders/exportCsv")));
  folders.follow = AbsolutePath(settings.value(QStringLiteral("Folders/follow")));
  return folders;
}

QStringList WindowSettings::recentFiles() const {
  const QSettings settings(path_, QSettings::IniFormat);
  const QVariant value = settings.value(QStringLiteral("RecentFiles/files"));
  // One file is written as a plain value, several as a list.
  const QStringList given =
      value.typeId() == QMetaType::QString ? QStringList{value.toString()} : value.toStringList();
  QStringList files;
  for (const QString& file : given) {
    // Entries are compared after cleaning, so "/a/b" and "/a/./b" count once; relative ones are
    // dropped.
    const QString path = AbsolutePath(file);
    if (!path.isEmpty() && !files.contains(path)) files << path;
    // Stops once kRecentFiles are taken, so any further entries are never checked.
    if (files.size() == kRecentFiles) break;
  }
  return files;
}

void WindowSettings::saveLayout(const LayoutChoices& layout) const {
  Write(path_, [&](QSettings& settings) {
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("geometry"), layout.geometry);
    settings.setValue(QStringLiteral("state"), layout.state);
    settings.setValue(QStringLiteral("place"), layout.place);
    // Written unchecked; layout() confines it again when it is read back.
    settings.setValue(QStringLiteral("chartChannel"), layout.chart_channel);
    // An axis missing from the table writes no key, leaving whatever chartXAxis the file held.
    for (const auto& [value, name] : kXAxisNames) {
      if (value == layout.chart_x_axis) {
        settings.setValue(QStringLiteral("chartXAxis"), QString::fromLatin1(name));
      }
    }
    settings.endGroup();
  });
}

void WindowSettings::saveListen(const ListenChoices& listen) const {
  Write(path_, [&](QSettings& settings) {
    settings.beginGroup(QStringLiteral("Listen"));
    settings.setValue(QStringLiteral("source"), listen.source);
    settings.setValue(QStringLiteral("address"), listen.address);
    settings.setValue(QStringLiteral("port"), listen.port);
    settings.setValue(QStringLiteral("rate"), listen.rate);
    if (listen.tone_hz) {
      settings.setValue(QStringLiteral("tone"), *listen.tone_hz);
    } else {
      // Removing the key makes an empty tone read back as empty instead of as an older tone.
      settings.remove(QStringLiteral("tone"));
    }
    settings.endGroup();
  });
}

void WindowSettings::saveHistory(const HistoryChoices& history) const {
  Write(path_, [&](QSettings& settings) {
    settings.beginGroup(QStringLiteral("History"));
    settings.setValue(QStringLiteral("channel"), history.channel);
    settings.setValue(QStringLiteral("geometry"), history.geometry);
    settings.setValue(QStringLiteral("place"), history.place);
    // As many digits as give the very start back.
    QStringList starts;
    for (const double start : history.pass_starts) starts << QString::number(start, 'g', 17);
    settings.setValue(QStringLiteral("passes"), QVariant(starts));
    settings.setValue(QStringLiteral("exportFolder"), history.export_folder);
    settings.endGroup();
  });
}

void WindowSettings::saveFolders(const FolderChoices& folders) const {
  Write(path_, [&](QSettings& settings) {
    settings.beginGroup(QStringLiteral("Folders"));
    settings.setValue(QStringLiteral("open"), folders.open);
    settings.setValue(QStringLiteral("exportCsv"), folders.export_csv);
    settings.setValue(QStringLiteral("follow"), folders.follow);
    settings.endGroup();
  });
}

QStringList WindowSettings::addRecentFile(const QString& path) const {
  // A relative path is resolved against the current working folder; a path already in the list
  // moves to the front instead of appearing twice.
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QStringList files = recentFiles();
  files.removeAll(absolute);
  files.prepend(absolute);
  while (files.size() > kRecentFiles) files.removeLast();
  SaveRecentFiles(files);
  return files;
}

QStringList WindowSettings::removeRecentFile(const QString& path) const {
  QStringList files = recentFiles();
  // Normalised exactly as addRecentFile does, so the stored entry matches the given path.
  files.removeAll(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  SaveRecentFiles(files);
  return files;
}

// An empty list is written, leaving the other groups as they are.
void WindowSettings::clearRecentFiles() const { SaveRecentFiles({}); }

void WindowSettings::SaveRecentFiles(const QStringList& files) const {
  Write(path_, [&](QSettings& settings) {
    // Always a list, even of one file or none, so that it reads back as one.
    settings.setValue(QStringLiteral("RecentFiles/files"), QVariant(files));
  });
}

// The result of remove is ignored; with the file gone, every reader returns its defaults.
void WindowSettings::clear() const { QFile::remove(path_); }

}  // namespace zantik::ui
