// The "Telemetry" frame: what each box shows for a record, and choosing a channel.

#include "record_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

#include "beacon_frames.h"
#include "regional_settings.h"
#include "zantik/beacon_decoder.h"

using zantik::DecodeBeaconText;
using zantik::TelemetryRecord;
using zantik::ui::RecordView;
using namespace zantik::ui::testing;

namespace {

// Decodes one beacon text line into the single record it must hold. The line is encoded as UTF-8
// and viewed without a copy. Any count other than one calls qFatal, which stops the whole test run
// instead of failing a single row.
TelemetryRecord Decode(const QString& frame) {
  const QByteArray text = frame.toUtf8();
  const auto result = DecodeBeaconText(std::string_view(text.constData(), text.size()));
  if (result.records.size() != 1) qFatal("test frame does not decode: %s", text.constData());
  return result.records.front();
}

// The highlight is read from the palette's Base colour, which is the colour a line edit fills its
// background with.
QColor Background(const QLineEdit* box) { return box->palette().color(QPalette::Base); }

// The width a line edit gives its text, as QLineEdit itself works it out when painting.
int TextRoom(const QLineEdit* box) {
  // Fills the style option the way a read-only line edit is painted, so the style returns the same
  // contents rectangle it would use when drawing.
  QStyleOptionFrame option;
  option.initFrom(box);
  option.rect = box->rect();
  // A box without a frame gets a line width of 0, so the style reserves no frame pixels for it.
  option.lineWidth =
      box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
  option.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
  const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
  const QMargins margins = box->textMargins();
  constexpr int kQLineEditHorizontalMargin = 2;  // each side
  // The room is the contents width less the box's own text margins and the fixed 2 px kept on each
  // side. For example, an 80 px contents rectangle with no margins leaves 80 − 0 − 0 − 4 = 76 px
  // for text.
  return contents.width() - margins.left() - margins.right() - 2 * kQLineEditHorizontalMargin;
}

}  // namespace

class RecordViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Number formatting starts from the C locale, with a '.' separator and ASCII digits. The
  // regional test changes the default only for a moment.
  void initTestCase() { QLocale::setDefault(QLocale::c()); }

  // Each test gets a fresh view with its captions set. It is shown so the widgets have real
  // geometry, fonts and styles for clicks, key presses and width checks.
  void init() {
    view_ = new RecordView;
    view_->InitChannelCaptions();
    view_->show();
  }
  // Deleting the view after every test keeps a channel selection or a shown record from carrying
  // into the next test.
  void cleanup() { delete view_; }

  // Each row pairs a child's object name with the text expected after showing the worked-example
  // frame. Names Text1(0) to Text1(14) are the channel boxes, Text1(15) holds the uptime and
  // Label1 is the mode label.
  void workedExample_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Bus Voltage") << "Text1(0)"
                                 << "3.13";
    QTest::newRow("Bus Current") << "Text1(1)"
                                 << "500.49";
    QTest::newRow("Batt 1 Temp") << "Text1(2)"
                                 << "3.12";
    QTest::newRow("Batt 2 Temp") << "Text1(3)"
                                 << "3.08";
    QTest::newRow("Shunt Info") << "Text1(4)"
                                << "SHUNT1 ON - SHUNT2 OFF";
    QTest::newRow("Mission System") << "Text1(5)"
                                    << "CAM1 ON - CAM3 ON - ADC OFF";
    QTest::newRow("TX1 Temp") << "Text1(6)"
                              << "2.70";
    QTest::newRow("RX1 Temp") << "Text1(7)"
                              << "2.07";
    QTest::newRow("Satellite Time") << "Text1(8)"
                                    << "10718.7";
    QTest::newRow("Panel +X Curr") << "Text1(9)"
                                   << "13.56";
    QTest::newRow("Panel -X Curr") << "Text1(10)"
                                   << "27.12";
    QTest::newRow("Panel +Y Curr") << "Text1(11)"
                                   << "-0.14";
    QTest::newRow("Panel -Y Curr") << "Text1(12)"
                                   << "0.00";
    QTest::newRow("Panel +Z Curr") << "Text1(13)"
                                   << "0.14";
    QTest::newRow("Panel -Z Curr") << "Text1(14)"
                                   << "555.42";
    QTest::newRow("uptime") << "Text1(15)"
                            << "0d 02:58:39";
    QTest::newRow("mode label") << "Label1"
                                << "G3 Normal Mode ";
  }
  void workedExample() {
    QFETCH(QString, box);
    QFETCH(QString, expected);
    const TelemetryRecord record =
        Decode(QStringLiteral("qx0zqxzantikg3a010cd800800268008000001a2b306400c8ffff000000011000"));
    view_->ShowRecord(&record);
    // Label rows are matched as QLabel first. Every other name falls back to a QLineEdit, and
    // QVERIFY fails the row if the name matches neither.
    if (auto* label = view_->findChild<QLabel*>(box)) {
      QCOMPARE(label->text(), expected);
    } else {
      auto* edit = view_->findChild<QLineEdit*>(box);
      QVERIFY(edit);
      QCOMPARE(edit->text(), expected);
    }
  }

  // Under any regional settings the boxes keep digits 0-9 and an ASCII minus; only the decimal
  // separator follows the settings, and no direction mark comes with it.
  void boxesUnderRegionalSettings_data() { AddRegionalSettingsRows(); }

  void boxesUnderRegionalSettings() {
    QFETCH(QString, locale);
    QFETCH(QString, separator);
    // Only ShowRecord runs under the regional default. The default goes back to C before any
    // check, so a failing QCOMPARE, which returns early, cannot leave the regional locale set for
    // later tests.
    QLocale::setDefault(QLocale(locale));
    const TelemetryRecord record = Decode(NormalFrame());
    view_->ShowRecord(&record);
    QLocale::setDefault(QLocale::c());
    // The text is taken by value, so replace edits a copy. With a ',' separator, "3.13" is
    // expected as "3,13", while "10718.7" keeps its digits and only swaps the point.
    auto expect = [&](int channel, QString text) {
      QCOMPARE(view_->valueBox(channel)->text(), text.replace(QLatin1Char('.'), separator));
    };
    expect(0, QStringLiteral("3.13"));
    expect(8, QStringLiteral("10718.7"));
    expect(11, QStringLiteral("-0.14"));
    expect(14, QStringLiteral("555.42"));
    QCOMPARE(view_->uptimeBox()->text(), QStringLiteral("0d 02:58:39"));
    // Every box: ASCII besides the separator.
    for (int channel = 0; channel < zantik::kChannelCount; ++channel) {
      for (QChar c : view_->valueBox(channel)->text()) {
        // On failure the message names the code point in hex, padded to four places, and the box.
        // For example, a U+2212 minus in box 11 prints "U+2212 in box 11".
        QVERIFY2(c.unicode() < 0x80 || QString(c) == separator,
                 qPrintable(QStringLiteral("U+%1 in box %2").arg(c.unicode(), 4, 16).arg(channel)));
      }
    }
  }

  // A custom-mode frame carries the bus voltage alone: the other boxes stay empty rather than
  // showing zeros the satellite never sent, or the values of the record shown before.
  void customModeRecordLeavesOtherBoxesEmpty() {
    // A normal record is shown first, so an empty box afterwards proves the custom record cleared
    // the old values rather than never filling them.
    const TelemetryRecord normal = Decode(NormalFrame());
    view_->ShowRecord(&normal);
    const TelemetryRecord custom = Decode(CustomFrame(0xa01));
    view_->ShowRecord(&custom);
    QCOMPARE(view_->valueBox(0)->text(), QStringLiteral("3.13"));
    for (int channel = 1; channel < zantik::kChannelCount; ++channel) {
      QVERIFY2(view_->valueBox(channel)->text().isEmpty(), qPrintable(QString::number(channel)));
    }
    QVERIFY(view_->uptimeBox()->text().isEmpty());
    QCOMPARE(view_->modeLabel()->text(), QStringLiteral("G7 Custom Mode (DEF)"));
  }

  void noRecordEmptiesEverything() {
    const TelemetryRecord record = Decode(NormalFrame());
    view_->ShowRecord(&record);
    // Passing a null record must clear every box, the uptime and the mode label.
    view_->ShowRecord(nullptr);
    for (int channel = 0; channel < zantik::kChannelCount; ++channel) {
      QVERIFY(view_->valueBox(channel)->text().isEmpty());
    }
    QVERIFY(view_->uptimeBox()->text().isEmpty());
    QVERIFY(view_->modeLabel()->text().isEmpty());
  }

  // A dark-red value says why in its tool tip: the field that is not hexadecimal, or, for a
  // frame from a recording, a digit heard with low confidence.
  void suspectValuesSayWhy_data() {
    // The Bus Current tip comes from the unreadable field and is the same in both rows. Only the
    // TX1 tip depends on whether the record carries a receive time.
    QTest::addColumn<bool>("fromRecording");
    QTest::addColumn<QString>("busCurrentTip");
    QTest::addColumn<QString>("tx1Tip");
    const QString field = QStringLiteral("Bus Current field \"t0d\" is not hexadecimal; read as 0");
    QTest::newRow("pasted") << false << field << "Not read from hexadecimal digits";
    QTest::newRow("heard") << true << field << "Heard with low confidence: a digit may be wrong";
  }
  void suspectValuesSayWhy() {
    QFETCH(bool, fromRecording);
    QFETCH(QString, busCurrentTip);
    QFETCH(QString, tx1Tip);
    // Three characters starting at index 17 are replaced with "t0d". This puts non-hex text into
    // the Bus Current field, as the expected tip names it.
    const QByteArray text = NormalFrame().replace(17, 3, QStringLiteral("t0d")).toUtf8();
    const auto decoded = DecodeBeaconText(std::string_view(text.constData(), text.size()));
    // Exactly one unreadable field is required, so the Bus Current tip is the only one built from
    // a field.
    QCOMPARE(decoded.unreadable_fields.size(), std::size_t(1));
    TelemetryRecord record = decoded.records.front();
    // Bit 6 (0x40) marks channel 6 as suspect without touching the decoded value.
    record.suspect |= 1u << 6;  // TX1 Temp
    // Setting any receive time makes the record count as from a recording, and that switches the
    // TX1 tip to the low-confidence wording.
    if (fromRecording) record.received = 12.5;
    view_->ShowRecord(&record, decoded.unreadable_fields);
    QCOMPARE(view_->valueBox(1)->toolTip(), busCurrentTip);
    QCOMPARE(view_->valueBox(6)->toolTip(), tx1Tip);
    // The suspect box shows its text in dark red, RGB A0 00 00.
    QCOMPARE(view_->valueBox(6)->palette().color(QPalette::Text), QColor(0xA0, 0x00, 0x00));
    // Channel 0 is neither suspect nor unreadable, so it carries no tip.
    QVERIFY(view_->valueBox(0)->toolTip().isEmpty());
  }

  // A status code without a text never leaves the previous record's text standing.
  void unknownStatusCodes() {
    // Known status texts are shown first, so the check proves the unknown codes replace them.
    const TelemetryRecord known = Decode(NormalFrame());
    view_->ShowRecord(&known);
    NormalFields fields;
    fields.shunt = 0xf;
    fields.mission = 8;
    // A shunt code of 0xf and a mission code of 8 have no text. The boxes show them as UNKNOWN
    // with the code in decimal, giving "UNKNOWN (15)" and "UNKNOWN (8)".
    const TelemetryRecord unknown = Decode(NormalFrame(fields));
    view_->ShowRecord(&unknown);
    QCOMPARE(view_->valueBox(4)->text(), QStringLiteral("UNKNOWN (15)"));
    QCOMPARE(view_->valueBox(5)->text(), QStringLiteral("UNKNOWN (8)"));
  }

  void captionsUnitsAndNames() {
    QCOMPARE(view_->optionButton(0)->text(), QStringLiteral("Bus Voltage"));
    QCOMPARE(view_->optionButton(14)->text(), QStringLiteral("Panel -Z Curr"));
    // Label2(n) is the unit label of channel n. Channel 4 shows status text and has no unit, so
    // its label stays empty.
    QCOMPARE(view_->findChild<QLabel*>("Label2(1)")->text(), QStringLiteral("mA"));
    QCOMPARE(view_->findChild<QLabel*>("Label2(8)")->text(), QStringLiteral("s"));
    QCOMPARE(view_->findChild<QLabel*>("Label2(4)")->text(), QString());
    QCOMPARE(view_->valueBox(7)->accessibleName(), QStringLiteral("RX1 Temp"));
    QCOMPARE(view_->uptimeBox()->accessibleName(), QStringLiteral("Uptime"));
    QCOMPARE(view_->modeLabel()->accessibleDescription(), QStringLiteral("Frame mode"));
    QCOMPARE(view_->title(), QStringLiteral("Telemetry"));
  }

  void clickingAnOptionHighlightsItsBox() {
    QSignalSpy chosen(view_, &RecordView::channelChosen);
    QRadioButton* busCurrent = view_->optionButton(1);
    // The click lands 6 px from the left edge at half height, on the button's indicator, whatever
    // the caption's width.
    QTest::mouseClick(busCurrent, Qt::LeftButton, {}, QPoint(6, busCurrent->height() / 2));
    QVERIFY(busCurrent->isChecked());
    QCOMPARE(chosen.count(), 1);
    // The signal's first argument is the chosen channel's index, 1 here.
    QCOMPARE(chosen.front().front().toInt(), 1);
    // Only the chosen channel's box turns pale yellow (FF FF C0); every other box stays white.
    QCOMPARE(Background(view_->valueBox(1)), QColor(0xFF, 0xFF, 0xC0));
    for (int channel = 0; channel < zantik::kChannelCount; ++channel) {
      if (channel == 1) continue;
      QCOMPARE(Background(view_->valueBox(channel)), QColor(Qt::white));
    }

    QRadioButton* shunt = view_->optionButton(4);
    // Choosing a second channel moves the highlight and emits a second time.
    QTest::mouseClick(shunt, Qt::LeftButton, {}, QPoint(6, shunt->height() / 2));
    QCOMPARE(view_->selectedChannel(), 4);
    QCOMPARE(Background(view_->valueBox(4)), QColor(0xFF, 0xFF, 0xC0));
    QCOMPARE(Background(view_->valueBox(1)), QColor(Qt::white));
    QCOMPARE(chosen.count(), 2);
  }

  // The keyboard chooses a channel the same way: the arrow keys move the selection.
  void arrowKeyChoosesTheNextChannel() {
    QSignalSpy chosen(view_, &RecordView::channelChosen);
    // Choosing in code emits channelChosen just as a click does, which is why the count is already
    // 1.
    view_->selectChannel(6);  // TX1 Temp, top of the middle column
    QCOMPARE(chosen.count(), 1);
    view_->activateWindow();
    // Key presses reach only the focused widget of an active window, so the test waits for
    // activation before pressing Down.
    QVERIFY(QTest::qWaitForWindowActive(view_));
    view_->optionButton(6)->setFocus();
    QTest::keyClick(view_->optionButton(6), Qt::Key_Down);
    QCOMPARE(view_->selectedChannel(), 7);  // RX1 Temp stands below it
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(Background(view_->valueBox(7)), QColor(0xFF, 0xFF, 0xC0));
    // Choosing the channel already chosen changes nothing.
    view_->selectChannel(7);
    // Choosing channel 7 again leaves the count at 2, because a repeated choice emits nothing.
    QCOMPARE(chosen.count(), 2);
  }

  // When the shown frame was received: UTC from a live pass or a dated recording, seconds into a
  // recording whose start is not known, nothing for a frame without a time.
  void receivedReadOut() {
    TelemetryRecord record = Decode(NormalFrame());
    view_->ShowRecord(&record);
    // A record without a receive time leaves the Received box empty.
    QVERIFY(view_->receivedBox()->text().isEmpty());
    record.received = *zantik::ReadTimeLine("# 2026-12-13T10:20:31.4Z");
    record.received_clock = zantik::ReceivedClock::kUtc;
    view_->ShowRecord(&record);
    QCOMPARE(view_->receivedBox()->text(), QStringLiteral("2026-12-13 10:20:31.4 UTC"));
    record.received = 754.25;
    record.received_clock = zantik::ReceivedClock::kRecording;
    view_->ShowRecord(&record);
    // Recording time is shown to one decimal: 754.25 s is expected as "754.3 s into the
    // recording".
    QCOMPARE(view_->receivedBox()->text(), QStringLiteral("754.3 s into the recording"));
    view_->ShowRecord(nullptr);
    QVERIFY(view_->receivedBox()->text().isEmpty());
  }

  void channelTitles() {
    // A title is the caption followed by its unit in brackets. A channel with no unit, such as
    // Shunt Info, gets no brackets.
    QCOMPARE(view_->channelTitle(1), QStringLiteral("Bus Current [mA]"));
    QCOMPARE(view_->channelTitle(6), QStringLiteral("TX1 Temp [C]"));
    QCOMPARE(view_->channelTitle(4), QStringLiteral("Shunt Info"));
    // Built from what the row shows: trailing spaces of a caption never reach the title.
    view_->optionButton(0)->setText(QStringLiteral("Bus Voltage   "));
    // The padded caption still gives "Bus Voltage [V]", because trailing spaces are dropped.
    QCOMPARE(view_->channelTitle(0), QStringLiteral("Bus Voltage [V]"));
  }

  // Every box holds the widest text its channel can show without cutting it off: the extremes of
  // every field, negative ones with their sign (a box too narrow shows the end of its text).
  void widestTextsFit_data() {
    // Rows name a box by index. Indexes 0 to 14 are the channel boxes, 15 is the uptime box and 16
    // is the Received box.
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("bus voltage") << 0 << "5.00";
    QTest::newRow("bus current") << 1 << "9997.56";
    QTest::newRow("battery 1 cold") << 2 << "-89.61";
    QTest::newRow("battery 1 hot") << 2 << "100.84";
    QTest::newRow("battery 2 cold") << 3 << "-91.87";
    QTest::newRow("battery 2 hot") << 3 << "103.46";
    QTest::newRow("shunt") << 4 << "UNKNOWN (15)";
    QTest::newRow("mission") << 5 << "CAM1 OFF - CAM3 OFF - ADC OFF";
    QTest::newRow("tx cold") << 6 << "-90.62";
    QTest::newRow("rx hot") << 7 << "97.61";
    QTest::newRow("time lowest") << 8 << "-214748364.8";
    QTest::newRow("time highest") << 8 << "214748364.7";
    QTest::newRow("panel +X") << 9 << "555.28";
    for (int channel = 10; channel <= 14; ++channel) {
      QTest::addRow("panel %d lowest", channel) << channel << "-4443.34";
      QTest::addRow("panel %d highest", channel) << channel << "4443.21";
    }
    QTest::newRow("uptime highest") << 15 << "2485d 12:19:25";
    QTest::newRow("uptime lowest") << 15 << "-2486d 11:40:35";
    QTest::newRow("received") << 16 << "2026-12-13 10:20:31.4 UTC";
  }
  void widestTextsFit() {
    QFETCH(int, box);
    QFETCH(QString, text);
    const QLineEdit* edit = box == 16   ? view_->receivedBox()
                            : box == 15 ? view_->uptimeBox()
                                        : view_->valueBox(box);
    // The text's pixel advance in the box's own font must fit the room found by TextRoom. For
    // example, the failure message "84 px for 76 px of room" means the text is 8 px too wide.
    const int width = edit->fontMetrics().horizontalAdvance(text);
    QVERIFY2(width <= TextRoom(edit),
             qPrintable(QStringLiteral("%1 px for %2 px of room").arg(width).arg(TextRoom(edit))));
  }

 private:
  // Owned by the test: created in init and deleted in cleanup.
  RecordView* view_ = nullptr;
};

// Creates the application and runs each private slot, with init and cleanup around every test. The
// .moc include is needed because the class with Q_OBJECT is declared in this .cc file.
QTEST_MAIN(RecordViewTest)
#include "record_view_test.moc"
