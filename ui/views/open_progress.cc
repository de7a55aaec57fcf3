/*
 * Builds the progress dialog for a file being opened and returns it unshown to the caller, who
 * sets its bar, watches Cancel and closes it.
 */
#include "open_progress.h"

#include <QProgressBar>
#include <QProgressDialog>

namespace zantik::ui {

QProgressDialog* MakeOpenProgress(QWidget* window, const QString& name, const QString& label,
                                  QProgressBar* bar) {
  auto* progress = new QProgressDialog(window);
  progress->setObjectName(name);
  progress->setWindowTitle(QStringLiteral("Open"));
  progress->setLabelText(label);
  progress->setCancelButtonText(QStringLiteral("Cancel"));
  // Window-modal: the text about to be replaced is not edited meanwhile.
  progress->setWindowModality(Qt::WindowModal);
  // With auto close and auto reset off, the bar reaching its maximum neither hides nor rewinds the
  // dialog; only its owner ends it.
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  // A minimum duration of zero lets the dialog appear as soon as it is shown, rather than after a
  // delay.
  progress->setMinimumDuration(0);
  progress->setMinimumWidth(360);
  progress->setBar(bar);
  return progress;
}

}  // namespace zantik::ui
