/*
 * Shows a large UTF-8 text read-only, with starts_ holding each line's byte offset so any line is
 * a cheap view into text_. setText and appendLines extend that index through IndexFrom and resize
 * the scroll bars; the vertical bar counts lines and the horizontal one pixels. Painting and hit
 * testing both go through LayOutLine, which formats one line, or only a stretch of a long one,
 * with the document's marks and the selection. The selection is an anchor and a caret in line and
 * UTF-16 column, turned back into byte offsets only when its text is taken.
 */
#include "large_text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cstring>

#include "beacon_highlighter.h"
#include "theme_colours.h"
#include "ui_style.h"

namespace zantik::ui {
namespace {

constexpr int kMargin = 4;  // pixels left of the text, as the box has its document margin
// Lines up to this many characters are laid out whole; of a longer one only the stretch on
// screen, so that a log with few line breaks scrolls as lightly as any other.
constexpr int kWholeLineCharacters = 4096;
constexpr int kSliceSlack = 8;  // characters laid out either side of the screen's stretch
// Lines longer than this are kept converted between paints.
constexpr std::size_t kCachedLineBytes = 64 * 1024;

}  // namespace

LargeTextView::LargeTextView(const live::TelemetryDocument* document, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document), starts_{0} {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  UpdateScrollBars();
}

void LargeTextView::setText(std::string text) {
  text_ = std::move(text);
  starts_.assign(1, 0);
  widest_ = 0;
  shown_line_ = 0;
  anchor_ = caret_ = Place{};
  // Line indices of the old text mean nothing in the new one, so the cached long line is dropped.
  cached_line_ = static_cast<std::size_t>(-1);
  cached_text_ = QString();
  IndexFrom(0);
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

void LargeTextView::clear() { setText(std::string()); }

// Scans from the later of `offset` and the last indexed line's start, pushing each byte after a
// '\n' as a new line start, while widest_ measures each line from its own start. For "ab\ncde"
// from {0}: the break at 2 gives widest 2 and starts {0, 3}, then the tail gives widest 3.
void LargeTextView::IndexFrom(std::size_t offset) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::size_t lineStart = starts_.back();
  std::size_t at = std::max(offset, lineStart);
  while (at < size) {
    const void* found = std::memchr(data + at, '\n', size - at);
    if (found == nullptr) break;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    widest_ = std::max(widest_, end - lineStart);
    lineStart = end + 1;
    starts_.push_back(lineStart);
    at = lineStart;
  }
  widest_ = std::max(widest_, size - lineStart);
}

std::string_view LargeTextView::line(std::size_t index) const {
  if (index >= starts_.size()) return {};
  const std::size_t begin = starts_[index];
  // The next start minus one drops the '\n'; the last line runs to the end of the text.
  const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : text_.size();
  return std::string_view(text_).substr(begin, end - begin);
}

std::size_t LargeTextView::appendLines(std::string_view lines) {
  QScrollBar* bar = verticalScrollBar();
  // Read before the text grows, since growing raises the maximum and the view would no longer
  // count as at the end.
  const bool showingEnd = bar->value() >= bar->maximum();
  const std::size_t offset = text_.size();
  if (!line(starts_.size() - 1).empty()) text_ += '\n';
  // A 0-based index of n would be 1-based n + 1, but the returned value is already 1-based: when
  // no break was added, the first new text lands in the empty last line n; otherwise it starts
  // line n + 1. For "a", a '\n' is added and 2 is returned.
  const std::size_t first = text_.size() == offset ? starts_.size() : starts_.size() + 1;
  text_.append(lines);
  // Scanning from the old end finds the break just added as well.
  IndexFrom(offset);
  UpdateScrollBars();
  if (showingEnd) bar->setValue(bar->maximum());
  viewport()->update();
  return first;
}

void LargeTextView::refresh() {
  // The cache is keyed only by index, so it must go when the text under an index may have changed.
  cached_line_ = static_cast<std::size_t>(-1);
  viewport()->update();
}

void LargeTextView::setShownLine(std::size_t line) {
  if (line == shown_line_) return;
  shown_line_ = line;
  viewport()->update();
}

void LargeTextView::ensureLineVisible(std::size_t line) {
  if (line == 0 || line > lineCount()) return;
  QScrollBar* bar = verticalScrollBar();
  const auto index = static_cast<long long>(line) - 1;
  if (index < bar->value()) {
    bar->setValue(static_cast<int>(index));
  } else if (index >= bar->value() + VisibleLines()) {
    bar->setValue(static_cast<int>(index) - VisibleLines() + 1);
  }
}

// At least 1, since VisibleLines and PlaceAt divide by it.
int LargeTextView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

// Column geometry treats every character as the width of '0'.
int LargeTextView::CharWidth() const {
  return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

int LargeTextView::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

void LargeTextView::UpdateScrollBars() {
  // The scroll bars count in int: a text of more lines than that scrolls over its first ones.
  const auto lines = static_cast<long long>(std::min<std::size_t>(lineCount(), INT_MAX));
  QScrollBar* vertical = verticalScrollBar();
  // The value is the first line on screen, and its range stops where the last page ends on the
  // last line.
  vertical->setRange(0, static_cast<int>(std::max<long long>(0, lines - VisibleLines())));
  vertical->setPageStep(VisibleLines());
  vertical->setSingleStep(1);
  // The width is widest_ in bytes times the character width, capped before multiplying so the
  // product fits in an int.
  const long long wide =
      static_cast<long long>(std::min<std::size_t>(widest_, INT_MAX / 64)) * CharWidth() +
      2 * kMargin;
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, static_cast<int>(std::max<long long>(0, wide - viewport()->width())));
  horizontal->setPageStep(viewport()->width());
  horizontal->setSingleStep(CharWidth());
}

QString LargeTextView::LineText(std::size_t index) const {
  const std::string_view bytes = line(index);
  // Shorter lines are converted on each call; only one long line is kept, under cached_line_.
  if (bytes.size() < kCachedLineBytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  if (cached_line_ != index) {
    cached_text_ = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    cached_line_ = index;
  }
  return cached_text_;
}

void LargeTextView::LayOutLine(QTextLayout& layout, std::size_t index, int first, int count) const {
  const QString whole = LineText(index);
  // A count of -1 takes the rest of the line.
  const QString text = whole.mid(first, count);
  QList<QTextLayout::FormatRange> formats;
  const std::size_t number = index + 1;
  if (document_ != nullptr) {
    // The document counts lines from 1. A near miss is marked over the whole stretch; otherwise a
    // frame gets only its header, measured on the whole line and shifted by `first`.
    if (document_->DiagnosticAtLine(number) != nullptr) {
      formats.append(
          {0, static_cast<int>(text.size()), BeaconHighlighter::NearMissFormat(palette())});
    } else if (document_->RecordAtLine(number) != live::TelemetryDocument::kNone) {
      const int end = BeaconHighlighter::FrameHeaderEnd(whole) - first;
      // A stretch starting past the header gives end <= 0, so there is no header mark.
      if (end > 0) formats.append({0, end, BeaconHighlighter::FrameHeaderFormat(palette())});
    }
  }
  // Place orders by line, then column, so from and to are the selection's ends in text order.
  const Place from = std::min(anchor_, caret_);
  const Place to = std::max(anchor_, caret_);
  if (from != to && from.line <= index && index <= to.line) {
    // The start is negative when the selection began left of the stretch, and is clamped to 0
    // below.
    const int start = (from.line == index ? from.column : 0) - first;
    // A selection that runs on past the end of the line shows one character more.
    const int end = (to.line == index ? to.column : static_cast<int>(whole.size()) + 1) - first;
    if (end > std::max(start, 0)) {
      QTextCharFormat selected;
      selected.setBackground(palette().highlight());
      selected.setForeground(palette().highlightedText());
      formats.append({std::max(start, 0), end - std::max(start, 0), selected});
    }
  }
  layout.setText(text);
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setFormats(formats);
  layout.beginLayout();
  QTextLine textLine = layout.createLine();
  if (textLine.isValid()) textLine.setPosition(QPointF(0, 0));
  layout.endLayout();
}

void LargeTextView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect area = viewport()->rect();
  painter.fillRect(area, palette().base());
  painter.setPen(palette().text().color());
  const QColor shownBackground = ThemeColours::For(palette()).shownLineBackground;
  const int height = LineHeight();
  const int charWidth = CharWidth();
  const int left = kMargin - horizontalScrollBar()->value();
  // The scroll offset in characters, less the slack, is where a long line's stretch begins, and
  // the stretch covers the screen's columns plus the slack on both sides.
  const int firstColumn = std::max(0, horizontalScrollBar()->value() / charWidth - kSliceSlack);
  const int columns = area.width() / charWidth + 2 * kSliceSlack;
  std::size_t index = static_cast<std::size_t>(verticalScrollBar()->value());
  // Only rows from the first line shown down to the viewport's bottom are laid out.
  for (int y = 0; index < lineCount() && y < area.height(); ++index, y += height) {
    // shown_line_ is 1-based and index is 0-based.
    if (index + 1 == shown_line_) {
      painter.fillRect(QRect(0, y, area.width(), height), shownBackground);
    }
    const bool whole = line(index).size() <= static_cast<std::size_t>(kWholeLineCharacters);
    const int first = whole ? 0 : firstColumn;
    QTextLayout layout;
    LayOutLine(layout, index, first, whole ? -1 : columns);
    // Drawing at first * charWidth puts a stretch where it would sit in the whole line. With width
    // 8, scroll 800 and a viewport 640 wide: first 92, 96 columns, drawn at x = 4 - 800 + 736 =
    // -60.
    layout.draw(&painter, QPointF(left + first * charWidth, y));
  }
}

LargeTextView::Place LargeTextView::PlaceAt(const QPoint& viewportPos) const {
  Place place;
  // Above the viewport counts as the row before the first shown, so dragging upward reaches the
  // line above.
  const long long row = static_cast<long long>(verticalScrollBar()->value()) +
                        (viewportPos.y() < 0 ? -1 : viewportPos.y() / LineHeight());
  // This is only the case above the first line of the text: it gives the text's start.
  if (row < 0) return place;
  if (static_cast<std::size_t>(row) >= lineCount()) {
    // Below the last line gives the end of the last line.
    place.line = lineCount() - 1;
    place.column = static_cast<int>(LineText(place.line).size());
    return place;
  }
  place.line = static_cast<std::size_t>(row);
  const int charWidth = CharWidth();
  const int x = viewportPos.x() - kMargin + horizontalScrollBar()->value();
  const bool whole = line(place.line).size() <= static_cast<std::size_t>(kWholeLineCharacters);
  // For a long line, a stretch of 32 characters around the pointer is laid out so xToCursor only
  // measures that stretch.
  const int first = whole ? 0 : std::max(0, x / charWidth - kSliceSlack);
  QTextLayout layout;
  LayOutLine(layout, place.line, first, whole ? -1 : 4 * kSliceSlack);
  const QTextLine textLine = layout.lineAt(0);
  place.column = first + (textLine.isValid() ? textLine.xToCursor(x - first * charWidth) : 0);
  return place;
}

std::size_t LargeTextView::lineAt(const QPoint& viewportPos) const {
  // Returns 0 above the viewport and below the last line, or else the 1-based line number.
  if (viewportPos.y() < 0) return 0;
  const std::size_t index = static_cast<std::size_t>(verticalScrollBar()->value()) +
                            static_cast<std::size_t>(viewportPos.y() / LineHeight());
  return index < lineCount() ? index + 1 : 0;
}

QString LargeTextView::selectedText() const {
  if (!hasSelection()) return QString();
  const Place from = std::min(anchor_, caret_);
  const Place to = std::max(anchor_, caret_);
  // Byte offsets of both ends: the lines between are converted at once, however many.
  const auto offsetOf = [this](const Place& place) {
    const QString text = LineText(place.line);
    // Columns count UTF-16 units, so the part of the line before the column is encoded again to
    // learn its byte length.
    return starts_[place.line] + static_cast<std::size_t>(text.left(place.column).toUtf8().size());
  };
  const std::size_t begin = offsetOf(from);
  const std::size_t end = offsetOf(to);
  // The bytes between include the '\n' of every line crossed.
  return QString::fromUtf8(text_.data() + begin, static_cast<qsizetype>(end - begin));
}

void LargeTextView::selectAll() {
  anchor_ = Place{};
  // The caret goes at the end of the last line, with the anchor at the very start.
  caret_.line = lineCount() - 1;
  caret_.column = static_cast<int>(LineText(caret_.line).size());
  viewport()->update();
}

void LargeTextView::copy() const {
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText());
}

void LargeTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The visible rows and the width both change the scroll ranges.
  UpdateScrollBars();
}

void LargeTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Font and style change the line height and character width, so the ranges need updating; a
  // palette change only recolours.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    UpdateScrollBars();
    viewport()->update();
  } else if (event->type() == QEvent::PaletteChange) {
    viewport()->update();
  }
}

void LargeTextView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) {
    selectAll();
    return;
  }
  if (event == QKeySequence::Copy) {
    copy();
    return;
  }
  QScrollBar* vertical = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up:
      vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
      return;
    case Qt::Key_Down:
      vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      return;
    case Qt::Key_Home:
      // Ctrl+Home goes to the top as well as the left edge; Home alone only scrolls left.
      if (event->modifiers() & Qt::ControlModifier) vertical->setValue(0);
      horizontalScrollBar()->setValue(0);
      return;
    case Qt::Key_End:
      // Ctrl+End goes to the last page; End alone goes to the right edge.
      if (event->modifiers() & Qt::ControlModifier) {
        vertical->setValue(vertical->maximum());
      } else {
        horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
      }
      return;
    default:
      break;
  }
  QAbstractScrollArea::keyPressEvent(event);  // pages, left and right; the rest goes on up
}

void LargeTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const Place place = PlaceAt(event->position().toPoint());
  // With Shift the old anchor stays, so the selection extends to the click.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = place;
  caret_ = place;
  selecting_ = true;
  viewport()->update();
}

void LargeTextView::mouseMoveEvent(QMouseEvent* event) {
  // Only a left drag that began with a press in this view selects.
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint pos = event->position().toPoint();
  // Dragging above or below the text scrolls it, a line a move.
  if (pos.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (pos.y() >= viewport()->height()) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  caret_ = PlaceAt(pos);
  viewport()->update();
}

void LargeTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  // A drag that left a selection fills the selection clipboard where the platform has one, and is
  // not taken as a click on a line.
  if (hasSelection()) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) {
      clipboard->setText(selectedText(), QClipboard::Selection);
    }
    return;
  }
  if (const std::size_t line = lineAt(event->position().toPoint()); line != 0) {
    emit lineClicked(line);
  }
}

void LargeTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The press before it has already set anchor and caret; these replace them with the whole line.
  if (event->button() != Qt::LeftButton) return;
  // The whole line: a frame is copied as one.
  const std::size_t line = lineAt(event->position().toPoint());
  if (line == 0) return;
  anchor_ = Place{line - 1, 0};
  caret_ = Place{line - 1, static_cast<int>(LineText(line - 1).size())};
  viewport()->update();
}

void LargeTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(QStringLiteral("&Copy"), this, &LargeTextView::copy);
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(hasSelection());
  QAction* all = menu.addAction(QStringLiteral("Select All"), this, &LargeTextView::selectAll);
  all->setShortcut(QKeySequence::SelectAll);
  menu.exec(event->globalPos());
}

bool LargeTextView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const std::size_t number = lineAt(help->pos());
    const Diagnostic* miss =
        document_ != nullptr && number != 0 ? document_->DiagnosticAtLine(number) : nullptr;
    // The reason shows only with the pointer on the line's characters.
    if (miss == nullptr ||
        help->pos().x() > kMargin - horizontalScrollBar()->value() +
                              static_cast<int>(LineText(number - 1).size()) * CharWidth()) {
      QToolTip::hideText();
      return true;
    }
    // y is rounded down to its row, so the tip goes once the pointer leaves that row.
    const int top = (help->pos().y() / LineHeight()) * LineHeight();
    QToolTip::showText(help->globalPos(), QString::fromStdString(miss->Message()), viewport(),
                       QRect(0, top, viewport()->width(), LineHeight()));
    // The event is taken either way so the base class shows no tip of its own.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace zantik::ui
