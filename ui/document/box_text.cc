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

}  // namespace zantik::ui
