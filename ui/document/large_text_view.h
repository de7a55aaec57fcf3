#pragma once
// A log too large for the input box, shown read-only: the text is held once, as the UTF-8 the
// decoder reads, and only the lines on screen are ever laid out. A QPlainTextEdit keeps every
// line as a block with its own layout, some fifteen times the file's size; this keeps the text
// and one offset a line.
//
// It marks the lines as the input box does (the frame headers, the lines that hold a header but
// are no frame, with the reason as a tool tip, the line of the record shown), and the operator
// can scroll, select with the mouse, Select All and Copy.

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/live/telemetry_document.h"

class QTextLayout;

namespace zantik::ui {

// Texts of more characters than this go to the view rather than the box: the box would take
// some 100 MB and seconds for them.
inline constexpr qsizetype kLargeTextCharacters = qsizetype{4} << 20;

class LargeTextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // `document` (not owned, may be null) says which lines hold frames and near misses; it must
  // have read the same text.
  explicit LargeTextView(const live::TelemetryDocument* document, QWidget* parent = nullptr);

  // The text, '\n' between lines, as the document read it. Scrolls to its start.
  void setText(std::string text);
  // Lines that came after the last one (or into it when it is empty); returns the 1-based line
  // of the first of them. A view showing the end goes on showing it.
  std::size_t appendLines(std::string_view lines);
  void clear();

  const std::string& text() const { return text_; }
  std::size_t lineCount() const { return starts_.size(); }
  // The 0-based line `index`, without its line break.
  std::string_view line(std::size_t index) const;

  // The 1-based line drawn as the record shown; 0 for none.
  void setShownLine(std::size_t line);
  std::size_t shownLine() const { return shown_line_; }
  // Scrolls so that the 1-based `line` is on screen.
  void ensureLineVisible(std::size_t line);
  // The 1-based line under `viewportPos`, or 0 below the text.
  std::size_t lineAt(const QPoint& viewportPos) const;

  QString selectedText() const;
  bool hasSelection() const { return anchor_ != caret_; }
  void selectAll();
  void copy() const;

  // The text changed in a way the view cannot see (the document read it anew): drawn again.
  void refresh();

 signals:
  // A click without a selection on the 1-based `line`.
  void lineClicked(std::size_t line);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A place in the text: a line (0-based) and a character of it (in UTF-16 units, as Qt counts).
  struct Place {
    std::size_t line = 0;
    int column = 0;
    friend bool operator==(const Place&, const Place&) = default;
    friend auto operator<=>(const Place&, const Place&) = default;
  };

  void IndexFrom(std::size_t offset);
  void UpdateScrollBars();
  int LineHeight() const;
  int CharWidth() const;
  int VisibleLines() const;
  QString LineText(std::size_t index) const;
  Place PlaceAt(const QPoint& viewportPos) const;
  // Lays out the characters of line `index` from `first` on that reach the right edge.
  void LayOutLine(QTextLayout& layout, std::size_t index, int first, int count) const;

  const live::TelemetryDocument* document_;
  std::string text_;
  std::vector<std::size_t> starts_;  // byte offset of every line's start; one line at least
  std::size_t widest_ = 0;           // bytes of the longest line: the horizontal range
  std::size_t shown_line_ = 0;
  Place anchor_;
  Place caret_;
  bool selecting_ = false;
  bool pressed_on_selection_ = false;
  // The last long line converted: a log with few line breaks is not converted at every paint.
  mutable std::size_t cached_line_ = static_cast<std::size_t>(-1);
  mutable QString cached_text_;
};

}  // namespace zantik::ui
