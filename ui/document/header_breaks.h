#pragma once
// Edit > Break Lines at Frame Headers: general CW decoders write the frames of a pass one after
// another on one line, where no frame can be read. This puts a line break before every frame
// header that does not start its line, and changes nothing else the operator wrote.

class QTextDocument;

namespace zantik::ui {

// Inserts the breaks as one edit (one Ctrl+Z takes them all back); returns how many it inserted.
// Leaves the document untouched, and its undo history too, when there is nothing to break.
int BreakLinesAtFrameHeaders(QTextDocument* document);

}  // namespace zantik::ui
