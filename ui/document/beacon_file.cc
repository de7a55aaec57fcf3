#include "beacon_file.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "zantik/cw/audio_source.h"

namespace zantik::ui {
namespace {

// Blocks read at a time: large enough that the reading costs nothing beside the conversion.
constexpr qint64 kReadBlock = qint64{1} << 20;
// How much of the start is looked at for binary data: a picture's or an archive's header is in
// its first bytes, and a log's occasional control character is not taken for one.
constexpr qint64 kStartLookedAt = 4096;

BeaconFile Refused(const QString& path, const QString& reason) {
  BeaconFile file;
  file.error = QStringLiteral("Cannot open \"%1\": %2.").arg(QFileInfo(path).fileName(), reason);
  return file;
}

QString TooMuchText(qint64 maxCharacters) {
  return QStringLiteral(
             "it holds more than %1 characters, more than the text box can show "
             "(zantik-decode reads it)")
      .arg(maxCharacters);
}

const QString kNotText = QStringLiteral("it is not a text file (it holds binary data)");

// A control character that no log holds. Line breaks, tab, form feed and escape (colour codes)
// may well stand in one; NUL is counted apart.
bool IsBinaryControl(unsigned char c) {
  return (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// The length of a UTF-8 sequence that starts with `lead`, or 0 when no sequence starts so.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code point of the valid UTF-8 sequence of `n` bytes at s, or -1 when it is not one
// (overlong, a surrogate, past U+10FFFF, or a byte that does not continue it).
char32_t DecodeSequence(const unsigned char* s, std::size_t n) {
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (s[0] == 0xE0) low = 0xA0;
  if (s[0] == 0xED) high = 0x9F;
  if (s[0] == 0xF0) low = 0x90;
  if (s[0] == 0xF4) high = 0x8F;
  if (s[1] < low || s[1] > high) return char32_t(-1);
  char32_t c = s[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if (k > 1 && (s[k] < 0x80 || s[k] > 0xBF)) return char32_t(-1);
    c = (c << 6) | (s[k] & 0x3F);
  }
  return c;
}

// The characters read, into the box's text as they are.
struct BoxSink {
  QString* text;
  void Ascii(std::string_view run) {
    text->append(QLatin1StringView(run.data(), qsizetype(run.size())));
  }
  void Nul() { text->append(kNulSymbol); }
  void Latin1(unsigned char byte) { text->append(QChar(char16_t(byte))); }
  void Sequence(std::string_view, char32_t c) {
    const char32_t units[] = {c};
    text->append(QString::fromUcs4(units, 1));
  }
};

// ... or into UTF-8 as the large text view holds it: the line ends the box makes a line of
// (CR LF, a lone CR, the paragraph separator and Qt's frame marks) become '\n'.
struct LinesSink {
  std::string* text;
  bool* after_cr;
  void Ascii(std::string_view run) {
    std::size_t i = 0;
    if (*after_cr && !run.empty() && run.front() == '\n') i = 1;  // the CR's LF
    *after_cr = false;
    while (i < run.size()) {
      const void* cr = std::memchr(run.data() + i, '\r', run.size() - i);
      if (cr == nullptr) {
        text->append(run.substr(i));
        return;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - run.data());
      text->append(run.substr(i, at - i));
      text->push_back('\n');
      i = at + 1;
      if (i == run.size()) {
        *after_cr = true;
      } else if (run[i] == '\n') {
        ++i;
      }
    }
  }
  void Nul() {
    *after_cr = false;
    text->append("\xE2\x90\x80");  // kNulSymbol
  }
  void Latin1(unsigned char byte) {
    *after_cr = false;
    text->push_back(static_cast<char>(0xC0 | (byte >> 6)));
    text->push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  void Sequence(std::string_view bytes, char32_t c) {
    *after_cr = false;
    if (c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1) {
      text->push_back('\n');
    } else {
      text->append(bytes);
    }
  }
};

}  // namespace

void BeaconTextReader::Feed(std::string_view bytes, QString* text) {
  BoxSink sink{text};
  Append(encoding_.Feed(bytes), false, sink);
}

void BeaconTextReader::Finish(QString* text) {
  BoxSink sink{text};
  Append(encoding_.Finish(), true, sink);
  encoding_ = TextFileDecoder();
}

void BeaconTextReader::Feed(std::string_view bytes, std::string* lines) {
  LinesSink sink{lines, &after_cr_};
  Append(encoding_.Feed(bytes), false, sink);
}

void BeaconTextReader::Finish(std::string* lines) {
  LinesSink sink{lines, &after_cr_};
  Append(encoding_.Finish(), true, sink);
  encoding_ = TextFileDecoder();
  after_cr_ = false;
}

void BeaconTextReader::LookAtStart(std::string_view bytes) {
  const auto n =
      static_cast<std::size_t>(std::min<qint64>(kStartLookedAt - looked_at_, qint64(bytes.size())));
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    nul_at_start_ = nul_at_start_ || c == 0;
    control_at_start_ = control_at_start_ || IsBinaryControl(c);
  }
  looked_at_ += qint64(n);
}

template <typename Sink>
void BeaconTextReader::Append(std::string_view bytes, bool last, Sink& sink) {
  if (looked_at_ < kStartLookedAt) LookAtStart(bytes);
  // A sequence cut by the last block's end is joined to the start of this one.
  if (!held_.empty()) {
    joined_.assign(held_);
    joined_.append(bytes);
    held_.clear();
    bytes = joined_;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII go in at once: nearly every log is nothing else. Eight bytes are looked at
    // at a time while none is NUL or above 0x7F.
    std::size_t run = i;
    for (std::uint64_t word; run + 8 <= size; run += 8) {
      std::memcpy(&word, s + run, 8);
      constexpr std::uint64_t kLow = 0x0101010101010101, kHigh = 0x8080808080808080;
      if (((word | ((word - kLow) & ~word)) & kHigh) != 0) break;
    }
    while (run < size && s[run] < 0x80 && s[run] != 0) ++run;
    if (run > i) {
      sink.Ascii(bytes.substr(i, run - i));
      i = run;
      continue;
    }
    if (s[i] == 0) {
      sink.Nul();
      ++nul_bytes_;
      ++i;
      continue;
    }
    const std::size_t n = SequenceLength(s[i]);
    if (n > 0 && i + n > size && !last) {
      // The rest of the sequence, if it is one, comes with the next block.
      held_.assign(bytes.substr(i));
      return;
    }
    const char32_t c = n > 0 && i + n <= size ? DecodeSequence(s + i, n) : char32_t(-1);
    if (c == char32_t(-1)) {
      sink.Latin1(s[i]);
      ++i;
    } else {
      sink.Sequence(bytes.substr(i, n), c);
      i += n;
    }
  }
}

BeaconFile CheckBeaconFile(const QString& path, qint64 maxCharacters) {
  const QFileInfo info(path);
  if (!info.exists()) return Refused(path, QStringLiteral("the file does not exist"));
  if (info.isDir()) return Refused(path, QStringLiteral("it is a folder, not a file"));
  // Even as UTF-16 every character takes two bytes.
  if (info.size() / 2 > maxCharacters) return Refused(path, TooMuchText(maxCharacters));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Refused(path, file.errorString());
  const QByteArray start = file.read(kStartLookedAt);
  if (file.error() != QFileDevice::NoError) return Refused(path, file.errorString());
  // zantik-decode reads such a file as a recording, never as text.
  if (cw::LooksLikeAudio(std::as_bytes(std::span(start.constData(), std::size_t(start.size()))))) {
    return Refused(path, kNotText);
  }
  BeaconTextReader reader;
  QString text;
  reader.Feed(std::string_view(start.constData(), std::size_t(start.size())), &text);
  if (reader.binary()) return Refused(path, kNotText);
  BeaconFile checked;
  checked.ok = true;
  return checked;
}

BeaconFile LoadBeaconFile(const QString& path, const ReadProgress& progress, qint64 maxCharacters,
                          TextForm form) {
  BeaconFile result = CheckBeaconFile(path, maxCharacters);
  if (!result.ok) return result;
  result.ok = false;

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return Refused(path, file.errorString());
  const qint64 size = file.size();
  // Every byte gives at most one character (a 4-byte sequence two units), every two of UTF-16
  // one: reserved at once, the text is not copied as it grows.
  const QByteArray mark = file.peek(2);
  const bool utf16 = mark == QByteArrayView("\xFF\xFE") || mark == QByteArrayView("\xFE\xFF");
  const bool lines = form == TextForm::kLines;
  if (lines) {
    // UTF-8 takes no more bytes than the file but for Latin-1 bytes and UTF-16's high planes:
    // those grow it as they come.
    result.lines.reserve(static_cast<std::size_t>(size) + 16);
  } else {
    const qint64 reserve = std::min(utf16 ? size / 2 + 1 : size, maxCharacters);
    if (reserve > 0) result.text.reserve(qsizetype(reserve));
  }
  BeaconTextReader reader;
  QByteArray block(qsizetype(std::min(std::max<qint64>(size, 1), kReadBlock)), Qt::Uninitialized);
  qint64 read = 0;
  for (;;) {
    const qint64 n = file.read(block.data(), block.size());
    if (n < 0) return Refused(path, file.errorString());
    if (n == 0) break;
    read += n;
    const std::string_view bytes(block.constData(), std::size_t(n));
    if (lines) {
      reader.Feed(bytes, &result.lines);
    } else {
      reader.Feed(bytes, &result.text);
    }
    // The start was looked at before (the file may have changed since).
    if (reader.binary()) return Refused(path, kNotText);
    if (result.text.size() > maxCharacters) return Refused(path, TooMuchText(maxCharacters));
    if (progress && !progress(read, size)) {
      BeaconFile stopped;
      stopped.stopped = true;
      return stopped;
    }
  }
  if (lines) {
    reader.Finish(&result.lines);
  } else {
    reader.Finish(&result.text);
  }
  if (result.text.size() > maxCharacters) return Refused(path, TooMuchText(maxCharacters));
  result.nulBytes = reader.nulBytes();
  result.ok = true;
  return result;
}

QString NulBytesNote(qint64 nulBytes, const QString& fileName) {
  if (nulBytes <= 0) return QString();
  const QString count =
      nulBytes == 1 ? QStringLiteral("1 NUL byte") : QStringLiteral("%1 NUL bytes").arg(nulBytes);
  return QStringLiteral("%1 of %2 shown as %3").arg(count, fileName, QString(kNulSymbol));
}

}  // namespace zantik::ui
