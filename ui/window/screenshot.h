#pragma once
// The screenshot button's work, in separate steps so that each can be checked without a dialog:
// grab the window's client area, reduce it to a palette with the input box's grey transparent,
// choose a file name of the day, write the PNG. TakeScreenshot() runs them in that order.

#include <QDate>
#include <QImage>
#include <QRgb>
#include <QString>
#include <functional>
#include <optional>

class QMainWindow;
class QWidget;

namespace zantik::ui {

// The input box's background: it becomes the transparent colour of every screenshot.
inline constexpr QRgb kScreenshotTransparent = qRgb(240, 240, 240);

// Everything of the window below its menu bar (central widget, status line and any bars), rendered
// right now from the widgets themselves, so hidden widgets are not in it and windows lying on top
// do not matter. Null for a null or empty window.
QImage GrabClientArea(QMainWindow* window);

// At most 256 colours (libimagequant, no dithering, so flat areas stay flat) as Format_Indexed8.
// Every pixel of exactly `transparent` maps to one colour-table entry that holds that colour with
// alpha 0; no other pixel maps to it. On failure: a null image and, if `error` is given, the
// reason.
QImage ToTransparentPalette(const QImage& image, QRgb transparent = kScreenshotTransparent,
                            QString* error = nullptr);

// `imagePath` + "zantik_" + DDMMYYYY + ".png"; when that name is taken, "_2", "_3", ... go before
// ".png". `imagePath` is a plain prefix: it names a folder only when it ends with a separator, and
// empty means the current working folder. Empty if no free name is found.
QString ScreenshotFileName(const QString& imagePath, const QDate& date,
                           const std::function<bool(const QString&)>& exists);

// True for anything at that path, a dangling symbolic link included, so nothing gets replaced.
bool ScreenshotPathTaken(const QString& path);

// Writes the PNG through a temporary file that replaces nothing until it is complete: a failure
// leaves no file behind and returns false with a reason that names the file.
bool WritePng(const QImage& image, const QString& path, QString* error);

// The whole button click: hides `buttonToHide` (may be null), grabs, shows it again (and gives it
// back the focus it had), converts, names the file after `date` and writes it. Returns the path
// written, or nullopt with the reason (naming the file where there is one) in `error`.
std::optional<QString> TakeScreenshot(QMainWindow* window, QWidget* buttonToHide,
                                      const QString& imagePath, QString* error,
                                      const QDate& date = QDate::currentDate());

// What the status line shows after a screenshot: the path followed by " saved".
QString ScreenshotSavedText(const QString& path);

// The message box for a failed screenshot: title "Error", information icon, OK; blocks until
// closed.
void ShowScreenshotError(QWidget* parent, const QString& text);

}  // namespace zantik::ui
