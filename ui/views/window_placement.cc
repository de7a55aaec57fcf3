#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zantik::ui {

std::optional<QPoint> BesidePosition(const QRect& room, const QRect& main, const QSize& size,
                                     Placement placement) {
  // Clamped so that the window stays on the screen; a window larger than the screen keeps its
  // top left corner there.
  const auto left = [&](int x) {
    return std::clamp(x, room.left(), std::max(room.left(), room.right() - size.width()));
  };
  const auto top = [&](int y) {
    return std::clamp(y, room.top(), std::max(room.top(), room.bottom() - size.height()));
  };
  if (placement.sides == Beside::kRightThenLeft) {
    if (main.right() + size.width() < room.right())
      return QPoint(main.right() + 1, top(main.top()));
    if (main.left() - size.width() > room.left()) {
      return QPoint(main.left() - size.width(), top(main.top()));
    }
  } else {
    if (main.bottom() + size.height() < room.bottom()) {
      return QPoint(left(main.left()), main.bottom() + 1);
    }
    if (main.top() - size.height() > room.top()) {
      return QPoint(left(main.left()), main.top() - size.height());
    }
  }
  if (placement.otherwise == NoRoom::kLeave) return std::nullopt;
  const QPoint centre = main.center() - QPoint(size.width() / 2, size.height() / 2);
  return QPoint(left(centre.x()), top(centre.y()));
}

void PlaceBeside(QWidget* window, const QWidget* main, Placement placement) {
  const QScreen* screen = main->screen();
  if (screen == nullptr || !main->isVisible()) return;
  // Before it was first shown a window knows no frame yet: its size is the least it takes.
  const QSize size = window->frameSize().expandedTo(window->size());
  const std::optional<QPoint> corner =
      BesidePosition(screen->availableGeometry(), main->frameGeometry(), size, placement);
  if (corner) window->move(*corner);
}

bool ReachableOnScreens(const QRect& frame, const QList<QRect>& rooms) {
  // The strip along the top of the frame, where the title bar is: enough of it to grab.
  constexpr int kTitleHeight = 24;
  constexpr int kGrabWidth = 100;
  const QRect title(frame.topLeft(), QSize(frame.width(), std::min(kTitleHeight, frame.height())));
  const int wanted = std::min(kGrabWidth, frame.width());
  return std::any_of(rooms.begin(), rooms.end(), [&](const QRect& room) {
    const QRect seen = room.intersected(title);
    return seen.width() >= wanted && seen.height() >= std::min(8, title.height());
  });
}

QList<QRect> ScreenRooms() {
  QList<QRect> rooms;
  for (const QScreen* screen : QGuiApplication::screens()) rooms << screen->availableGeometry();
  return rooms;
}

QRect NormalPlace(const QWidget* window) {
  const bool normal = (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
  return normal ? window->frameGeometry() : window->normalGeometry();
}

}  // namespace zantik::ui
