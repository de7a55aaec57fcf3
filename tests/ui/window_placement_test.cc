// Where the History, Listen and Recording Waterfall windows open beside the main window.

#include "window_placement.h"

#include <QTest>
#include <optional>

using zantik::ui::Beside;
using zantik::ui::BesidePosition;
using zantik::ui::NoRoom;
using zantik::ui::Placement;

// BesidePosition is given fixed rectangles, and ReachableOnScreens a fixed pair of screens.
// Neither needs a real display.
class WindowPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void besideTheMainWindow_data() {
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Placement>("placement");
    QTest::addColumn<QPoint>("corner");  // none: where the system puts it
    const QRect screen(0, 0, 1600, 1000);
    // kRightThenLeft tries the right of the main window, then its left. NoRoom decides what
    // happens when both fail.
    const Placement sideways{Beside::kRightThenLeft, NoRoom::kLeave};
    const Placement overIt{Beside::kRightThenLeft, NoRoom::kOverTheMiddle};
    const Placement under{Beside::kBelowThenAbove, NoRoom::kLeave};
    // The main window ends at x 800 (100 + 700). 800 + 500 fits within 1600, so the window sits
    // flush at its right, at the same top.
    QTest::newRow("room on the right")
        << screen << QRect(100, 50, 700, 600) << QSize(500, 400) << sideways << QPoint(800, 50);
    // The right edge 1400 plus 500 passes 1600, so the window goes to the left: 700 − 500 = 200.
    QTest::newRow("no room on the right: left")
        << screen << QRect(700, 50, 700, 600) << QSize(500, 400) << sideways << QPoint(200, 50);
    // Top y 800 with 400 rows would pass the bottom, so y is lowered to 599 and the window ends
    // inside the room.
    QTest::newRow("low on the screen: raised to fit")
        << screen << QRect(100, 800, 700, 150) << QSize(500, 400) << sideways << QPoint(800, 599);
    QTest::newRow("no room either side: left to the system")
        << screen << QRect(300, 50, 1000, 600) << QSize(500, 400) << sideways << QPoint();
    // The window is centred on the main window through QRect::center's integer rounding: x = (300
    // + 1299) / 2 − 250 = 549, and y = (50 + 649) / 2 − 200 = 149.
    QTest::newRow("no room either side: over the middle")
        << screen << QRect(300, 50, 1000, 600) << QSize(500, 400) << overIt << QPoint(549, 149);
    QTest::newRow("room below") << screen << QRect(100, 50, 700, 500) << QSize(600, 300) << under
                                << QPoint(100, 550);
    // The bottom at 950 plus 300 passes 1000, so the window goes above: 500 − 300 = 200. x 1200 is
    // pulled left to 999 so the 600-wide window stays on the screen.
    QTest::newRow("no room below: above")
        << screen << QRect(1200, 500, 700, 450) << QSize(600, 300) << under << QPoint(999, 200);
    // A netbook's screen beside a second one: the window is larger than the room left.
    const QRect small(1600, 0, 800, 560);
    // 900x640 cannot fit in 800x560. Centring would put the top-left at (1549, -51), off the room,
    // so it is kept at the room's corner.
    QTest::newRow("small screen: over the middle, top left kept on it")
        << small << QRect(1600, 0, 800, 540) << QSize(900, 640) << overIt << QPoint(1600, 0);
    QTest::newRow("small screen: left to the system")
        << small << QRect(1600, 0, 800, 540) << QSize(900, 640) << sideways << QPoint();
  }
  void besideTheMainWindow() {
    QFETCH(QRect, room);
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(Placement, placement);
    QFETCH(QPoint, corner);
    const std::optional<QPoint> placed = BesidePosition(room, main, size, placement);
    // A null corner in the row stands for no position. The two checks together require both the
    // value and the presence to match.
    QCOMPARE(placed.value_or(QPoint()), corner);
    QCOMPARE(placed.has_value(), !corner.isNull());
  }

  // A place remembered is taken only where the title bar can still be grabbed on some screen.
  void reachableOnTheScreens_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("on the first screen") << QRect(100, 50, 700, 600) << true;
    QTest::newRow("on the second screen") << QRect(1800, 50, 700, 600) << true;
    // Spanning both screens counts, since part of the title bar lies on one of them.
    QTest::newRow("across both") << QRect(1300, 50, 700, 600) << true;
    // The screens end at x 2880 (1600 + 1280), and 3300 is past both.
    QTest::newRow("the second screen unplugged") << QRect(3300, 50, 700, 600) << false;
    // The frame reaches down to y 100, but its top edge at -500 keeps the title bar off every
    // screen.
    QTest::newRow("title bar above every screen") << QRect(100, -500, 700, 600) << false;
    QTest::newRow("below every screen") << QRect(100, 1100, 700, 600) << false;
    // At x -680 only 20 of 700 columns lie on the first screen. At -550, 150 do, which is enough.
    QTest::newRow("only a sliver at the left") << QRect(-680, 50, 700, 600) << false;
    QTest::newRow("enough of the title bar at the left") << QRect(-550, 50, 700, 600) << true;
    // x 1800 is past the first screen's 1600, and y 900 is below the second's 800, so the title
    // bar lies on neither.
    QTest::newRow("in the gap below the smaller screen") << QRect(1800, 900, 700, 600) << false;
  }
  void reachableOnTheScreens() {
    QFETCH(QRect, frame);
    QFETCH(bool, reachable);
    // A 1600x1000 screen with a 1280x800 one at its right.
    const QList<QRect> screens{QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 800)};
    QCOMPARE(zantik::ui::ReachableOnScreens(frame, screens), reachable);
  }
};

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
