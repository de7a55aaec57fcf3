/*
 * Asks which files to open and, optionally, when a recording began, and keeps asking until the
 * typed start time can be read. AskFilesToOpen builds a fresh Qt file dialog on each round and
 * adds a start field in a new row of its grid layout. If the time is rejected, a warning is shown
 * and the loop brings the dialog back with the typed text still in the field. ReadStartField turns
 * that text into UTC seconds through cw::ParseStartTime and treats blank text as no start rather
 * than as an error.
 */
#include "open_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "zantik/cw/recording_start.h"

namespace zantik::ui {

std::optional<double> ReadStartField(const QString& text, bool* valid) {
  *valid = true;
  // Text that is blank or only whitespace still counts as valid: *valid stays true and no start is
  // returned.
  if (text.trimmed().isEmpty()) return std::nullopt;
  // The UTF-8 copy outlives the call, so the string_view over it stays good while ParseStartTime
  // reads it.
  const QByteArray utf8 = text.toUtf8();
  const std::optional<double> start =
      cw::ParseStartTime(std::string_view(utf8.constData(), std::size_t(utf8.size())));
  *valid = start.has_value();
  return start;
}

std::optional<FilesToOpen> AskFilesToOpen(QWidget* parent, const QString& folder,
                                          const QString& startText) {
  QString typed = startText;
  // Each round builds a new dialog, so after a rejected time only `typed` carries over from the
  // last round.
  for (;;) {
    // Qt's own dialog, so that the start time can stand under the file list.
    QFileDialog dialog(parent, QStringLiteral("Open beacon text or recordings"), folder,
                       QStringLiteral("Beacon text and recordings (*.txt *.log *.wav *.flac *.ogg "
                                      "*.mp3);;Text files (*.txt *.log);;All files (*)"));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    // Without Qt's own dialog, layout() would not give a grid, and the start field would not be
    // shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    auto* caption = new QLabel(QStringLiteral("Recording start (UTC):"), &dialog);
    auto* field = new QLineEdit(typed, &dialog);
    field->setObjectName(QStringLiteral("StartTimeField"));
    field->setPlaceholderText(QStringLiteral("as the file says; or e.g. 2026-12-13T10:20:31Z"));
    field->setToolTip(
        QStringLiteral("When a recording began, for recordings whose header or name does not say "
                       "it. Without it their frames are timed in seconds from their start."));
    caption->setBuddy(field);
    // The field goes in a new bottom row and spans every column after the caption. If the layout
    // is not a grid, both widgets are left out.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      const int row = grid->rowCount();
      grid->addWidget(caption, row, 0);
      grid->addWidget(field, row, 1, 1, grid->columnCount() - 1);
    }
    // Cancel, or an accept with no file selected, ends the loop with nothing, and this round's
    // typed text is dropped.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    // The text is read while the dialog still exists, so the next round can offer it again.
    typed = field->text();
    bool valid = true;
    const std::optional<double> start = ReadStartField(typed, &valid);
    if (!valid) {
      QMessageBox::warning(parent, QStringLiteral("Open"),
                           QStringLiteral("\"%1\" is not a time such as 2026-12-13T10:20:31Z "
                                          "(UTC; an offset such as +02:00 may follow).")
                               .arg(typed));
      // A fresh dialog opens in the same folder with the rejected text in place, ready to correct.
      continue;
    }
    // The typed text is returned as it stands, even when blank, so the caller can offer it next
    // time.
    return FilesToOpen{dialog.selectedFiles(), start, typed};
  }
}

}  // namespace zantik::ui
