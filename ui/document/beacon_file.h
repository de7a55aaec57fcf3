#pragma once
// Reading a CW decoder's log from disk into the input box, as zantik-decode reads it.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "zantik/text_encoding.h"

namespace zantik::ui {

// The input box counts its characters in int, so a longer text cannot be shown there (zantik-decode
// reads it). A season of beacon logs stays far below.
inline constexpr qint64 kMaxBoxCharacters = std::numeric_limits<int>::max() - 1;

// What the box shows for a NUL byte (a CW decoder that crashed mid-write leaves them in its log):
// one character that is no space and no digit, so the decoder reads the line as zantik-decode
// reads it with the NUL, and the operator sees where it stood.
inline constexpr QChar kNulSymbol = QChar(0x2400);

// How a file's text is wanted: for the box, or as the large text view holds it (UTF-8, with
// every line end the box would make a line of written '\n': BoxTextOf of the box's text).
enum class TextForm { kBox, kLines };

struct BeaconFile {
  bool ok = false;
  QString text;          // the file's text when ok, for the box
  std::string lines;     // ... or as the large text view holds it (TextForm::kLines)
  QString error;         // otherwise why it was refused, naming the file: for the message box
  bool stopped = false;  // refused because the caller stopped the reading
  qint64 nulBytes = 0;   // NUL bytes of the file, shown as kNulSymbol in `text`
};

// Turns a log handed over in blocks of any size into the box's text. The bytes pass through
// zantik-decode's TextFileDecoder (UTF-16 behind its mark becomes UTF-8, a UTF-8 mark is dropped);
// then each valid UTF-8 sequence is its character and every other byte the Latin-1 character of
// that byte, as older Windows CW decoders write their logs in the ANSI code page. Either way a
// character of the box is a character of the line to the decoder, so the window finds the frames
// and line numbers zantik-decode finds.
class BeaconTextReader {
 public:
  // Appends the text of the next bytes to *text.
  void Feed(std::string_view bytes, QString* text);
  // The end of the file: appends what was held back.
  void Finish(QString* text);
  // The same, as the large text view holds it (TextForm::kLines). One reader feeds one form.
  void Feed(std::string_view bytes, std::string* lines);
  void Finish(std::string* lines);

  qint64 nulBytes() const { return nul_bytes_; }
  // The file starts like binary data (a picture, an archive, a program): NUL bytes among other
  // control characters that no log holds. Known once the first few KiB have been fed.
  bool binary() const { return nul_at_start_ && control_at_start_; }

 private:
  template <typename Sink>
  void Append(std::string_view bytes, bool last, Sink& sink);
  void LookAtStart(std::string_view bytes);

  TextFileDecoder encoding_;
  std::string held_;  // a UTF-8 sequence cut by the end of a block, with the bytes after it
  std::string joined_;
  qint64 nul_bytes_ = 0;
  qint64 looked_at_ = 0;  // bytes of the start looked at for binary data
  bool nul_at_start_ = false;
  bool control_at_start_ = false;
  bool after_cr_ = false;  // kLines: the last byte was a CR, whose LF would be the same line end
};

// Called after each block with the bytes read so far and the file's size; false stops the reading.
using ReadProgress = std::function<bool(qint64 read, qint64 size)>;

// Reads a text file whole, as BeaconTextReader converts it. Refused: a file that is missing, a
// folder, unreadable, a recording or binary data, or holding more than `maxCharacters`
// characters (what the box holds).
BeaconFile LoadBeaconFile(const QString& path, const ReadProgress& progress = {},
                          qint64 maxCharacters = kMaxBoxCharacters, TextForm form = TextForm::kBox);

// What LoadBeaconFile would refuse at once, without reading the whole file: for several files
// looked at before any is read. ok when nothing is wrong so far; `text` stays empty.
BeaconFile CheckBeaconFile(const QString& path, qint64 maxCharacters = kMaxBoxCharacters);

// "3 NUL bytes of pass.log shown as ␀": for the status line; empty without NUL bytes.
QString NulBytesNote(qint64 nulBytes, const QString& fileName);

}  // namespace zantik::ui
