#pragma once
// Marks the lines of the input box as the decoder reads them: the header of every frame it read
// in a quiet green, every line that holds a frame header but was not read with a red wavy
// underline, and the reason as a tool tip when the pointer rests on such a line.
//
// Each block is looked at on its own, and only when it changes, so typing in a long log costs
// one line's work. A block is one line of the text the window decodes (BoxText), cut further only
// where the decoder itself would break a line, so the marks always agree with the records and the
// counts on the status line.

#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <string>

#include "zantik/beacon_decoder.h"

class QPlainTextEdit;
class QTextBlock;

namespace zantik::ui {

class BeaconHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  // Highlights the box's document and answers tool-tip requests on its viewport. Attach it while
  // the box is still empty: attaching to a text re-highlights it later, which the box reports as
  // a change of its text.
  explicit BeaconHighlighter(QPlainTextEdit* box);

  // Why the line at `positionInBlock` of `block` was not read as a frame, in the operator's
  // words; empty where there is no such line.
  static QString NearMissReason(const QTextBlock& block, int positionInBlock);

  static QTextCharFormat NearMissFormat();
  static QTextCharFormat FrameHeaderFormat();

 protected:
  void highlightBlock(const QString& text) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Decodes text[start, end) as one line of the box's text and marks it; true for a near
  // miss, whose diagnostic is then in diagnostic_.
  bool HighlightLine(const QString& text, int start, int end);
  void ShowReasonAt(const QPoint& viewportPos, const QPoint& globalPos);

  QPlainTextEdit* box_;
  QWidget* viewport_;  // compared with, never used, once the box goes
  LineDecoder decoder_;
  std::string line_;  // the line in UTF-8, kept between blocks to spare allocations
  TelemetryRecord record_;
  Diagnostic diagnostic_;
  QTextCharFormat near_miss_format_;
  QTextCharFormat frame_header_format_;
};

}  // namespace zantik::ui
