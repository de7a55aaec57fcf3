#pragma once
// The text of the beacon box as the decoder is given it.

#include <QString>
#include <QStringView>
#include <string>

class QTextDocument;

namespace zantik::ui {

// The box's characters exactly as pasted, typed or opened, with '\n' between the box's own lines
// (its blocks). Nothing else is translated: QTextDocument::toPlainText() would also turn a
// no-break space into a space, which the decoder then drops, and a line separator (U+2028) into a
// line break, which zantik-decode does not see there; either way the window would read a frame
// in a line the command line rejects.
QString BoxText(const QTextDocument& document);

// What BoxText gives once the box has taken `text`, as UTF-8, without the box: CR LF, a lone CR,
// LF and the paragraph separator each end a line, as they do when text is pasted or opened.
std::string BoxTextOf(QStringView text);

}  // namespace zantik::ui
