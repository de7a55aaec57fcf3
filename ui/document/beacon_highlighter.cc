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

#include "box_text.h"
#include "theme_colours.h"

namespace zantik::ui {
namespace {

constexpr int kHeaderCharacters = static_cast<int>(kHeaderLength);

// The near miss of one block: why it is not a frame.
class NearMiss : public QTextBlockUserData {
 public:
  explicit NearMiss(Diagnostic diagnostic, int length)
      : diagnostic_(std::move(diagnostic)), length_(length) {}
  const Diagnostic& diagnostic() const { return diagnostic_; }
  int length() const { return length_; }

 private:
  Diagnostic diagnostic_;
  int length_;
};

}  // namespace

BeaconHighlighter::BeaconHighlighter(QPlainTextEdit* box, const live::TelemetryDocument* document)
    : QSyntaxHighlighter(static_cast<QObject*>(box)),
      box_(box),
      viewport_(box->viewport()),
      document_(document),
      near_miss_format_(NearMissFormat(box->palette())),
      frame_header_format_(FrameHeaderFormat(box->palette())) {
  Attach();
}

BeaconHighlighter::BeaconHighlighter(QPlainTextEdit* box)
    : QSyntaxHighlighter(static_cast<QObject*>(box)),
      box_(box),
      viewport_(box->viewport()),
      own_document_(std::make_unique<live::TelemetryDocument>()),
      document_(own_document_.get()),
      near_miss_format_(NearMissFormat(box->palette())),
      frame_header_format_(FrameHeaderFormat(box->palette())) {
  // Before the highlighter hears of the change: the marks are drawn from the text as it is now.
  connect(box->document(), &QTextDocument::contentsChange, this, [this] {
    const QByteArray text = BoxText(*box_->document()).toUtf8();
    own_document_->SetText(std::string_view(text.constData(), std::size_t(text.size())));
  });
  Attach();
}

BeaconHighlighter::~BeaconHighlighter() = default;

void BeaconHighlighter::Attach() {
  setObjectName(QStringLiteral("BeaconHighlighter"));
  setDocument(box_->document());
  viewport_->installEventFilter(this);
}

QTextCharFormat BeaconHighlighter::NearMissFormat(const QPalette& palette) {
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  format.setUnderlineColor(ThemeColours::For(palette).nearMissUnderline);
  return format;
}

QTextCharFormat BeaconHighlighter::FrameHeaderFormat(const QPalette& palette) {
  QTextCharFormat format;
  // Dark green on a light box: read, nothing to look at.
  format.setForeground(ThemeColours::For(palette).frameHeaderText);
  return format;
}

void BeaconHighlighter::highlightBlock(const QString& text) {
  // A block is one line of the text the document read (BoxText).
  const auto line = static_cast<std::size_t>(currentBlock().blockNumber()) + 1;
  const int size = static_cast<int>(text.size());
  if (const Diagnostic* miss = document_->DiagnosticAtLine(line)) {
    setFormat(0, size, near_miss_format_);
    setCurrentBlockUserData(new NearMiss(*miss, size));
    return;
  }
  setCurrentBlockUserData(nullptr);
  if (document_->RecordAtLine(line) == live::TelemetryDocument::kNone) return;
  setFormat(0, FrameHeaderEnd(text), frame_header_format_);
}

int BeaconHighlighter::FrameHeaderEnd(QStringView line) {
  // The header, spaces and all.
  const int size = static_cast<int>(line.size());
  int end = 0;
  for (int seen = 0; end < size && seen < kHeaderCharacters; ++end) {
    if (line[end] != u' ') ++seen;
  }
  return end;
}

QString BeaconHighlighter::NearMissReason(const QTextBlock& block, int positionInBlock) {
  const auto* miss = dynamic_cast<const NearMiss*>(block.userData());
  if (miss == nullptr || positionInBlock < 0 || positionInBlock > miss->length()) return QString();
  return QString::fromStdString(miss->diagnostic().Message());
}

bool BeaconHighlighter::eventFilter(QObject* watched, QEvent* event) {
  // The box is not asked for its viewport here: this also sees the events of the box's own
  // destruction.
  if (event->type() == QEvent::ToolTip && watched == viewport_) {
    const auto* help = static_cast<QHelpEvent*>(event);
    ShowReasonAt(help->pos(), help->globalPos());
    return true;
  }
  // The viewport takes the box's palette: a change of theme redraws the marks in its colours.
  if (event->type() == QEvent::PaletteChange && watched == viewport_) {
    const QPalette palette = viewport_->palette();
    QTextCharFormat nearMiss = NearMissFormat(palette);
    QTextCharFormat frameHeader = FrameHeaderFormat(palette);
    if (nearMiss != near_miss_format_ || frameHeader != frame_header_format_) {
      near_miss_format_ = nearMiss;
      frame_header_format_ = frameHeader;
      rehighlight();
    }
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
