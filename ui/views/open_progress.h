#pragma once
// The progress dialog of a file being opened in the background (a recording decoded, a large log
// read): window-modal, with Cancel, and a bar its owner sets.

#include <QString>

class QProgressBar;
class QProgressDialog;
class QWidget;

namespace zantik::ui {

// A dialog over `window` named `name` saying `label`, shown at once, with `bar` (taken over) as
// its bar. The dialog's own setValue() spins the event loop when modal, and the worker's other
// signals would then be handled inside this one's: the owner sets the bar directly instead.
QProgressDialog* MakeOpenProgress(QWidget* window, const QString& name, const QString& label,
                                  QProgressBar* bar);

}  // namespace zantik::ui
