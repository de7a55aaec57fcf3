// The marks in the beacon text box: a quiet header mark on every frame the decoder read, a red
// wavy underline and a tool tip with the reason on every line with a header it did not read.

#include "beacon_highlighter.h"

#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include "beacon_frames.h"
#include "satellite_frames.h"
#include "zantik/beacon_decoder.h"

using zantik::DecodeBeaconText;
using zantik::DecodeResult;
using zantik::ui::BeaconHighlighter;
using namespace zantik::ui::testing;

namespace {

// One mark in the box, as the highlighter laid it on a block.
struct Mark {
  int block = 0;
  int start = 0;
  int length = 0;
  bool nearMiss = false;  // otherwise a frame header
  QString reason;         // what the tool tip says there
};

QList<Mark> Marks(const QTextDocument* document) {
  QList<Mark> marks;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      Mark mark{block.blockNumber(), range.start, range.length, false, QString()};
      if (range.format == BeaconHighlighter::NearMissFormat()) {
        mark.nearMiss = true;
      } else if (range.format != BeaconHighlighter::FrameHeaderFormat()) {
        qFatal("unexpected format in block %d", block.blockNumber());
      }
      mark.reason = BeaconHighlighter::NearMissReason(block, range.start);
      marks << mark;
    }
  }
  return marks;
}

// The box's text as the window decodes it: every character as it stands, '\n' between blocks.
DecodeResult DecodeBox(const QPlainTextEdit& box) {
  const QByteArray text =
      box.document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')).toUtf8();
  return DecodeBeaconText(std::string_view(text.constData(), std::size_t(text.size())));
}

const QString kShortFrame = NormalFrame().chopped(1);
const QString kShortReason =
    QStringLiteral("normal-mode frame with 64 characters; this kind has 65");

}  // namespace

class BeaconHighlighterTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    box_ = new QPlainTextEdit;
    box_->resize(649, 89);  // the input box's size
    new BeaconHighlighter(box_);
    box_->show();
    QVERIFY(QTest::qWaitForWindowExposed(box_));
  }
  void cleanup() { delete box_; }

  // One line each: where the mark lies and what the tool tip says.
  void marksOneLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("nearMiss");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");  // 0: no mark at all
    QTest::addColumn<QString>("reason");

    const QString frame = NormalFrame();
    QTest::newRow("normal frame") << frame << false << 0 << 14 << QString();
    QTest::newRow("custom frame") << CustomFrame(0xa01) << false << 0 << 14 << QString();
    // As a CW decoder writes it: the header mark takes in the spaces between its words.
    QTest::newRow("spaced capitals")
        << QStringLiteral("QX0Z QXZANTIK G3 ") + frame.mid(14).toUpper() << false << 0 << 16
        << QString();
    QTest::newRow("leading spaces")
        << QStringLiteral("  ") + frame << false << 0 << 16 << QString();
    QTest::newRow("one digit short") << kShortFrame << true << 0 << 64 << kShortReason;
    QTest::newRow("one digit too many")
        << CustomFrame(0xa01) + "0" << true << 0 << 18
        << QStringLiteral("custom-mode frame with 18 characters; this kind has 17");
    QTest::newRow("two frames") << frame + CustomFrame(0xa01) << true << 0 << 82
                                << QStringLiteral("two frames on one line");
    QTest::newRow("word before the header")
        << QStringLiteral("DE ") + frame << true << 0 << 68
        << QStringLiteral(
               "normal-mode frame header not at the start of the line (2 characters before it)");
    // The decoder drops spaces only: a no-break space is a character like any other.
    QTest::newRow("no-break space after the header")
        << frame.left(14) + QChar::Nbsp + frame.mid(14) << true << 0 << 66
        << QStringLiteral("normal-mode frame with 66 characters; this kind has 65");
    QTest::newRow("no-break spaces in the header")
        << QStringLiteral("QX0Z\u00A0QXZANTIK\u00A0G3 ") + frame.mid(14) << false << 0 << 0
        << QString();
    QTest::newRow("chatter") << QStringLiteral("CQ CQ DE QZ0ZZ K") << false << 0 << 0 << QString();
    QTest::newRow("header alone is not enough")
        << QStringLiteral("qx0zqxzantikg9") + frame.mid(14) << false << 0 << 0 << QString();
  }
  void marksOneLine() {
    QFETCH(QString, line);
    QFETCH(bool, nearMiss);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, reason);
    box_->setPlainText(QStringLiteral("73\n") + line + QStringLiteral("\n73"));
    const QList<Mark> marks = Marks(box_->document());
    if (length == 0) {
      QVERIFY(marks.isEmpty());
      return;
    }
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks[0].block, 1);
    QCOMPARE(marks[0].nearMiss, nearMiss);
    QCOMPARE(marks[0].start, start);
    QCOMPARE(marks[0].length, length);
    QCOMPARE(marks[0].reason, reason);
  }

  // The satellite's own table of frames: a frame's header is marked, words and all, and a text
  // a digit short or long is a near miss, as the description says.
  void holdsToTheDescription() {
    for (const zantik::testing::DescribedFrame& frame : zantik::testing::DescribedFrames()) {
      const QString text = QString::fromStdString(frame.text);
      box_->setPlainText(QStringLiteral("73\n") + text + QStringLiteral("\n73"));
      const QList<Mark> marks = Marks(box_->document());
      QVERIFY2(marks.size() == 1, frame.name.c_str());
      QCOMPARE(marks[0].block, 1);
      QVERIFY2(marks[0].nearMiss == !frame.is_frame, frame.name.c_str());
      QCOMPARE(marks[0].start, 0);
      if (frame.is_frame) {
        QCOMPARE(marks[0].length, int(zantik::KeyedHeader(frame.mode).size()));
      } else {
        QCOMPARE(marks[0].length, int(text.size()));
        QVERIFY2(marks[0].reason.contains(QStringLiteral("with %1 characters").arg(frame.length)),
                 qPrintable(marks[0].reason));
      }
    }
  }

  // The marks agree line for line with the decoding of the whole text, wherever the box and the
  // decoder might split lines differently: pasted CR LF and lone CR, a line separator inside a
  // block, no-break spaces.
  void agreeWithTheWholeText_data() {
    QTest::addColumn<QString>("text");
    const QString frame = NormalFrame();
    const QString custom = CustomFrame(0xa01);
    QTest::newRow("CR LF and lone CR")
        << frame + "\r\n" + kShortFrame + "\r" + custom + "\r\n\r\n" + custom + "0\r";
    QTest::newRow("line separators inside a block")
        << frame + QChar::LineSeparator + kShortFrame + QChar::LineSeparator + custom;
    QTest::newRow("no-break space") << QStringLiteral("QX0Z\u00A0QXZANTIK\u00A0G3\u00A0") +
                                           frame.mid(14) + "\n" + frame.left(20) + QChar::Nbsp +
                                           kShortFrame.mid(20);
    QTest::newRow("non-ASCII around frames") << QStringLiteral("73 \u00B0 ") + frame + "\n" +
                                                    frame + QStringLiteral("\u00E9") + "\n" +
                                                    custom;
    QTest::newRow("pass") << PassText(30);
  }
  void agreeWithTheWholeText() {
    QFETCH(QString, text);
    box_->setPlainText(text);
    const DecodeResult decoded = DecodeBox(*box_);
    QStringList reasons;
    int headers = 0;
    for (const Mark& mark : Marks(box_->document())) {
      if (mark.nearMiss) {
        reasons << mark.reason;
      } else {
        ++headers;
      }
    }
    QStringList expected;
    for (const zantik::Diagnostic& d : decoded.diagnostics) {
      expected << QString::fromStdString(d.Message());
    }
    QCOMPARE(headers, int(decoded.records.size()));
    QCOMPARE(reasons, expected);
    QVERIFY(decoded.records.size() + decoded.diagnostics.size() > 0);
  }

  // Typing changes the marks of the line typed in and of no other.
  void typingRemarksTheLine() {
    box_->setPlainText(PassText(3));  // chatter, three frames, "73"
    QTextCursor cursor(box_->document()->findBlockByNumber(2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    box_->setTextCursor(cursor);
    box_->setFocus();
    QTest::keyClick(box_, Qt::Key_Backspace);

    QList<Mark> marks = Marks(box_->document());
    QCOMPARE(marks.size(), 3);
    QCOMPARE(marks[0].nearMiss, false);
    QCOMPARE(marks[1].block, 2);
    QCOMPARE(marks[1].nearMiss, true);
    QCOMPARE(marks[1].reason, kShortReason);
    QCOMPARE(marks[2].nearMiss, false);

    QTest::keyClicks(box_, QStringLiteral("0"));
    marks = Marks(box_->document());
    QCOMPARE(marks.size(), 3);
    for (const Mark& mark : marks) QVERIFY(!mark.nearMiss);
  }

  // Hovering over a near miss shows its reason; over a frame, beside the text or on another
  // near miss's line, the tip follows.
  void hoverShowsTheReason() {
    const QString twoFrames = NormalFrame() + CustomFrame(0xa01);
    box_->setLineWrapMode(QPlainTextEdit::NoWrap);
    box_->setPlainText(kShortFrame + "\n" + NormalFrame() + "\n" + twoFrames);

    Hover(PointAt(0, 10));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), kShortReason);

    Hover(PointAt(2, 39));
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("two frames on one line"));

    Hover(PointAt(1, 10));
    QTRY_VERIFY(!QToolTip::isVisible());

    Hover(PointAt(0, 63));
    QTRY_COMPARE(QToolTip::text(), kShortReason);
    // Right of the near miss's end: nothing is under the pointer.
    const QPoint beside = PointAt(0, 63) + QPoint(60, 0);
    QVERIFY(box_->viewport()->rect().contains(beside));
    Hover(beside);
    QTRY_VERIFY(!QToolTip::isVisible());
  }

 private:
  // The middle of character `column` of block `block`, in viewport coordinates.
  QPoint PointAt(int block, int column) {
    QTextCursor cursor(box_->document()->findBlockByNumber(block));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
    const QRect left = box_->cursorRect(cursor);
    cursor.movePosition(QTextCursor::Right);
    const QRect right = box_->cursorRect(cursor);
    return QPoint((left.center().x() + right.center().x()) / 2, left.center().y());
  }

  void Hover(const QPoint& at) {
    QWidget* viewport = box_->viewport();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
  }

  QPlainTextEdit* box_ = nullptr;
};

QTEST_MAIN(BeaconHighlighterTest)
#include "beacon_highlighter_test.moc"
