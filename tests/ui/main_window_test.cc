// The main window as the operator uses it: paste, browse, edit, clear, open, drop.

#include "main_window.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>
#include <algorithm>

#include "beacon_frames.h"
#include "beacon_highlighter.h"
#include "channel_chart.h"
#include "temporary_home.h"
#include "zantik/beacon_decoder.h"
#include "zantik/settings.h"

using zantik::ui::BeaconHighlighter;
using zantik::ui::ChannelChart;
using zantik::ui::MainWindow;
using namespace zantik::ui::testing;

namespace {

// What zantik-decode finds in these bytes: records and diagnostics as "line: what" rows.
QStringList CommandLineFindings(const QByteArray& bytes) {
  const zantik::DecodeResult decoded =
      zantik::DecodeBeaconText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  QStringList rows;
  for (const zantik::TelemetryRecord& r : decoded.records) {
    rows << QStringLiteral("%1: frame, bus %2 V").arg(r.line).arg(r.value[0]);
  }
  for (const zantik::Diagnostic& d : decoded.diagnostics) {
    rows << QStringLiteral("%1: %2").arg(d.line).arg(QString::fromStdString(d.Message()));
  }
  return rows;
}

QStringList WindowFindings(const MainWindow& window) {
  QStringList rows;
  for (const zantik::TelemetryRecord& r : window.records()) {
    rows << QStringLiteral("%1: frame, bus %2 V").arg(r.line).arg(r.value[0]);
  }
  for (const zantik::Diagnostic& d : window.diagnostics()) {
    rows << QStringLiteral("%1: %2").arg(d.line).arg(QString::fromStdString(d.Message()));
  }
  return rows;
}

// The worked example as a CW decoder writes it, with `gap` between the header's words.
QString SpacedFrame(const QString& gap) {
  return QStringLiteral(
             "QX0Z%1QXZANTIK%1G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF "
             "0000 0001 1000")
      .arg(gap);
}

}  // namespace

// Clipboard data whose owner answers only the first `reads` requests for its text.
class OneShotText : public QMimeData {
 public:
  OneShotText(QString text, int reads) : text_(std::move(text)), reads_(reads) {}
  QStringList formats() const override { return {QStringLiteral("text/plain")}; }
  bool hasFormat(const QString& mime) const override {
    return mime == QStringLiteral("text/plain");
  }

 protected:
  QVariant retrieveData(const QString& mime, QMetaType type) const override {
    if (mime != QStringLiteral("text/plain") || reads_ <= 0) return {};
    --reads_;
    return type.id() == QMetaType::QByteArray ? QVariant(text_.toUtf8()) : QVariant(text_);
  }

 private:
  QString text_;
  mutable int reads_;
};

class MainWindowTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

 private slots:
  void initTestCase() { QLocale::setDefault(QLocale::c()); }

  void init() {
    window_ = new MainWindow;
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    input_ = Find<QPlainTextEdit>("Text8");
    slider_ = Find<QScrollBar>("HScroll1");
    counter_ = Find<QLineEdit>("Text2");
    chart_ = Find<ChannelChart>("Frame1");
  }
  void cleanup() { delete window_; }

  void startsEmpty() {
    QVERIFY(input_->toPlainText().isEmpty());
    QVERIFY(!slider_->isEnabled());
    QVERIFY(counter_->text().isEmpty());
    QVERIFY(Box(6)->text().isEmpty());
    QCOMPARE(window_->windowTitle(), QStringLiteral("ZANTIK CW Telemetry Decoder (QZ0ZZ)"));
    QCOMPARE(window_->clientArea()->size(), QSize(664, 582));
  }

  // At its default size the window keeps its layout; larger (maximised), the text box and the
  // chart take the room gained, the record view keeps its size, and the bottom line stays at
  // the bottom with the counter and scroll bar at the right.
  void layoutGrowsWithTheWindow() {
    QWidget* client = window_->clientArea();
    auto* view = Find<QWidget>("Frame2");
    auto* status = Find<QLineEdit>("Text7");
    auto* clear = Find<QPushButton>("Command2");
    QCOMPARE(input_->geometry(), QRect(8, 0, 649, 89));
    QCOMPARE(view->geometry(), QRect(8, 96, 649, 153));
    QCOMPARE(chart_->geometry(), QRect(8, 256, 649, 289));
    QCOMPARE(slider_->geometry(), QRect(584, 552, 73, 25));
    QVERIFY(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QSize least = window_->size();

    window_->resize(least + QSize(300, 240));
    QTRY_COMPARE(client->size(), QSize(964, 822));
    QCOMPARE(input_->geometry(), QRect(8, 0, 949, 169));
    QCOMPARE(view->geometry(), QRect(8, 176, 649, 153));
    QCOMPARE(chart_->geometry(), QRect(8, 336, 949, 449));
    QCOMPARE(slider_->geometry(), QRect(884, 792, 73, 25));
    QCOMPARE(status->geometry(), QRect(48, 792, 713, 17));
    // The clear button stays on the text box's lower right corner, and the chart fills its frame.
    QCOMPARE(clear->geometry(), QRect(908, 160, 17, 14));
    auto* chartView = chart_->findChild<QWidget*>(QStringLiteral("MSChart1"));
    QCOMPARE(chartView->width(), chart_->width() - 16);
    QVERIFY(chartView->height() > 400);

    window_->resize(least - QSize(100, 100));  // never smaller than the layout
    QTRY_COMPARE(client->size(), QSize(664, 582));
  }

  // Several files at once: read in name order into one text, each after a line naming it, so
  // that the chart shows all of them; one that cannot be read leaves the box as it was. The
  // export names the file each frame came from, and offers a name after the file opened.
  void severalFilesOpenAsOneText() {
    QTemporaryDir dir;
    auto write = [&](const char* name, const QString& text) {
      QFile file(dir.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(text.toUtf8());
    };
    write("rx-2026-12-14.txt", PassText(2));
    write("rx-2026-12-13.txt", PassText(3) + QStringLiteral("\n"));
    input_->setPlainText(QStringLiteral("typed"));
    QString error;
    QVERIFY2(!window_->loadFiles({dir.filePath("rx-2026-12-14.txt"), dir.filePath("missing.txt")},
                                 &error),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("missing.txt")), qPrintable(error));
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed"));

    QVERIFY2(window_->loadFiles(
                 {dir.filePath("rx-2026-12-14.txt"), dir.filePath("rx-2026-12-13.txt")}, &error),
             qPrintable(error));
    QCOMPARE(input_->toPlainText(), QStringLiteral("# file: rx-2026-12-13.txt\n") + PassText(3) +
                                        QStringLiteral("\n# file: rx-2026-12-14.txt\n") +
                                        PassText(2));
    QCOMPARE(window_->records().size(), std::size_t(5));
    QCOMPARE(chart_->points().size(), 5);
    QCOMPARE(
        window_->recordSources(),
        (std::vector<std::string>{"rx-2026-12-13.txt", "rx-2026-12-13.txt", "rx-2026-12-13.txt",
                                  "rx-2026-12-14.txt", "rx-2026-12-14.txt"}));
    QVERIFY2(Find<QLineEdit>("Text7")->text().contains(QStringLiteral("2 files")),
             qPrintable(Find<QLineEdit>("Text7")->text()));
    QTest::keyClick(input_, Qt::Key_Z, Qt::ControlModifier);  // one edit
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed"));

    // One file opened: its rows name it.
    QVERIFY2(window_->loadFile(dir.filePath("rx-2026-12-14.txt"), &error), qPrintable(error));
    QCOMPARE(window_->recordSources(),
             (std::vector<std::string>{"rx-2026-12-14.txt", "rx-2026-12-14.txt"}));
  }

  // The shown record's line is marked in the box; a click on a frame's line, or on a point of
  // the chart, shows that record.
  void clickShowsTheRecordAndItsLineIsMarked() {
    input_->setPlainText(PassText(5));  // chatter on line 1, frames on lines 2 to 6
    auto markedLine = [&] {
      const QList<QTextEdit::ExtraSelection> marks = input_->extraSelections();
      return marks.size() == 1 ? marks.front().cursor.blockNumber() + 1 : -1;
    };
    QCOMPARE(markedLine(), 2);
    const QTextBlock fourth = input_->document()->findBlockByNumber(3);
    const QRect line = input_->cursorRect(QTextCursor(fourth));
    QTest::mouseClick(input_->viewport(), Qt::LeftButton, {}, line.center() + QPoint(40, 0));
    QCOMPARE(counter_->text(), QStringLiteral("#3 / 5"));
    QCOMPARE(markedLine(), 4);
    // Chatter is no frame: the record shown stays.
    const QRect chatter = input_->cursorRect(QTextCursor(input_->document()->firstBlock()));
    QTest::mouseClick(input_->viewport(), Qt::LeftButton, {}, chatter.center() + QPoint(20, 0));
    QCOMPARE(counter_->text(), QStringLiteral("#3 / 5"));

    QChartView* view = chart_->chartView();
    QCoreApplication::processEvents();
    const QPoint at = view->mapFromScene(chart_->chart()->mapToPosition(chart_->points().at(4)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(counter_->text(), QStringLiteral("#5 / 5"));
    QCOMPARE(markedLine(), 6);
  }

  // A line far longer than a frame (garbage without spaces) is shown unwrapped: Qt takes time
  // growing with the square of its length to wrap it. The text itself stays as it was, and a
  // text without such a line wraps again.
  void longLinesAreNotWrapped() {
    QTemporaryDir dir;
    QFile file(dir.filePath("garbage.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray garbage = PassText(1).toUtf8() + "\n" + QByteArray(100000, 'E');
    file.write(garbage);
    file.close();
    QString error;
    QVERIFY2(window_->loadFile(file.fileName(), &error), qPrintable(error));
    QCOMPARE(input_->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(input_->toPlainText().toUtf8(), garbage);
    QCOMPARE(window_->records().size(), std::size_t(1));
    input_->setPlainText(PassText(2));
    QCOMPARE(input_->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  }

  // A named pipe is followed like a growing log: the window does not wait for a writer, and
  // what the first writer writes comes in.
  void fifoIsFollowed() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("cw.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QString error;
    QVERIFY2(window_->loadFile(fifo, &error), qPrintable(error));
    QVERIFY(window_->isFollowing());
    QFile writer(fifo);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.write((PassText(2) + QStringLiteral("\n")).toUtf8());
    writer.close();
    QTRY_COMPARE(window_->records().size(), std::size_t(2));
    window_->stopFollowing();
  }

  // Every value box shows its whole text at the default size: a four-digit panel current
  // keeps its minus sign and its first digit.
  void valueBoxesShowTheirWholeText_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("shown");
    const QString panels =
        QStringLiteral("QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 %1 0001 1000");
    QTest::newRow("-Y negative") << panels.arg("F000 8000 FC00") << 11 << "-4443.34";
    QTest::newRow("-X positive") << panels.arg("7FFF 0000 0000") << 10 << "4443.21";
    QTest::newRow("bus current") << "QX0Z QXZANTIK G3 A01 FFF 800 800 2 6 800 800 0001A2B3 064 "
                                    "00C8 FFFF 0000 0001 1000"
                                 << 1 << "9997.56";
    QTest::newRow("satellite time") << "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 80000000 064 "
                                       "00C8 FFFF 0000 0001 1000"
                                    << 8 << "-214748364.8";
  }
  void valueBoxesShowTheirWholeText() {
    QFETCH(QString, frame);
    QFETCH(int, channel);
    QFETCH(QString, shown);
    QTest::keyClicks(input_, frame);
    QLineEdit* box = Box(channel);
    QCOMPARE(box->text(), shown);
    // The box is drawn as the operator sees it; then its first and last characters must lie
    // inside it: a box too narrow scrolls its text and shows only the end.
    box->grab();
    const int middle = box->height() / 3;
    QCOMPARE(box->cursorPositionAt(QPoint(1, middle)), 0);
    QCOMPARE(box->cursorPositionAt(QPoint(box->width() - 2, middle)), shown.size());
  }

  // The road of a typical pass: paste, look at record 1 and the TX1 chart, browse to record 3,
  // press Enter at the end, then break one frame.
  void pasteBrowseAndEdit() {
    Paste(PassText(12));
    QCOMPARE(counter_->text(), QStringLiteral("#1 / 12"));
    QVERIFY(slider_->isEnabled());
    QCOMPARE(slider_->minimum(), 1);
    QCOMPARE(slider_->maximum(), 12);
    QCOMPARE(Box(0)->text(), QStringLiteral("3.14"));  // record 1's bus voltage
    QCOMPARE(Box(6)->text(), QStringLiteral("13.88"));
    QCOMPARE(Box(8)->text(), QStringLiteral("10778.7"));
    QCOMPARE(Find<QLineEdit>("Text1(15)")->text(), QStringLiteral("0d 02:59:39"));
    QCOMPARE(Find<QLabel>("Label1")->text(), QStringLiteral("G3 Normal Mode "));
    ExpectTx1TempCharted(12);

    // Two steps right on the scroll bar: record 3. The chart stays as it was.
    slider_->setFocus();
    QTest::keyClick(slider_, Qt::Key_Right);
    QTest::keyClick(slider_, Qt::Key_Right);
    QCOMPARE(counter_->text(), QStringLiteral("#3 / 12"));
    QCOMPARE(Box(0)->text(), QStringLiteral("3.18"));
    QCOMPARE(Box(6)->text(), QStringLiteral("12.38"));
    QTest::keyClick(slider_, Qt::Key_End);
    QCOMPARE(counter_->text(), QStringLiteral("#12 / 12"));
    QTest::keyClick(slider_, Qt::Key_Home);
    QTest::keyClick(slider_, Qt::Key_Right);
    QTest::keyClick(slider_, Qt::Key_Right);
    QTest::keyClick(slider_, Qt::Key_Right);
    QTest::keyClick(slider_, Qt::Key_Left);
    QCOMPARE(counter_->text(), QStringLiteral("#3 / 12"));
    ExpectTx1TempCharted(12);

    // Enter at the end of the text: the same twelve records, nothing appended twice.
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(input_, Qt::Key_Return);
    QCOMPARE(counter_->text(), QStringLiteral("#3 / 12"));
    QCOMPARE(Box(0)->text(), QStringLiteral("3.18"));

    // A stray character inside the second frame's line: that frame is gone, record 3 is now
    // what was record 4.
    QTextCursor cursor(input_->document()->findBlockByNumber(2));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 20);
    input_->setTextCursor(cursor);
    QTest::keyClicks(input_, QStringLiteral("e"));
    QCOMPARE(counter_->text(), QStringLiteral("#3 / 11"));
    QCOMPARE(Box(0)->text(), QStringLiteral("3.20"));
    ExpectTx1TempCharted(11);
  }

  // Whatever channel the operator chose, every change of the text charts TX1 Temp again.
  void everyChangeChartsTx1TempAgain() {
    Paste(PassText(4));
    Click(Find<QRadioButton>("Option1(1)"));
    QCOMPARE(chart_->title(), QStringLiteral("Bus Current [mA]"));
    QCOMPARE(Background(Box(1)), QColor(0xFF, 0xFF, 0xC0));
    Click(Find<QRadioButton>("Option1(5)"));
    QCOMPARE(chart_->title(), QStringLiteral("Mission System"));
    QCOMPARE(chart_->points().front().y(), 6.0);  // the raw status code

    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(input_, Qt::Key_Return);
    ExpectTx1TempCharted(4);
    QCOMPARE(Background(Box(5)), QColor(Qt::white));
  }

  void clearShowsNoRecordAndCanBeUndone() {
    Paste(PassText(12));
    slider_->setValue(5);
    QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton);
    QVERIFY(input_->toPlainText().isEmpty());
    QCOMPARE(counter_->text(), QStringLiteral("#0 / 0"));
    QVERIFY(!slider_->isEnabled());
    for (int channel = 0; channel <= 15; ++channel) {
      QVERIFY2(Box(channel)->text().isEmpty(), qPrintable(QString::number(channel)));
    }
    QVERIFY(Find<QLabel>("Label1")->text().isEmpty());
    QVERIFY(chart_->points().isEmpty());

    // Clear is an edit like any other: Ctrl+Z brings the text back.
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(), PassText(12));
    QCOMPARE(counter_->text(), QStringLiteral("#1 / 12"));
  }

  // A new text with fewer frames moves a position beyond its end to its last record.
  void fewerRecordsMoveThePositionToTheLast() {
    Paste(PassText(12));
    slider_->setValue(8);
    Paste(PassText(5));
    QCOMPARE(counter_->text(), QStringLiteral("#5 / 5"));
    QCOMPARE(Box(0)->text(), QStringLiteral("3.22"));
  }

  // The mode label belongs to the record shown, not to the last frame of the text.
  void modeLabelFollowsTheRecordShown() {
    Paste(NormalFrame() + QLatin1Char('\n') + CustomFrame(0xa01));
    QCOMPARE(counter_->text(), QStringLiteral("#1 / 2"));
    QCOMPARE(Find<QLabel>("Label1")->text(), QStringLiteral("G3 Normal Mode "));
    QCOMPARE(Box(6)->text(), QStringLiteral("2.70"));
    slider_->setValue(2);
    QCOMPARE(counter_->text(), QStringLiteral("#2 / 2"));
    QCOMPARE(Find<QLabel>("Label1")->text(), QStringLiteral("G7 Custom Mode (DEF)"));
    QCOMPARE(Box(0)->text(), QStringLiteral("3.13"));
    QVERIFY(Box(6)->text().isEmpty());
    QVERIFY(Box(15)->text().isEmpty());
  }

  // A clipboard owner that hands its text over only once (a program that copied and exited, a
  // clipboard manager passing it on): the paste takes the text it was given, and a clipboard
  // with nothing left leaves the box's text as it was.
  void pasteReadsTheClipboardOnce_data() {
    QTest::addColumn<int>("reads");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("text once, then nothing") << 1 << true;
    QTest::newRow("nothing at all") << 0 << false;
  }
  void pasteReadsTheClipboardOnce() {
    QFETCH(int, reads);
    QFETCH(bool, pasted);
    Paste(NormalFrame());
    const QString before = input_->toPlainText();
    const QString frames = PassText(3);
    QApplication::clipboard()->setMimeData(new OneShotText(frames, reads));
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input_, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(), pasted ? frames : before);
    QCOMPARE(counter_->text(), pasted ? QStringLiteral("#1 / 3") : QStringLiteral("#1 / 1"));
  }

  void textWithoutFramesShowsNoRecord() {
    Paste(QStringLiteral("CQ CQ DE QZ0ZZ K\nqx0zqxzantikg3 a01"));
    QCOMPARE(counter_->text(), QStringLiteral("#0 / 0"));
    QVERIFY(!slider_->isEnabled());
    QVERIFY(chart_->points().isEmpty());
  }

  // After every change the status line counts the frames read and the lines with a header
  // that were not read.
  // A field with a copy error: its value shows as read, in dark red, and its tool tip names
  // the field; the status line counts such frames. The next clean record is shown plainly.
  void unreadableFieldsAreMarked() {
    const QString suspect = NormalFrame().replace(17, 3, QStringLiteral("T0D"));
    input_->setPlainText(suspect + "\n" + NormalFrame());
    QCOMPARE(Find<QLineEdit>("Text7")->text(),
             QStringLiteral("2 frames read, 1 with unreadable fields"));
    QCOMPARE(slider_->value(), 1);
    QCOMPARE(Box(1)->text(), QStringLiteral("0.00"));
    QCOMPARE(Box(1)->palette().color(QPalette::Text), QColor(0xA0, 0x00, 0x00));
    QCOMPARE(Box(1)->toolTip(),
             QStringLiteral("Bus Current field \"T0D\" is not hexadecimal; read as 0"));
    QVERIFY(Box(0)->toolTip().isEmpty());
    const QColor plain = Box(0)->palette().color(QPalette::Text);
    QVERIFY(plain != QColor(0xA0, 0x00, 0x00));
    slider_->setValue(2);
    QCOMPARE(Box(1)->palette().color(QPalette::Text), plain);
    QVERIFY(Box(1)->toolTip().isEmpty());
  }

  // Frames a general CW decoder wrote one after another on one line: Ctrl+B puts a line break
  // before each header, nothing else changes, and one Ctrl+Z takes all the breaks back.
  void ctrlBBreaksRunOnFrames() {
    const QString runOn = "VVV DE QZ0ZZ " + NormalFrame() + " " + CustomFrame(0x7ff) + "  " +
                          SpacedFrame(QStringLiteral(" ")) + " 73";
    const QString text = "CQ\n" + runOn + "\n" + CustomFrame(1);
    Paste(text);
    QCOMPARE(window_->records().size(), std::size_t(1));
    auto* breakLines = window_->findChild<QAction*>(QStringLiteral("MenuEditBreakLines"));
    QVERIFY(breakLines && breakLines->isEnabled());
    QVERIFY(Find<QLineEdit>("Text7")->text().contains(QStringLiteral("Ctrl+B")));

    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(),
             "CQ\nVVV DE QZ0ZZ \n" + NormalFrame() + " \n" + CustomFrame(0x7ff) + "  \n" +
                 SpacedFrame(QStringLiteral(" ")) + " 73\n" + CustomFrame(1));
    // The last frame has text after it: still no frame, and nothing more to break.
    QCOMPARE(window_->records().size(), std::size_t(3));
    QVERIFY(!breakLines->isEnabled());
    QVERIFY(Find<QLineEdit>("Text7")->text().contains(QStringLiteral("3 line breaks inserted")));

    QTest::keyClick(input_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(), text);
    QCOMPARE(window_->records().size(), std::size_t(1));
  }

  void statusLineCountsFramesAndNearMisses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    const QString shortFrame = NormalFrame().chopped(1);
    QTest::newRow("pass") << PassText(12) << "12 frames read";
    QTest::newRow("one frame") << CustomFrame(0xa01) << "1 frame read";
    QTest::newRow("chatter") << "CQ CQ DE QZ0ZZ K"
                             << "0 frames read";
    QTest::newRow("one near miss") << "73\n" + shortFrame << "0 frames read, 1 line not recognised";
    QTest::newRow("frames and near misses")
        << PassText(3) + "\n" + shortFrame + "\n" + NormalFrame() + CustomFrame(1)
        << "3 frames read, 2 lines not recognised (Ctrl+B breaks run-on frames)";
    // A line separator does not end a line, for the decoder as for zantik-decode.
    QTest::newRow("line separators")
        << shortFrame + QChar::LineSeparator + NormalFrame() + "\n" + NormalFrame()
        << "1 frame read, 1 line not recognised (Ctrl+B breaks run-on frames)";
    QTest::newRow("header after text")
        << "de " + CustomFrame(1)
        << "0 frames read, 1 line not recognised (Ctrl+B breaks run-on frames)";
  }
  void statusLineCountsFramesAndNearMisses() {
    QFETCH(QString, text);
    QFETCH(QString, status);
    auto* statusLine = Find<QLineEdit>("Text7");
    QVERIFY(statusLine->text().isEmpty());
    input_->setPlainText(text);
    QCOMPARE(statusLine->text(), status);
    // An emptied box has nothing to report.
    QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton);
    QVERIFY(statusLine->text().isEmpty());
  }

  // The window reads a pasted text exactly as zantik-decode reads the same text: a no-break space
  // is not a space to either, and a line separator (U+2028) does not end a line for either.
  void readsWhatTheCommandLineReads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("frames");
    const QString frame = SpacedFrame(QStringLiteral(" "));
    QTest::newRow("spaces") << "73\n" + frame << 1;
    QTest::newRow("no-break spaces in the header")
        << "73\n" + SpacedFrame(QString(QChar::Nbsp)) << 0;
    QTest::newRow("no-break space among the fields")
        << "73\n" + QString(frame).replace(QStringLiteral("064 "), QStringLiteral("064\u00A0"))
        << 0;
    QTest::newRow("line separator between frames")
        << frame + QChar::LineSeparator + CustomFrame(0xa01) << 0;
    QTest::newRow("Windows line ends") << frame + "\r\n" + CustomFrame(0xa01) + "\r\n" << 2;
  }
  void readsWhatTheCommandLineReads() {
    QFETCH(QString, text);
    QFETCH(int, frames);
    Paste(text);
    QCOMPARE(WindowFindings(*window_), CommandLineFindings(text.toUtf8()));
    QCOMPARE(int(window_->records().size()), frames);
    // The status line and the marks in the box tell the same.
    const int misses = int(window_->diagnostics().size());
    QString status =
        frames == 1 ? QStringLiteral("1 frame read") : QStringLiteral("%1 frames read").arg(frames);
    if (misses > 0) {
      status += misses == 1 ? QStringLiteral(", 1 line not recognised")
                            : QStringLiteral(", %1 lines not recognised").arg(misses);
    }
    QCOMPARE(Find<QLineEdit>("Text7")->text().section(QStringLiteral(" (Ctrl+B"), 0, 0), status);
    int headerMarks = 0;
    int underlines = 0;
    for (QTextBlock b = input_->document()->begin(); b.isValid(); b = b.next()) {
      for (const QTextLayout::FormatRange& range : b.layout()->formats()) {
        if (range.format == BeaconHighlighter::NearMissFormat()) {
          ++underlines;
        } else if (range.format == BeaconHighlighter::FrameHeaderFormat()) {
          ++headerMarks;
        }
      }
    }
    QCOMPARE(headerMarks, frames);
    QCOMPARE(underlines, misses);
  }

  // Shift+Enter starts a new line like Enter: the decoder would read on across the line
  // separator that the box would otherwise put there.
  void shiftEnterStartsANewLine() {
    input_->setFocus();
    QTest::keyClicks(input_, NormalFrame());
    QTest::keyClick(input_, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input_, CustomFrame(0xa01));
    QCOMPARE(input_->document()->blockCount(), 2);
    QCOMPARE(counter_->text(), QStringLiteral("#1 / 2"));
  }

  // A log opened from disk gives the records and the line numbers that zantik-decode gives for
  // the same file, whatever its line ends.
  void openedFileReadsAsOnTheCommandLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray frame = NormalFrame().toLatin1();
    const QByteArray shortFrame = frame.chopped(1);
    const QByteArray custom = CustomFrame(0xa01).toLatin1();
    const QByteArray spaced = SpacedFrame(QStringLiteral(" ")).toLatin1();
    QTest::newRow("CR LF") << "CQ\r\n" + frame + "\r\n\r\n" + shortFrame + "\r\n" + custom + "\r\n";
    QTest::newRow("lone CR") << "CQ\r" + frame + "\r\r" + shortFrame + "\r" + custom;
    QTest::newRow("mixed") << frame + "\r\r\n" + custom + "\n\r" + frame + "\n" + shortFrame;
    QTest::newRow("no-break space") << "73\n" + SpacedFrame(QString(QChar::Nbsp)).toUtf8() + "\n" +
                                           spaced + "\n" + frame.left(20) + "\xC2\xA0" +
                                           frame.mid(20);
    QTest::newRow("line separator") << frame + "\xE2\x80\xA8" + custom + "\n" + custom;
    // Older Windows decoders write the ANSI code page: the window reads it as Latin-1.
    QTest::newRow("Latin-1 no-break space")
        << "QX0Z\xA0" + spaced.mid(5) + "\r\n" + custom + "\xA0\r\n" + custom;
  }
  void openedFileReadsAsOnTheCommandLine() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QFile file(dir.filePath("pass.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QString error;
    QVERIFY2(window_->loadFile(file.fileName(), &error), qPrintable(error));
    const QStringList expected = CommandLineFindings(bytes);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(WindowFindings(*window_), expected);
  }

  // NUL bytes in a log (a CW decoder that crashed mid-write): the log opens, each NUL shows as
  // one character where it stood, the status line says so, and the frames are those zantik-decode
  // finds in the same bytes: a NUL in a frame's field leaves a frame with an unreadable field,
  // one in place of a space or before the header no frame.
  void nulBytesReadAsOnTheCommandLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray frame = NormalFrame().toLatin1();
    const QByteArray spaced = SpacedFrame(QStringLiteral(" ")).toLatin1();
    const QByteArray nul(1, '\0');
    QTest::newRow("in a field") << "CQ\n" + frame.left(30) + nul + frame.mid(31) + "\n" + frame;
    QTest::newRow("for a space") << QByteArray(spaced).replace(4, 1, nul) + "\n" + frame;
    QTest::newRow("before the header") << nul + frame + "\r\n" + frame;
    QTest::newRow("in a time line") << "# 2026-12-13T10:20:31" + nul + "Z\n" + frame;
    QTest::newRow("run at the end") << frame + "\n" + frame.left(20) + QByteArray(1000, '\0');
  }
  void nulBytesReadAsOnTheCommandLine() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QFile file(dir.filePath("crash.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QString error;
    QVERIFY2(window_->loadFile(file.fileName(), &error), qPrintable(error));
    QCOMPARE(WindowFindings(*window_), CommandLineFindings(bytes));
    QCOMPARE(input_->toPlainText(),
             QString::fromLatin1(bytes).replace(QChar(0), QChar(0x2400)).replace("\r\n", "\n"));
    const int nuls = int(bytes.count('\0'));
    const QString note =
        (nuls == 1 ? QStringLiteral("1 NUL byte") : QStringLiteral("%1 NUL bytes").arg(nuls)) +
        QStringLiteral(" of crash.log shown as \u2400");
    QVERIFY2(Find<QLineEdit>("Text7")->text().contains(note),
             qPrintable(Find<QLineEdit>("Text7")->text()));
    // Not one of them makes a time line.
    for (const zantik::TelemetryRecord& r : window_->records()) QVERIFY(!r.received);
  }

  // A large log is read on a worker thread under a progress dialog: the box changes once it is
  // read whole, to the records zantik-decode finds; Cancel leaves the box as it was.
  void largeLogOpensUnderAProgressDialog() {
    QTemporaryDir dir;
    QFile file(dir.filePath("season.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Long lines of chatter: many bytes, few lines for the box to lay out.
    const QByteArray chatter = QByteArray(2000, 'E') + "\n";
    QByteArray bytes;
    while (bytes.size() <= (qint64{4} << 20)) bytes += chatter;
    bytes += PassText(3).toLatin1();
    file.write(bytes);
    file.close();
    Paste(QStringLiteral("typed by hand"));
    const QString counter = counter_->text();

    QString error;
    QVERIFY2(window_->loadFile(file.fileName(), &error), qPrintable(error));
    auto* progress = window_->findChild<QProgressDialog*>(QStringLiteral("ReadingProgress"));
    QVERIFY(progress != nullptr);
    QVERIFY(progress->isVisible());
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
    QPushButton* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::qWait(200);  // what the worker still sends is not taken
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
    QCOMPARE(counter_->text(), counter);
    QVERIFY2(Find<QLineEdit>("Text7")->text().startsWith(
                 QStringLiteral("Reading of season.log cancelled")),
             qPrintable(Find<QLineEdit>("Text7")->text()));

    QVERIFY2(window_->loadFile(file.fileName(), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(window_->records().size(), std::size_t(3), 20000);
    QCOMPARE(WindowFindings(*window_), CommandLineFindings(bytes));
    // Too large for the box: every line shows, read-only.
    QVERIFY(window_->showsLargeText());
    QCOMPARE(window_->largeTextView()->lineCount(), std::size_t(bytes.count('\n')) + 1);
    QTRY_VERIFY(window_->findChild<QProgressDialog*>(QStringLiteral("ReadingProgress")) == nullptr);
    // One Ctrl+Z brings back what was there, as for any file opened.
    window_->largeTextView()->setFocus();
    QTest::keyClick(window_->largeTextView(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!window_->showsLargeText());
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
    QCOMPARE(window_->records().size(), std::size_t(0));
  }

  // The near misses of the window's text reach the box's marks: underlined, with the reason.
  void nearMissesAreMarkedInTheBox() {
    const QString shortFrame = NormalFrame().chopped(1);
    Paste(NormalFrame() + "\n" + shortFrame);
    QCOMPARE(window_->diagnostics().size(), std::size_t(1));
    const QTextBlock good = input_->document()->findBlockByNumber(0);
    const QTextBlock broken = input_->document()->findBlockByNumber(1);
    QCOMPARE(broken.layout()->formats().size(), 1);
    QCOMPARE(broken.layout()->formats().front().format.underlineStyle(),
             QTextCharFormat::WaveUnderline);
    QCOMPARE(BeaconHighlighter::NearMissReason(broken, 5),
             QString::fromStdString(window_->diagnostics().front().Message()));
    QCOMPARE(good.layout()->formats().size(), 1);
    QCOMPARE(good.layout()->formats().front().format.underlineStyle(),
             QTextCharFormat::NoUnderline);
    QVERIFY(BeaconHighlighter::NearMissReason(good, 5).isEmpty());
    // The marks leave the box's grey alone: the screenshot relies on it.
    QCOMPARE(input_->palette().color(QPalette::Base), QColor(240, 240, 240));
    QCOMPARE(input_->viewport()->palette().color(QPalette::Base), QColor(240, 240, 240));
  }

  // File > Export CSV... sits between Copy Screenshot and Exit and is offered only while there
  // is a record to write.
  void exportCsvNeedsARecord() {
    QMenu* file = Find<QMenu>("MnuFile");
    QStringList items;
    for (QAction* action : file->actions()) items << action->objectName();
    // The archive's entries stand between separators of their own (no name).
    QCOMPARE(items, (QStringList{"MenuFileOpen", "MenuFileOpenRecent", "MenuFileListen",
                                 "MenuFileFollowLog", "", "MenuFileAddToArchive", "MenuFileHistory",
                                 "MenuFileStation", "", "MenuFileCopyScreenshot",
                                 "MenuFileExportCsv", "MenuFileExit"}));
    QAction* exportCsv = Find<QAction>("MenuFileExportCsv");
    QCOMPARE(exportCsv->text(), QStringLiteral("&Export CSV..."));
    QCOMPARE(exportCsv->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));

    QVERIFY(!exportCsv->isEnabled());
    Paste(QStringLiteral("CQ CQ DE QZ0ZZ K\n") + NormalFrame().chopped(1));
    QVERIFY(!exportCsv->isEnabled());
    Paste(PassText(2));
    QVERIFY(exportCsv->isEnabled());
    QTest::mouseClick(Find<QPushButton>("Command2"), Qt::LeftButton);
    QVERIFY(!exportCsv->isEnabled());
  }

  void openReplacesTheText() {
    QTemporaryDir dir;
    QFile file(dir.filePath("pass.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(PassText(3).toUtf8().replace("\n", "\r\n"));
    file.close();
    Paste(QStringLiteral("typed by hand"));
    QString error;
    QVERIFY2(window_->loadFile(file.fileName(), &error), qPrintable(error));
    QCOMPARE(input_->toPlainText(), PassText(3));
    QCOMPARE(counter_->text(), QStringLiteral("#1 / 3"));
    // What was typed before is one Ctrl+Z away.
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
  }

  // A file that cannot be opened leaves the box, and so the records, as they were.
  void refusedFileLeavesTheTextAlone() {
    QTemporaryDir dir;
    QFile binary(dir.filePath("waterfall.png"));
    QVERIFY(binary.open(QIODevice::WriteOnly));
    binary.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    binary.close();
    Paste(PassText(2));

    for (const QString& path : {dir.filePath("missing.txt"), binary.fileName()}) {
      QString error;
      QVERIFY(!window_->loadFile(path, &error));
      QVERIFY2(error.contains(QFileInfo(path).fileName()), qPrintable(error));
      QCOMPARE(input_->toPlainText(), PassText(2));
      QCOMPARE(counter_->text(), QStringLiteral("#1 / 2"));
    }
  }

  // A file dropped on the input box opens like File > Open; its path is not typed into the box.
  void droppedFileOpens() {
    QTemporaryDir dir;
    QFile file(dir.filePath("pass.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(PassText(4).toUtf8());
    file.close();
    Paste(QStringLiteral("73"));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file.fileName())});
    mime.setText(file.fileName());
    QWidget* target = input_->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCOMPARE(input_->toPlainText(), PassText(4));
    QCOMPARE(counter_->text(), QStringLiteral("#1 / 4"));

    // Dropped anywhere else on the window, too: the frames and boxes leave it to the window.
    Paste(QStringLiteral("73"));
    QCOMPARE(input_->toPlainText(), QStringLiteral("73"));
    QVERIFY(!Find<QWidget>("Frame2")->acceptDrops() && !Box(0)->acceptDrops());
    QDragEnterEvent clientEnter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton,
                                Qt::NoModifier);
    QApplication::sendEvent(window_->clientArea(), &clientEnter);
    QVERIFY(clientEnter.isAccepted());
    QDropEvent clientDrop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_->clientArea(), &clientDrop);
    QCOMPARE(input_->toPlainText(), PassText(4));
  }

  void accessibleNames_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("input") << "Text8"
                           << "Beacon text";
    QTest::newRow("value box") << "Text1(0)"
                               << "Bus Voltage";
    QTest::newRow("last value box") << "Text1(14)"
                                    << "Panel -Z Curr";
    QTest::newRow("time box") << "Text1(15)"
                              << "Uptime";
    QTest::newRow("counter") << "Text2"
                             << "Record counter";
    QTest::newRow("scroll bar") << "HScroll1"
                                << "Record";
    QTest::newRow("status line") << "Text7"
                                 << "Status";
    QTest::newRow("clear") << "Command2"
                           << "Clear";
    QTest::newRow("screenshot") << "Command1"
                                << "Screenshot";
  }
  void accessibleNames() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QCOMPARE(Find<QWidget>(control)->accessibleName(), name);
  }

  void buttonsHaveCaptionsAndTips() {
    auto* clear = Find<QPushButton>("Command2");
    auto* screenshot = Find<QPushButton>("Command1");
    QCOMPARE(clear->text(), QStringLiteral("C"));
    QCOMPARE(screenshot->text(), QStringLiteral("S"));
    QVERIFY(!clear->toolTip().isEmpty());
    QVERIFY(!screenshot->toolTip().isEmpty());
    // The clear button lies on the input box's corner and must get the click there.
    const QPoint centre = clear->geometry().center();
    QCOMPARE(window_->clientArea()->childAt(centre), clear);
    window_->setScreenshotButtonVisible(false);
    QVERIFY(!screenshot->isVisible());
  }

  // The keyboard reaches everything: Tab runs from the input box to the option buttons (one
  // stop for the group; the arrow keys move within it), the chart's own controls if it has any,
  // the scroll bar and the buttons.
  void tabOrder() {
    Paste(PassText(3));  // enables the scroll bar
    input_->setFocus();
    QStringList visited;
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      const QString name = QApplication::focusWidget()->objectName();
      if (name == QLatin1String("Text8")) break;
      visited << name;
    }
    QVERIFY2(visited.size() >= 4, qPrintable(visited.join(' ')));
    QVERIFY2(visited.front().startsWith(QLatin1String("Option1(")), qPrintable(visited.front()));
    QCOMPARE(visited.mid(visited.size() - 3),
             (QStringList{QStringLiteral("HScroll1"), QStringLiteral("Command2"),
                          QStringLiteral("Command1")}));
    for (const QString& name : visited.mid(1, visited.size() - 4)) {
      QVERIFY2(chart_->isAncestorOf(Find<QWidget>(name)), qPrintable(name));
    }
    // No control that takes Tab is left out, but the other buttons of a group with a stop.
    for (QWidget* control : window_->findChildren<QWidget*>()) {
      if ((control->focusPolicy() & Qt::TabFocus) == 0 || !control->isVisibleTo(window_) ||
          !control->isEnabled() || control == input_ || control->focusProxy() != nullptr) {
        continue;
      }
      const auto* button = qobject_cast<QAbstractButton*>(control);
      const bool groupHasAStop =
          button && button->autoExclusive() &&
          std::any_of(visited.begin(), visited.end(), [&](const QString& name) {
            return Find<QWidget>(name)->parentWidget() == control->parentWidget();
          });
      QVERIFY2(visited.contains(control->objectName()) || groupHasAStop,
               qPrintable(control->objectName()));
    }
  }

  void infoOpensOneWindow() {
    QAction* info = window_->findChild<QAction*>("MnuInfo");
    QVERIFY(info);
    info->trigger();
    info->trigger();
    QList<QWidget*> infos;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == QLatin1String("Info")) infos << w;
    }
    QCOMPARE(infos.size(), 1);
  }

  void settingsChooseTheScreenshotButton() {
    QPushButton* button = Find<QPushButton>("Command1");
    window_->applySettings(zantik::ParseSettings("SCREENSHOT = no\n"));
    QVERIFY(!button->isVisible());
    window_->applySettings(zantik::ParseSettings("screenshot = Yes\n"));
    QVERIFY(button->isVisible());
    window_->applySettings(zantik::ParseSettings(""));
    QVERIFY(button->isVisible());
  }

  // SCREENSHOT = NO offers no screenshot anywhere: no "S" button, no menu item, and
  // Ctrl+Shift+C leaves the clipboard alone. YES brings all three back.
  void screenshotSettingOffersNoScreenshot() {
    Paste(PassText(2));
    QPushButton* button = Find<QPushButton>("Command1");
    QAction* copy = Find<QAction>("MenuFileCopyScreenshot");
    auto pressCopyKeys = [&] {
      QApplication::clipboard()->clear();
      input_->setFocus();
      QTest::keyClick(input_, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
      return QApplication::clipboard()->image();
    };

    window_->applySettings(zantik::ParseSettings("SCREENSHOT = NO\n"));
    QVERIFY(!button->isVisible());
    QVERIFY(!copy->isVisible());
    QVERIFY(!copy->isEnabled());
    QVERIFY(pressCopyKeys().isNull());
    window_->copyScreenshot();
    QVERIFY(QApplication::clipboard()->image().isNull());
    QVERIFY(Find<QLineEdit>("Text7")->text() !=
            QStringLiteral("Screenshot copied to the clipboard"));

    window_->applySettings(zantik::ParseSettings("SCREENSHOT = YES\n"));
    QVERIFY(button->isVisible());
    QVERIFY(copy->isVisible() && copy->isEnabled());
    QCOMPARE(pressCopyKeys().size(), window_->clientArea()->size());
  }

  void screenshotButtonSavesUnderTheImagePath() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    window_->applySettings(
        zantik::ParseSettings("IMAGE_PATH = " + folder.path().toStdString() + "/Shots_\n"));
    Paste(PassText(3));
    QPushButton* button = Find<QPushButton>("Command1");
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);

    const QString day = QDate::currentDate().toString(QStringLiteral("ddMMyyyy"));
    const QString first = folder.path() + "/Shots_zantik_" + day + ".png";
    const QString second = folder.path() + "/Shots_zantik_" + day + "_2.png";
    QVERIFY(QFile::exists(first));
    QVERIFY(QFile::exists(second));
    QCOMPARE(Find<QLineEdit>("Text7")->text(), second + " saved");
    QVERIFY(button->isVisible());
    const QImage saved(first);
    QCOMPARE(saved.size(), window_->clientArea()->size());
  }

  void copyScreenshotPutsTheWindowOnTheClipboard() {
    Paste(PassText(2));
    QApplication::clipboard()->clear();
    QAction* copy = window_->findChild<QAction*>("MenuFileCopyScreenshot");
    QVERIFY(copy);
    QCOMPARE(copy->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    copy->trigger();
    const QImage copied = QApplication::clipboard()->image();
    QCOMPARE(copied.size(), window_->clientArea()->size());
    QVERIFY(Find<QPushButton>("Command1")->isVisible());
  }

 private:
  template <typename T>
  T* Find(const QString& name) {
    T* found = window_->findChild<T*>(name);
    if (!found) qFatal("no control %s", qPrintable(name));
    return found;
  }
  QLineEdit* Box(int channel) { return Find<QLineEdit>(QStringLiteral("Text1(%1)").arg(channel)); }
  static QColor Background(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

  // As the operator pastes: the text on the clipboard, Ctrl+A and Ctrl+V in the input box.
  void Paste(const QString& text) {
    QApplication::clipboard()->setText(text);
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input_, Qt::Key_V, Qt::ControlModifier);
  }

  void Click(QRadioButton* option) {
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(6, option->height() / 2));
  }

  void ExpectTx1TempCharted(int records) {
    QVERIFY(Find<QRadioButton>("Option1(6)")->isChecked());
    QCOMPARE(Background(Box(6)), QColor(0xFF, 0xFF, 0xC0));
    QCOMPARE(Background(Box(0)), QColor(Qt::white));
    QCOMPARE(chart_->title(), QStringLiteral("TX1 Temp [C]"));
    const QList<QPointF> points = chart_->points();
    QCOMPARE(points.size(), records);
    QCOMPARE(points.front().x(), 1.0);
    QCOMPARE(points.back().x(), double(records));
  }

  MainWindow* window_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QScrollBar* slider_ = nullptr;
  QLineEdit* counter_ = nullptr;
  ChannelChart* chart_ = nullptr;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
