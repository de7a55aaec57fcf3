// Texts too large for the input box: shown read-only in the large text view, read as the box
// would read them, and kept as they were heard.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include "beacon_frames.h"
#include "box_text.h"
#include "followed_lines.h"
#include "header_breaks.h"
#include "large_text_view.h"
#include "main_window.h"
#include "temporary_home.h"
#include "zantik/beacon_decoder.h"

using zantik::ui::BoxText;
using zantik::ui::BoxTextOf;
using zantik::ui::LargeTextView;
using zantik::ui::MainWindow;
using namespace zantik::ui::testing;

namespace {

const QString kFrame = QStringLiteral(
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000");
const QString kCustom = QStringLiteral("QX0Z QXZANTIK G7 A02");

struct Finding {
  std::size_t line;
  double bus;
  std::optional<double> received;
  friend bool operator==(const Finding&, const Finding&) = default;
};

std::vector<Finding> Findings(const std::vector<zantik::TelemetryRecord>& records) {
  std::vector<Finding> found;
  for (const zantik::TelemetryRecord& r : records)
    found.push_back({r.line, r.value[0], r.received});
  return found;
}

std::vector<Finding> CommandLineFindings(const QByteArray& bytes) {
  return Findings(
      zantik::DecodeBeaconText(std::string_view(bytes.constData(), std::size_t(bytes.size())))
          .records);
}

// A log of `frames` frames with a near miss, a line with an unreadable field and a time line
// among them, CR LF and lone CR line ends, and a NUL byte inside a frame line.
QByteArray MixedLog(int frames) {
  QByteArray log;
  for (int i = 0; i < frames; ++i) {
    switch (i % 7) {
      case 0:
        log += "# 2026-12-13T10:20:31Z\r\n" + kFrame.toLatin1() + "\r\n";
        break;
      case 1:
        log += "QX0Z QXZANTIK G3 A01 0CD\n";
        break;
      case 2:
        log += kCustom.toLatin1() + "\r";
        break;
      case 3:
        log += kFrame.toLatin1().replace("0CD", "0tD") + "\n";
        break;
      case 4:
        log += kFrame.toLatin1().replace("FFFF", QByteArray("FF\0F", 4)) + "\n";
        break;
      default:
        log += "CQ CQ DE QZ0ZZ \xc3\xa9t\xc3\xa9\n" + kFrame.toLatin1() + "\n";
    }
  }
  return log;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class LargeTextTest : public QObject {
  Q_OBJECT

  TemporaryHome home_;

 private slots:
  void initTestCase() { QLocale::setDefault(QLocale::c()); }

  // The view gets the text the box would hold: every line end the box makes a line of, and
  // nothing else changed.
  void largeTextIsTheBoxsText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF, lone CR, LF") << QStringLiteral("a\r\nb\rc\nd");
    QTest::newRow("LF CR is two ends") << QStringLiteral("a\n\rb");
    QTest::newRow("ends with CR LF") << QStringLiteral("a\r\n");
    QTest::newRow("only line ends") << QStringLiteral("\r\r\n\n\r");
    QTest::newRow("paragraph and frame marks") << QStringLiteral("a\u2029b\ufdd0c\ufdd1d");
    QTest::newRow("line separator and no-break space stay") << QStringLiteral("a\u2028b\u00a0c");
    QTest::newRow("beyond the BMP, NUL shown") << QStringLiteral("\U0001F4E1 x\u2400y");
    QTest::newRow("empty") << QString();
  }
  void largeTextIsTheBoxsText() {
    QFETCH(QString, text);
    QTextDocument box;
    QTextCursor(&box).insertText(text);
    QCOMPARE(QString::fromStdString(BoxTextOf(text)), BoxText(box));
  }

  // Lines come on lines of their own, as in the box: after the last line, or into it when it is
  // empty; the numbers returned are the lines they became.
  void appendedLinesTakeTheNextLine() {
    LargeTextView view(nullptr);
    QCOMPARE(view.lineCount(), std::size_t(1));
    QCOMPARE(view.appendLines("one"), std::size_t(1));
    QCOMPARE(view.appendLines("two\nthree"), std::size_t(2));
    QCOMPARE(view.text(), std::string("one\ntwo\nthree"));
    view.setText("a\n");
    QCOMPARE(view.lineCount(), std::size_t(2));
    QCOMPARE(view.appendLines("b"), std::size_t(2));
    QCOMPARE(view.text(), std::string("a\nb"));
    QCOMPARE(view.line(1), std::string_view("b"));
    QCOMPARE(view.line(5), std::string_view());
  }

  // What is selected with the mouse is copied exactly, across lines and characters of any size.
  void selectionCopiesTheTextAsItStands() {
    LargeTextView view(nullptr);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString text = QStringLiteral("\u00e9t\u00e9 \U0001F4E1 one\nsecond line\nthird");
    view.setText(text.toStdString());
    view.selectAll();
    QCOMPARE(view.selectedText(), text);
    view.copy();
    QCOMPARE(QApplication::clipboard()->text(), text);

    // From the start of the first line to the start of the third, with the mouse.
    const int line = view.fontMetrics().lineSpacing();
    QWidget* area = view.viewport();
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(1, line / 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 2 * line + line / 2),
                     area->mapToGlobal(QPointF(1, 2 * line + line / 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(1, 2 * line + line / 2));
    QCOMPARE(view.selectedText(), QStringLiteral("\u00e9t\u00e9 \U0001F4E1 one\nsecond line\n"));

    // The keys scroll over every line, to the very last.
    std::string many;
    for (int i = 1; i <= 5000; ++i) many += "line " + std::to_string(i) + "\n";
    view.setText(many);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    const int lastRow = view.viewport()->height() / line - 1;  // the last whole row
    QCOMPARE(view.lineAt(QPoint(5, lastRow * line + 2)), std::size_t(5001));
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view.lineAt(QPoint(5, 2)), std::size_t(1));
    view.setText(text.toStdString());

    // A click with nothing selected names its line.
    QSignalSpy clicked(&view, &LargeTextView::lineClicked);
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(5, line + line / 2));
    QVERIFY(!view.hasSelection());
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().first().value<std::size_t>(), std::size_t(2));
  }

  void init() {
    window_ = new MainWindow;
    window_->setLargeTextCharacters(2000);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    box_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    view_ = window_->largeTextView();
    status_ = window_->findChild<QLineEdit*>(QStringLiteral("Text7"));
  }
  void cleanup() { delete window_; }

  // A log over the limit opens in the view and is read as zantik-decode reads it; the shown
  // record is marked there and a click on a frame's line shows it.
  void largeLogOpensReadOnly() {
    QTemporaryDir dir;
    const QByteArray log = MixedLog(120);
    QVERIFY(log.size() > 2000);
    const QString path = dir.filePath(QStringLiteral("pass.log"));
    QVERIFY(WriteFile(path, log));
    box_->setPlainText(kCustom);
    QString error;
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    QVERIFY(window_->showsLargeText());
    QVERIFY(view_->isVisible());
    QVERIFY(!box_->isVisible());
    QVERIFY(status_->text().contains(QStringLiteral("large text, read-only")));
    QVERIFY(status_->text().contains(QStringLiteral("NUL")));
    QCOMPARE(Findings(window_->records()), CommandLineFindings(log));
    QVERIFY(!window_->diagnostics().empty());

    auto* slider = window_->findChild<QScrollBar*>(QStringLiteral("HScroll1"));
    slider->setValue(3);
    QCOMPARE(view_->shownLine(), window_->records()[2].line);

    // Click on the line of the fifth frame.
    const std::size_t line = window_->records()[4].line;
    view_->ensureLineVisible(line);
    const int top = static_cast<int>(line - 1 - std::size_t(view_->verticalScrollBar()->value())) *
                    view_->fontMetrics().lineSpacing();
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, QPoint(10, top + 2));
    QCOMPARE(slider->value(), 5);

    // Ctrl+B breaks run-on frames as the box does.
    const QString runOn = kFrame + QLatin1Char(' ') + kFrame + QLatin1Char(' ') + kCustom;
    QByteArray withRunOn = log + runOn.toLatin1() + "\n";
    QVERIFY(WriteFile(path, withRunOn));
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    const std::size_t before = window_->records().size();
    QCOMPARE(window_->breakLinesAtFrameHeaders(), 2);
    QCOMPARE(window_->records().size(), before + 3);
    QTextDocument box;
    QTextCursor(&box).insertText(QString::fromUtf8(withRunOn).replace(QChar(0), QChar(0x2400)));
    QCOMPARE(zantik::ui::BreakLinesAtFrameHeaders(&box), 2);
    QCOMPARE(Findings(window_->records()), CommandLineFindings(BoxText(box).toUtf8()));
    QCOMPARE(QString::fromStdString(view_->text()), BoxText(box));

    // Ctrl+Z goes back to what the box held before.
    QTest::keyClick(view_, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!window_->showsLargeText());
    QCOMPARE(box_->toPlainText(), kCustom);
    QCOMPARE(window_->records().size(), std::size_t(1));
    QVERIFY(status_->text().startsWith(QStringLiteral("1 frame read")));

    // A small file afterwards goes to the box, with only its own frames.
    QVERIFY(WriteFile(path, kFrame.toLatin1() + "\n"));
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    QVERIFY(!window_->showsLargeText());
    QVERIFY(box_->isVisible());
    QCOMPARE(window_->records().size(), std::size_t(1));
    QCOMPARE(box_->toPlainText(), kFrame + QLatin1Char('\n'));
  }

  // Files opened together into a large text: each frame's source is the file it came from.
  void filesOpenedTogetherKeepTheirSources() {
    QTemporaryDir dir;
    QByteArray first, second;
    for (int i = 0; i < 30; ++i) first += kFrame.toLatin1() + "\n";
    for (int i = 0; i < 10; ++i) second += kCustom.toLatin1() + "\n";
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("b.log")), second));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("a.log")), first));
    QString error;
    QVERIFY2(
        window_->loadFiles(
            {dir.filePath(QStringLiteral("b.log")), dir.filePath(QStringLiteral("a.log"))}, &error),
        qPrintable(error));
    QVERIFY(window_->showsLargeText());
    QCOMPARE(window_->records().size(), std::size_t(40));
    const std::vector<std::string> sources = window_->recordSources();
    QCOMPARE(sources.front(), std::string("a.log"));
    QCOMPARE(sources.back(), std::string("b.log"));
    QCOMPARE(std::count(sources.begin(), sources.end(), std::string("b.log")), 10);
  }

  // Lines heard or followed that grow the text past the limit move it to the view; every frame
  // keeps the time it was heard, before and after, and a break or Clear keeps or forgets them
  // with their lines.
  void textGrownByListeningMovesToTheView() {
    double utc = 1.8e9;
    QStringList batch;
    for (int i = 0; i < 10; ++i) batch << kFrame << QStringLiteral("CQ de QZ0ZZ");
    for (int round = 0; round < 4; ++round) {
      window_->appendHeardLines(zantik::testing::Followed(batch, &utc, 5));
    }
    QVERIFY(window_->showsLargeText());
    QCOMPARE(window_->records().size(), std::size_t(40));
    for (std::size_t i = 0; i < 40; ++i) {
      QCOMPARE(window_->records()[i].line, 2 * i + 1);
      QCOMPARE(*window_->records()[i].received, 1.8e9 + 5.0 + 10.0 * double(i));
    }
    // The frames read as they came are the frames of the whole text read again.
    const std::vector<Finding> appended = Findings(window_->records());
    window_->refreshFromInput();
    QCOMPARE(Findings(window_->records()), appended);

    // A run-on line heard; broken, each part keeps the time of the line as it came.
    window_->appendHeardLines(
        zantik::testing::Followed({kFrame + QLatin1Char(' ') + kFrame}, &utc, 5));
    QCOMPARE(window_->records().size(), std::size_t(40));
    QCOMPARE(window_->breakLinesAtFrameHeaders(), 1);
    QCOMPARE(window_->records().size(), std::size_t(42));
    QCOMPARE(window_->records()[39].received, appended[39].received);

    QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("Command2")), Qt::LeftButton);
    QVERIFY(!window_->showsLargeText());
    QVERIFY(window_->records().empty());
    box_->setPlainText(kFrame);
    QCOMPARE(window_->records().size(), std::size_t(1));
    QVERIFY(!window_->records()[0].received);
  }

 private:
  MainWindow* window_ = nullptr;
  QPlainTextEdit* box_ = nullptr;
  LargeTextView* view_ = nullptr;
  QLineEdit* status_ = nullptr;
};

QTEST_MAIN(LargeTextTest)
#include "large_text_test.moc"
