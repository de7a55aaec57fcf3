#include "header_breaks.h"

#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string_view>
#include <vector>

#include "zantik/beacon_decoder.h"

namespace zantik::ui {
namespace {

// Where the decoder's byte offsets into the line's UTF-8 stand in the block's text.
std::vector<int> BreakPositions(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::vector<std::size_t> offsets =
      HeaderBreaks(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  std::vector<int> positions;
  positions.reserve(offsets.size());
  // Walk the text once, counting UTF-8 bytes as they go by.
  std::size_t bytes = 0;
  int at = 0;
  for (const std::size_t offset : offsets) {
    while (bytes < offset && at < text.size()) {
      const char32_t c = text.at(at).isHighSurrogate() && at + 1 < text.size()
                             ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1))
                             : text.at(at).unicode();
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      at += c >= 0x10000 ? 2 : 1;
    }
    positions.push_back(at);
  }
  return positions;
}

}  // namespace

int BreakLinesAtFrameHeaders(QTextDocument* document) {
  // Document positions of the breaks, found before any is made.
  std::vector<int> breaks;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (const int position : BreakPositions(block.text())) {
      breaks.push_back(block.position() + position);
    }
  }
  if (breaks.empty()) return 0;
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  // From the end, so that each break leaves the positions before it where they were.
  for (auto it = breaks.rbegin(); it != breaks.rend(); ++it) {
    cursor.setPosition(*it);
    cursor.insertBlock();
  }
  cursor.endEditBlock();
  return static_cast<int>(breaks.size());
}

}  // namespace zantik::ui
