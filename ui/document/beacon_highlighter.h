#pragma once
// Marks the lines of the input box as the telemetry document read them: the header of every
// frame in a quiet green, every line that holds a frame header but is no frame with a red wavy
// underline, and the reason as a tool tip when the pointer rests on such a line. It reads
// nothing itself: each block shows what the document says of its line, so the marks always agree
// with the records and the counts on the status line.

#include <QPalette>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <memory>

#include "zantik/beacon_decoder.h"
#include "zantik/live/telemetry_document.h"

class QPlainTextEdit;
class QTextBlock;

namespace zantik::ui {

class BeaconHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  // Highlights the box's document as `document` (not owned) read it, and answers tool-tip
  // requests on its viewport. The document must hear of every change of the box before this
  // does: connect it to the box's document's contentsChange first. Attach it while the box is
  // still empty: attaching to a text re-highlights it later, which the box reports as a change
  // of its text.
  BeaconHighlighter(QPlainTextEdit* box, const live::TelemetryDocument* document);
  // A box on its own: a document of its own reads the box's whole text at every change.
  explicit BeaconHighlighter(QPlainTextEdit* box);
  ~BeaconHighlighter() override;

  // Why the line at `positionInBlock` of `block` was not read as a frame, in the operator's
  // words; empty where there is no such line.
  static QString NearMissReason(const QTextBlock& block, int positionInBlock);

  // Where the frame header that starts `line` ends: after its last character that is not a
  // space.
  static int FrameHeaderEnd(QStringView line);

  // The marks as they look on a box of `palette` (ThemeColours).
  static QTextCharFormat NearMissFormat(const QPalette& palette = QPalette());
  static QTextCharFormat FrameHeaderFormat(const QPalette& palette = QPalette());

 protected:
  void highlightBlock(const QString& text) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Attach();
  void ShowReasonAt(const QPoint& viewportPos, const QPoint& globalPos);

  QPlainTextEdit* box_;
  QWidget* viewport_;  // compared with, never used, once the box goes
  std::unique_ptr<live::TelemetryDocument> own_document_;  // a box on its own
  const live::TelemetryDocument* document_;
  QTextCharFormat near_miss_format_;
  QTextCharFormat frame_header_format_;
};

}  // namespace zantik::ui
