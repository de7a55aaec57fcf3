#pragma once
// Reading a CW decoder's log from disk into the input box.

#include <QString>

namespace zantik::ui {

// Larger files are refused: a beacon log of a whole season stays far below this, and the input
// box becomes sluggish long before.
inline constexpr qint64 kMaxBeaconFileBytes = qint64{64} << 20;

struct BeaconFile {
  bool ok = false;
  QString text;   // the file's text when ok
  QString error;  // otherwise why it was refused, naming the file: for the operator's message box
};

// Reads a text file. UTF-8 (with or without byte-order mark) and UTF-16 with a byte-order mark
// are read as such; a file that is not valid UTF-8 is read as Latin-1, as older Windows CW
// decoders write their logs in the ANSI code page. A file holding NUL bytes is not text.
BeaconFile LoadBeaconFile(const QString& path);

}  // namespace zantik::ui
