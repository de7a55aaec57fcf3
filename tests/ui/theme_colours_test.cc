// The window's colours on light and dark themes: every text reads on its background, the light
// look is the one operators know, a change of theme at run time recolours the window, and the
// window fits a small or scaled screen.

#include "theme_colours.h"

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextBlock>
#include <memory>

#include "beacon_frames.h"
#include "beacon_highlighter.h"
#include "channel_chart.h"
#include "main_window.h"
#include "record_view.h"
#include "screenshot.h"
#include "temporary_home.h"

using zantik::ui::BeaconHighlighter;
using zantik::ui::ChannelChart;
using zantik::ui::ContrastRatio;
using zantik::ui::IsDarkPalette;
using zantik::ui::kTextContrast;
using zantik::ui::MainWindow;
using zantik::ui::RecordView;
using zantik::ui::ThemeColours;
using namespace zantik::ui::testing;

namespace {

// Graphics (chart series, underlines) need less contrast than text (WCAG 1.4.11).
constexpr double kMarkContrast = 3.0;

// Fusion's own light palette, as a light desktop gives.
QPalette LightPalette() {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return fusion->standardPalette();
}

// A dark desktop theme as Breeze Dark or Adwaita-dark give one.
QPalette DarkPalette(const QColor& window, const QColor& base, const QColor& text,
                     const QColor& highlight) {
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  return palette;
}

QPalette BreezeDark() {
  return DarkPalette(QColor(0x31, 0x36, 0x3B), QColor(0x23, 0x26, 0x29), QColor(0xEF, 0xF0, 0xF1),
                     QColor(0x3D, 0xAE, 0xE9));
}

// Dark, with a text colour that is only just light and a bright highlight: the hardest case for
// the derived backgrounds.
QPalette DimDark() {
  return DarkPalette(QColor(0x40, 0x40, 0x40), QColor(0x50, 0x50, 0x50), QColor(0xC0, 0xC0, 0xC0),
                     QColor(0x90, 0xC0, 0xFF));
}

double TextContrast(const QWidget* widget) {
  return ContrastRatio(widget->palette().color(QPalette::Text),
                       widget->palette().color(QPalette::Base));
}

}  // namespace

class ThemeColoursTest : public QObject {
  Q_OBJECT

  TemporaryHome home_;

 private slots:
  void everyTextReadsOnItsBackground_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << LightPalette() << false;
    QTest::newRow("breeze dark") << BreezeDark() << true;
    QTest::newRow("dim dark") << DimDark() << true;
  }

  void everyTextReadsOnItsBackground() {
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    QCOMPARE(IsDarkPalette(palette), dark);
    const ThemeColours c = ThemeColours::For(palette);
    const QColor window = palette.color(QPalette::Window);
    struct Pair {
      const char* what;
      QColor text;
      QColor background;
      double needed;
    };
    const Pair pairs[] = {
        {"value", c.valueText, c.valueBox, kTextContrast},
        {"charted value", c.valueText, c.valueBoxHighlight, kTextContrast},
        {"doubtful value", c.suspectText, c.valueBox, kTextContrast},
        {"doubtful charted value", c.suspectText, c.valueBoxHighlight, kTextContrast},
        {"mode label", c.modeLabel, window, kTextContrast},
        {"beacon text", c.inputText, c.inputBackground, kTextContrast},
        {"beacon text, shown line", c.inputText, c.shownLineBackground, kTextContrast},
        {"frame header", c.frameHeaderText, c.inputBackground, kTextContrast},
        {"frame header, shown line", c.frameHeaderText, c.shownLineBackground, kTextContrast},
        {"near-miss underline", c.nearMissUnderline, c.inputBackground, kMarkContrast},
        {"status line", c.statusText, c.statusBackground, kTextContrast},
        {"record counter", c.counterText, c.statusBackground, kTextContrast},
        {"hint", c.hintText, window, kTextContrast},
        {"warning", c.warningText, window, kTextContrast},
        {"chart labels", c.chartText, c.chartBackground, kTextContrast},
        {"hover label", c.chartHoverText, c.chartHoverBox, kTextContrast},
        {"chart line", c.chartLine, c.chartBackground, kMarkContrast},
        {"chart hover ring", c.chartHover, c.chartBackground, kMarkContrast},
        {"doubtful point", c.chartSuspect, c.chartBackground, kMarkContrast},
        {"waterfall tone", c.waterfallToneMark, Qt::black, kMarkContrast},
        {"waterfall tried", c.waterfallTriedMark, Qt::black, kMarkContrast},
        {"waterfall scale mark", c.waterfallAxisMark, window, kMarkContrast},
    };
    for (const Pair& pair : pairs) {
      const double ratio = ContrastRatio(pair.text, pair.background);
      if (ratio < pair.needed) {
        QFAIL(
            qPrintable(QStringLiteral("%1: %2 on %3 has contrast %4")
                           .arg(QLatin1String(pair.what), pair.text.name(), pair.background.name())
                           .arg(ratio, 0, 'f', 2)));
      }
    }
    // A dark theme's boxes are dark: no light box left behind with the theme's light text.
    if (dark) {
      for (const QColor& background : {c.valueBox, c.valueBoxHighlight, c.inputBackground,
                                       c.shownLineBackground, c.chartBackground}) {
        QVERIFY2(background.lightness() < 128, qPrintable(background.name()));
      }
    }
  }

  void lightThemeKeepsTheDesignColours() {
    const ThemeColours c = ThemeColours::For(LightPalette());
    QCOMPARE(c.valueBox, QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(c.valueBoxHighlight, QColor(0xFF, 0xFF, 0xC0));
    QCOMPARE(c.suspectText, QColor(0xA0, 0x00, 0x00));
    QCOMPARE(c.inputBackground, QColor(240, 240, 240));
    QCOMPARE(c.shownLineBackground, QColor(0xD8, 0xE8, 0xFF));
    QCOMPARE(c.frameHeaderText, QColor(0x00, 0x70, 0x00));
    QCOMPARE(c.modeLabel, QColor(0x00, 0x00, 0xC0));
    // The status line's grey stays a grey, only as much darker as it takes to read.
    QCOMPARE(c.statusText.red(), c.statusText.green());
    QVERIFY(c.statusText.lightness() > 0x60);
  }

  // The window follows a change of theme while it runs: to dark and back to light.
  void windowFollowsThemeChanges() {
    const QPalette original = QApplication::palette();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* input = window.findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    auto* status = window.findChild<QLineEdit*>(QStringLiteral("Text7"));
    auto* records = window.findChild<RecordView*>();
    QVERIFY(input && status && records);
    const QString frame = NormalFrame().replace(17, 3, QStringLiteral("t0d"));
    input->setPlainText(frame + QLatin1Char('\n'));
    QTRY_VERIFY(!records->valueBox(6)->text().isEmpty());
    records->selectChannel(4);

    for (const QPalette& palette : {BreezeDark(), DimDark(), LightPalette()}) {
      QApplication::setPalette(palette);
      QCoreApplication::processEvents();
      const bool dark = IsDarkPalette(palette);
      const ThemeColours c = ThemeColours::For(palette);
      for (const QWidget* box : {static_cast<QWidget*>(records->valueBox(0)),
                                 static_cast<QWidget*>(records->valueBox(1)),
                                 static_cast<QWidget*>(records->valueBox(4)),
                                 static_cast<QWidget*>(records->uptimeBox()),
                                 static_cast<QWidget*>(input), static_cast<QWidget*>(status)}) {
        QVERIFY2(TextContrast(box) >= kTextContrast, qPrintable(box->objectName()));
        QCOMPARE(box->palette().color(QPalette::Base).lightness() < 128, dark);
      }
      const int charted = records->selectedChannel();
      QVERIFY(charted >= 0);
      QCOMPARE(records->valueBox(charted)->palette().color(QPalette::Base), c.valueBoxHighlight);
      // The doubtful value ("t0d" is no number) keeps its mark in the theme's colour.
      QCOMPARE(records->valueBox(1)->palette().color(QPalette::Text), c.suspectText);
      QCOMPARE(input->palette().color(QPalette::Base), c.inputBackground);
      // Labels on the window: the frame mode and the chart's zoom hint.
      for (const QLabel* label :
           {records->modeLabel(), window.findChild<QLabel*>(QStringLiteral("ChartZoomHint"))}) {
        QVERIFY(label != nullptr);
        QVERIFY2(ContrastRatio(label->palette().color(QPalette::WindowText),
                               label->palette().color(QPalette::Window)) >= kTextContrast,
                 qPrintable(label->objectName()));
      }
      // The chart's axis labels read on its background.
      QChart* plot = window.findChild<ChannelChart*>()->chartView()->chart();
      const QColor chartBackground = plot->backgroundBrush().color();
      QCOMPARE(chartBackground.lightness() < 128, dark);
      for (const QAbstractAxis* axis : plot->axes()) {
        QVERIFY(ContrastRatio(axis->labelsBrush().color(), chartBackground) >= kTextContrast);
      }
      // The highlighter's marks are redrawn in the theme's colours.
      const QTextBlock block = input->document()->firstBlock();
      bool header = false;
      for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        header |= range.format == BeaconHighlighter::FrameHeaderFormat(input->palette());
      }
      QVERIFY(header);
    }
    QApplication::setPalette(original);
  }

  // On a small screen (or a large one at a scale factor of 2) nothing of the window lies out of
  // reach: it never asks for more room than the screen has.
  void windowFitsTheScreen() {
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize available = window.screen()->availableGeometry().size();
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    QVERIFY2(least.width() <= available.width() && least.height() <= available.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(least.width())
                            .arg(least.height())
                            .arg(available.width())
                            .arg(available.height())));
    QVERIFY(window.width() <= available.width() && window.height() <= available.height());
    // The controls keep the layout's places: the area scrolls where the window is smaller.
    QCOMPARE(window.clientArea()->size(), QSize(664, 582));
    // A screenshot still shows all of it.
    QCOMPARE(zantik::ui::GrabClientArea(&window).deviceIndependentSize().toSize(), QSize(664, 582));
  }
};

QTEST_MAIN(ThemeColoursTest)
#include "theme_colours_test.moc"
