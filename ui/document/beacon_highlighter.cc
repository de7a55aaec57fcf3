#include "beacon_highlighter.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QToolTip>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zantik::ui {
namespace {

constexpr int kHeaderCharacters = static_cast<int>(kHeaderLength);

// A block of the box holds no CR or LF: pasting and opening make them block breaks. Should one
// get in all the same, it breaks the line as in the decoder. Line and paragraph separators do
// not: the decoder reads on across them.
bool IsLineBreak(QChar c) { return c == u'\n' || c == u'\r'; }

// The near misses of one block: where each lies in the block and why it is not a frame.
class NearMisses : public QTextBlockUserData {
 public:
  struct Line {
    int start = 0;
    int length = 0;
    Diagnostic diagnostic;
  };
  explicit NearMisses(std::vector<Line> lines) : lines_(std::move(lines)) {}
  const std::vector<Line>& lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

}  // namespace

BeaconHighlighter::BeaconHighlighter(QPlainTextEdit* box)
    : QSyntaxHighlighter(box->document()),
      box_(box),
      viewport_(box->viewport()),
      near_miss_format_(NearMissFormat()),
      frame_header_format_(FrameHeaderFormat()) {
  setObjectName(QStringLiteral("BeaconHighlighter"));
  viewport_->installEventFilter(this);
}

QTextCharFormat BeaconHighlighter::NearMissFormat() {
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  format.setUnderlineColor(Qt::red);
  return format;
}

QTextCharFormat BeaconHighlighter::FrameHeaderFormat() {
  QTextCharFormat format;
  format.setForeground(QColor(0x00, 0x70, 0x00));  // dark green: read, nothing to look at
  return format;
}

void BeaconHighlighter::highlightBlock(const QString& text) {
  // Nearly every block is one line; a vector is made only for a block with a near miss.
  std::vector<NearMisses::Line> misses;
  const int size = static_cast<int>(text.size());
  int start = 0;
  for (;;) {
    int end = start;
    while (end < size && !IsLineBreak(text[end])) ++end;
    if (HighlightLine(text, start, end)) misses.push_back({start, end - start, diagnostic_});
    if (end == size) break;
    start = end + 1;
    // CR LF is one break to the decoder.
    if (text[end] == u'\r' && start < size && text[start] == u'\n') {
      ++start;
    }
  }
  setCurrentBlockUserData(misses.empty() ? nullptr : new NearMisses(std::move(misses)));
}

bool BeaconHighlighter::HighlightLine(const QString& text, int start, int end) {
  // Lines shorter than a header are chatter, whatever their bytes.
  if (end - start < kHeaderCharacters) return false;

  // The line's UTF-8, as the window hands the whole text to the decoder: a no-break space stays
  // one, and keeps the header from being read.
  bool ascii = true;
  for (int i = start; i < end; ++i) ascii = ascii && text[i].unicode() < 0x80;
  if (ascii) {
    line_.resize(static_cast<std::size_t>(end - start));
    for (int i = start; i < end; ++i) line_[std::size_t(i - start)] = char(text[i].unicode());
  } else {
    const QByteArray utf8 = QStringView(text).mid(start, end - start).toUtf8();
    line_.assign(utf8.constData(), std::size_t(utf8.size()));
  }

  const auto lineNumber = static_cast<std::size_t>(currentBlock().blockNumber()) + 1;
  switch (decoder_.Decode(line_, lineNumber, &record_, &diagnostic_)) {
    case LineDecoder::Outcome::kRecord: {
      // The header, spaces and all: up to its last character that is not a space.
      int headerEnd = start;
      for (int seen = 0; headerEnd < end && seen < kHeaderCharacters; ++headerEnd) {
        if (text[headerEnd] != u' ') ++seen;
      }
      setFormat(start, headerEnd - start, frame_header_format_);
      return false;
    }
    case LineDecoder::Outcome::kDiagnostic:
      setFormat(start, end - start, near_miss_format_);
      return true;
    case LineDecoder::Outcome::kText:
      return false;
  }
  return false;
}

QString BeaconHighlighter::NearMissReason(const QTextBlock& block, int positionInBlock) {
  const auto* misses = dynamic_cast<const NearMisses*>(block.userData());
  if (misses == nullptr) return QString();
  for (const NearMisses::Line& line : misses->lines()) {
    if (positionInBlock >= line.start && positionInBlock <= line.start + line.length) {
      return QString::fromStdString(line.diagnostic.Message());
    }
  }
  return QString();
}

bool BeaconHighlighter::eventFilter(QObject* watched, QEvent* event) {
  // The box is not asked for its viewport here: this also sees the events of the box's own
  // destruction.
  if (event->type() == QEvent::ToolTip && watched == viewport_) {
    const auto* help = static_cast<QHelpEvent*>(event);
    ShowReasonAt(help->pos(), help->globalPos());
    return true;
  }
  return QSyntaxHighlighter::eventFilter(watched, event);
}

void BeaconHighlighter::ShowReasonAt(const QPoint& viewportPos, const QPoint& globalPos) {
  const QTextCursor cursor = box_->cursorForPosition(viewportPos);
  const QRect caret = box_->cursorRect(cursor);
  // cursorForPosition() finds the nearest place even right of a short line or below the text;
  // the reason shows only with the pointer on the line's characters.
  const int slack = QFontMetrics(box_->font()).averageCharWidth();
  const bool onText = std::abs(caret.center().x() - viewportPos.x()) <= slack &&
                      viewportPos.y() >= caret.top() && viewportPos.y() <= caret.bottom();
  const QString reason =
      onText ? NearMissReason(cursor.block(), cursor.positionInBlock()) : QString();
  if (reason.isEmpty()) {
    QToolTip::hideText();
    return;
  }
  // The tip stays while the pointer is on this visual line.
  const QRect line(0, caret.top(), box_->viewport()->width(), caret.height());
  QToolTip::showText(globalPos, reason, box_->viewport(), line);
}

}  // namespace zantik::ui
