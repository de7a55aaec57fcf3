// Where the History, Listen and Recording Waterfall windows open beside the main window.

#include "window_placement.h"

#include <QTest>
#include <optional>

using zantik::ui::Beside;
using zantik::ui::BesidePosition;
using zantik::ui::NoRoom;
using zantik::ui::Placement;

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
    const Placement sideways{Beside::kRightThenLeft, NoRoom::kLeave};
    const Placement overIt{Beside::kRightThenLeft, NoRoom::kOverTheMiddle};
    const Placement under{Beside::kBelowThenAbove, NoRoom::kLeave};
    QTest::newRow("room on the right")
        << screen << QRect(100, 50, 700, 600) << QSize(500, 400) << sideways << QPoint(800, 50);
    QTest::newRow("no room on the right: left")
        << screen << QRect(700, 50, 700, 600) << QSize(500, 400) << sideways << QPoint(200, 50);
    QTest::newRow("low on the screen: raised to fit")
        << screen << QRect(100, 800, 700, 150) << QSize(500, 400) << sideways << QPoint(800, 599);
    QTest::newRow("no room either side: left to the system")
        << screen << QRect(300, 50, 1000, 600) << QSize(500, 400) << sideways << QPoint();
    QTest::newRow("no room either side: over the middle")
        << screen << QRect(300, 50, 1000, 600) << QSize(500, 400) << overIt << QPoint(549, 149);
    QTest::newRow("room below") << screen << QRect(100, 50, 700, 500) << QSize(600, 300) << under
                                << QPoint(100, 550);
    QTest::newRow("no room below: above")
        << screen << QRect(1200, 500, 700, 450) << QSize(600, 300) << under << QPoint(999, 200);
    // A netbook's screen beside a second one: the window is larger than the room left.
    const QRect small(1600, 0, 800, 560);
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
    QCOMPARE(placed.value_or(QPoint()), corner);
    QCOMPARE(placed.has_value(), !corner.isNull());
  }
};

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
