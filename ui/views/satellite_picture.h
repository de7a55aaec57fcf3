#pragma once

#include <QPixmap>

namespace zantik::ui {

inline constexpr int kSatellitePictureSize = 200;  // logical pixels, square

// The About window's picture of the satellite: a small cubesat with two solar panel wings and its
// antennas, drawn in code on a transparent background. `devicePixelRatio` sharpens it on high-DPI
// screens without changing its logical size.
QPixmap SatellitePicture(qreal devicePixelRatio = 1.0);

}  // namespace zantik::ui
