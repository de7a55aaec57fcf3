#include "screenshot.h"

#include <libimagequant.h>

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>
#include <QScrollArea>
#include <QWidget>
#include <memory>
#include <vector>

namespace zantik::ui {
namespace {

// Far more than anyone takes in a day; it only keeps a broken `exists` from looping for ever.
constexpr int kMaxScreenshotsPerDay = 9999;

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

QString LiqErrorText(liq_error error) {
  switch (error) {
    case LIQ_OUT_OF_MEMORY:
      return QStringLiteral("not enough memory to reduce the colours");
    case LIQ_ABORTED:
      return QStringLiteral("the colour reduction was aborted");
    default:
      return QStringLiteral("the colour reduction failed (libimagequant error %1)")
          .arg(static_cast<int>(error));
  }
}

int NearestEntry(const QList<QRgb>& table, QRgb colour, int excluded) {
  int best = -1;
  long long bestDistance = 0;
  for (int i = 0; i < table.size(); ++i) {
    if (i == excluded || qAlpha(table[i]) != 255) continue;
    const long long dr = qRed(table[i]) - qRed(colour);
    const long long dg = qGreen(table[i]) - qGreen(colour);
    const long long db = qBlue(table[i]) - qBlue(colour);
    const long long distance = dr * dr + dg * dg + db * db;
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// Shows the button again however the grab ends, with the focus it had.
class ButtonHider {
 public:
  explicit ButtonHider(QWidget* button)
      : button_(button),
        was_shown_(button != nullptr && !button->isHidden()),
        had_focus_(button != nullptr && button->hasFocus()) {
    if (was_shown_) button_->hide();
  }
  ~ButtonHider() {
    if (!was_shown_) return;
    button_->show();
    if (had_focus_) button_->setFocus(Qt::OtherFocusReason);
  }
  ButtonHider(const ButtonHider&) = delete;
  ButtonHider& operator=(const ButtonHider&) = delete;

 private:
  QWidget* button_;
  bool was_shown_;
  bool had_focus_;
};

}  // namespace

QImage GrabClientArea(QMainWindow* window) {
  if (window == nullptr) return {};
  // The whole area, also where a screen too small for it has it scrolled out of the window.
  if (const auto* scroller = qobject_cast<QScrollArea*>(window->centralWidget());
      scroller != nullptr && scroller->widget() != nullptr &&
      scroller->widget()->size() != scroller->viewport()->size()) {
    return scroller->widget()->grab().toImage();
  }
  QRect area = window->rect();
  // A menu bar drawn by the desktop (a global menu) is hidden inside the window and takes no room.
  if (QWidget* menu = window->menuWidget(); menu != nullptr && menu->isVisibleTo(window)) {
    area.setTop(menu->geometry().bottom() + 1);
  }
  if (area.isEmpty()) return {};
  // Rendered from the widgets, not read from the screen: what was just hidden is not drawn even
  // though the screen has not been repainted yet.
  return window->grab(area).toImage();
}

QImage ToTransparentPalette(const QImage& image, QRgb transparent, QString* error) {
  const auto fail = [error](const QString& reason) {
    if (error != nullptr) *error = reason;
    return QImage();
  };
  if (image.isNull()) return fail(QStringLiteral("there is no picture"));
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  const int width = rgba.width();
  const int height = rgba.height();
  QImage indexed(width, height, QImage::Format_Indexed8);
  if (rgba.isNull() || indexed.isNull()) return fail(LiqErrorText(LIQ_OUT_OF_MEMORY));

  const std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  if (!attr) return fail(QStringLiteral("the colour reduction is not available on this computer"));
  // One entry stays free for an opaque twin of the transparent colour (see below).
  liq_error status = liq_set_max_colors(attr.get(), 255);
  if (status != LIQ_OK) return fail(LiqErrorText(status));

  std::vector<void*> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // libimagequant only reads the input rows.
    rows[static_cast<std::size_t>(y)] = const_cast<uchar*>(rgba.constScanLine(y));
  }
  const std::unique_ptr<liq_image, LiqImageDeleter> input(
      liq_image_create_rgba_rows(attr.get(), rows.data(), width, height, 0));
  if (!input) return fail(LiqErrorText(LIQ_OUT_OF_MEMORY));
  const liq_color fixed{static_cast<unsigned char>(qRed(transparent)),
                        static_cast<unsigned char>(qGreen(transparent)),
                        static_cast<unsigned char>(qBlue(transparent)), 255};
  status = liq_image_add_fixed_color(input.get(), fixed);
  if (status != LIQ_OK) return fail(LiqErrorText(status));

  liq_result* rawResult = nullptr;
  status = liq_image_quantize(input.get(), attr.get(), &rawResult);
  const std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
  if (status != LIQ_OK || !result) return fail(LiqErrorText(status));
  // Dithering would sprinkle noise over the flat backgrounds, and those pixels would then no longer
  // be exactly the transparent grey.
  status = liq_set_dithering_level(result.get(), 0.0f);
  if (status != LIQ_OK) return fail(LiqErrorText(status));

  std::vector<unsigned char*> outRows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) outRows[static_cast<std::size_t>(y)] = indexed.scanLine(y);
  status = liq_write_remapped_image_rows(result.get(), input.get(), outRows.data());
  if (status != LIQ_OK) return fail(LiqErrorText(status));

  // The palette is final only after remapping.
  const liq_palette* palette = liq_get_palette(result.get());
  if (palette == nullptr) return fail(LiqErrorText(LIQ_OUT_OF_MEMORY));
  QList<QRgb> table;
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    table.append(qRgba(c.r, c.g, c.b, c.a));
  }
  const QRgb opaque = qRgb(qRed(transparent), qGreen(transparent), qBlue(transparent));
  int transparentIndex = static_cast<int>(table.indexOf(opaque));
  if (transparentIndex < 0) {
    // A fixed colour is kept exactly; should that ever change, add it ourselves.
    transparentIndex = static_cast<int>(table.size());
    table.append(opaque);
  }

  // The quantiser maps near-greys (antialiased text edges, 239,239,239) onto the fixed grey too;
  // they must stay visible, so they move to an opaque entry of the same colour.
  int twinIndex = -1;
  for (int y = 0; y < height; ++y) {
    const uchar* source = rgba.constScanLine(y);
    uchar* target = indexed.scanLine(y);
    for (int x = 0; x < width; ++x, source += 4) {
      const bool exact =
          source[0] == fixed.r && source[1] == fixed.g && source[2] == fixed.b && source[3] == 255;
      if (exact) {
        target[x] = static_cast<uchar>(transparentIndex);
      } else if (target[x] == transparentIndex) {
        if (twinIndex < 0) {
          if (table.size() < 256) {
            twinIndex = static_cast<int>(table.size());
            table.append(opaque);
          } else {
            twinIndex = NearestEntry(table, opaque, transparentIndex);
          }
          if (twinIndex < 0) return fail(QStringLiteral("the palette has no opaque colour"));
        }
        target[x] = static_cast<uchar>(twinIndex);
      }
    }
  }
  table[transparentIndex] = qRgba(qRed(transparent), qGreen(transparent), qBlue(transparent), 0);
  indexed.setColorTable(table);
  indexed.setDotsPerMeterX(image.dotsPerMeterX());
  indexed.setDotsPerMeterY(image.dotsPerMeterY());
  return indexed;
}

QString ScreenshotFileName(const QString& imagePath, const QDate& date,
                           const std::function<bool(const QString&)>& exists) {
  if (!date.isValid()) return {};
  const QString stem = QStringLiteral("%1zantik_%2%3%4")
                           .arg(imagePath)
                           .arg(date.day(), 2, 10, QLatin1Char('0'))
                           .arg(date.month(), 2, 10, QLatin1Char('0'))
                           .arg(date.year(), 4, 10, QLatin1Char('0'));
  QString name = stem + QStringLiteral(".png");
  if (!exists(name)) return name;
  for (int n = 2; n <= kMaxScreenshotsPerDay; ++n) {
    name = QStringLiteral("%1_%2.png").arg(stem).arg(n);
    if (!exists(name)) return name;
  }
  return {};
}

bool ScreenshotPathTaken(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

bool WritePng(const QImage& image, const QString& path, QString* error) {
  const auto fail = [&](const QString& reason) {
    if (error != nullptr) {
      *error = QStringLiteral("The screenshot %1 could not be saved: %2")
                   .arg(QDir::toNativeSeparators(path), reason);
    }
    return false;
  };
  if (image.isNull()) return fail(QStringLiteral("there is no picture to write"));
  // The PNG goes to a temporary file beside the target, renamed into place only when complete.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  QImageWriter writer(&file, "png");
  if (!writer.write(image)) {
    file.cancelWriting();
    return fail(writer.errorString());
  }
  if (!file.commit()) return fail(file.errorString());
  return true;
}

std::optional<QString> TakeScreenshot(QMainWindow* window, QWidget* buttonToHide,
                                      const QString& imagePath, QString* error, const QDate& date) {
  const auto fail = [error](const QString& reason) -> std::optional<QString> {
    if (error != nullptr) *error = reason;
    return std::nullopt;
  };
  QImage grabbed;
  {
    const ButtonHider hider(buttonToHide);
    grabbed = GrabClientArea(window);
  }
  if (grabbed.isNull()) return fail(QStringLiteral("The window could not be captured."));

  QString reason;
  const QImage palette = ToTransparentPalette(grabbed, kScreenshotTransparent, &reason);
  if (palette.isNull()) {
    return fail(QStringLiteral("The screenshot could not be prepared: %1").arg(reason));
  }
  const QString path = ScreenshotFileName(imagePath, date, ScreenshotPathTaken);
  if (path.isEmpty()) {
    return fail(QStringLiteral("No free file name for a screenshot starting with %1zantik_")
                    .arg(QDir::toNativeSeparators(imagePath)));
  }
  if (!WritePng(palette, path, error)) return std::nullopt;
  return path;
}

QString ScreenshotSavedText(const QString& path) { return path + QStringLiteral(" saved"); }

void ShowScreenshotError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Error"), text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace zantik::ui
