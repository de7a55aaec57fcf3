#include "ui_style.h"

#include <QFontDatabase>

namespace zantik::ui {
namespace {

QFont MakeFont(const QString& family, QFont::StyleHint hint, double points, bool bold) {
  QFont font(family);
  font.setStyleHint(hint);
  font.setPointSizeF(points);
  font.setBold(bold);
  // A missing face makes Qt pick something by the style hint alone, which for sans-serif may
  // still be a serif face on a bare system: ask for the platform's general font of that kind.
  if (!QFontDatabase::hasFamily(family)) {
    const QFontDatabase::SystemFont kind =
        hint == QFont::TypeWriter ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont;
    QFont fallback = QFontDatabase::systemFont(kind);
    fallback.setPointSizeF(points);
    fallback.setBold(bold);
    if (hint == QFont::SansSerif && family.contains(QLatin1String("Narrow"))) {
      fallback.setStretch(QFont::Condensed);
    }
    return fallback;
  }
  return font;
}

}  // namespace

QFont WindowFont() {
  return MakeFont(QStringLiteral("Liberation Sans"), QFont::SansSerif, 9.75, true);
}
QFont RowFont() {
  return MakeFont(QStringLiteral("Liberation Sans"), QFont::SansSerif, 8.25, false);
}
QFont SmallBoldFont() {
  return MakeFont(QStringLiteral("Liberation Sans"), QFont::SansSerif, 8.25, true);
}
QFont SmallFont() { return RowFont(); }
QFont InputFont() {
  return MakeFont(QStringLiteral("Liberation Mono"), QFont::TypeWriter, 9.0, false);
}
QFont NarrowBoldFont() {
  return MakeFont(QStringLiteral("Liberation Sans Narrow"), QFont::SansSerif, 8.25, true);
}

}  // namespace zantik::ui
