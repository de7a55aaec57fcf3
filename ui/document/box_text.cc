#include "box_text.h"

#include <QTextDocument>

namespace zantik::ui {

QString BoxText(const QTextDocument& document) {
  // The raw text separates blocks with the paragraph separator and holds nothing else that the
  // box made up: pasting and opening turn CR LF, lone CR and LF into blocks on the way in.
  QString text = document.toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

std::string BoxTextOf(QStringView text) {
  std::string lines;
  lines.reserve(static_cast<std::size_t>(text.size()));
  qsizetype from = 0;  // start of the stretch not yet taken
  const auto take = [&](qsizetype to) {
    const QByteArray utf8 = text.sliced(from, to - from).toUtf8();
    lines.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // The characters QTextCursor::insertText makes a block of.
    if (c != u'\n' && c != u'\r' && c != QChar::ParagraphSeparator && c != 0xFDD0 && c != 0xFDD1) {
      continue;
    }
    take(i);
    lines += '\n';
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    from = i + 1;
  }
  take(text.size());
  return lines;
}

}  // namespace zantik::ui
