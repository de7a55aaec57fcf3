#pragma once
// Where a window of the program (History, Listen, Recording Waterfall) opens: beside the main
// window where the screen has room, so that the operator sees both.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace zantik::ui {

// The sides of the main window a window tries, in this order.
enum class Beside {
  kRightThenLeft,
  kBelowThenAbove,
};

// Where it goes when neither side has room.
enum class NoRoom {
  kLeave,          // where the system puts it
  kOverTheMiddle,  // centred over the main window, on the screen
};

struct Placement {
  Beside sides = Beside::kRightThenLeft;
  NoRoom otherwise = NoRoom::kLeave;
};

// The top left corner for a window (frame included) of `size` beside the main window's frame
// `main` on a screen whose free area is `room`, kept on that screen along the side it goes to;
// none where it is left to the system.
std::optional<QPoint> BesidePosition(const QRect& room, const QRect& main, const QSize& size,
                                     Placement placement);

// Whether a window whose frame is `frame` can be taken by its title bar on one of the screens
// whose free areas are `rooms`: a place remembered from another screen arrangement (a second
// monitor unplugged, a smaller resolution) may be off every screen now.
bool ReachableOnScreens(const QRect& frame, const QList<QRect>& rooms);
// The free areas of the screens there are now.
QList<QRect> ScreenRooms();
// Where `window` stands when it is not maximised: its frame, or near enough (a maximised
// window's frame before it was maximised is not known, only what it held).
QRect NormalPlace(const QWidget* window);

// Moves `window` beside `main` as BesidePosition says, on the screen of `main`; nothing while
// `main` is not shown.
void PlaceBeside(QWidget* window, const QWidget* main, Placement placement = {});

}  // namespace zantik::ui
