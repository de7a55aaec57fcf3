#include "beacon_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace zantik::ui {
namespace {

BeaconFile Refused(const QString& path, const QString& reason) {
  BeaconFile file;
  file.error = QStringLiteral("Cannot open \"%1\": %2.").arg(QFileInfo(path).fileName(), reason);
  return file;
}

// Decodes bytes in `encoding`; fails on any invalid sequence.
bool DecodeStrictly(const QByteArray& bytes, QStringConverter::Encoding encoding, QString* text) {
  QStringDecoder decoder(encoding);
  *text = decoder.decode(bytes);
  return !decoder.hasError();
}

}  // namespace

BeaconFile LoadBeaconFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return Refused(path, QStringLiteral("the file does not exist"));
  if (info.isDir()) return Refused(path, QStringLiteral("it is a folder, not a file"));
  if (info.size() > kMaxBeaconFileBytes) {
    return Refused(path, QStringLiteral("it is larger than %1 MiB").arg(kMaxBeaconFileBytes >> 20));
  }

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Refused(path, file.errorString());
  // Read one byte past the limit: a file that grew since it was looked at is caught here.
  const QByteArray bytes = file.read(kMaxBeaconFileBytes + 1);
  if (file.error() != QFileDevice::NoError) return Refused(path, file.errorString());
  if (bytes.size() > kMaxBeaconFileBytes) {
    return Refused(path, QStringLiteral("it is larger than %1 MiB").arg(kMaxBeaconFileBytes >> 20));
  }

  BeaconFile result;
  const auto marked = QStringConverter::encodingForData(bytes);
  if (marked && (*marked == QStringConverter::Utf16LE || *marked == QStringConverter::Utf16BE)) {
    if (!DecodeStrictly(bytes, *marked, &result.text)) {
      return Refused(path, QStringLiteral("it is not a readable UTF-16 text file"));
    }
  } else if (bytes.contains('\0')) {
    return Refused(path, QStringLiteral("it is not a text file (it holds binary data)"));
  } else if (!DecodeStrictly(bytes, QStringConverter::Utf8, &result.text)) {
    result.text = QString::fromLatin1(bytes);
  }
  if (result.text.contains(QChar(0))) {
    return Refused(path, QStringLiteral("it is not a text file (it holds binary data)"));
  }
  result.ok = true;
  return result;
}

}  // namespace zantik::ui
