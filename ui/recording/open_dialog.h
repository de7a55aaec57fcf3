#pragma once
// File > Open's dialog: one file or several, and under "Options" the UTC time at which a
// recording began, for recordings that do not say it themselves.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace zantik::ui {

struct FilesToOpen {
  QStringList paths;
  std::optional<double> start;  // UTC seconds since 1970
  QString startText;            // as the operator typed it, to offer again next time
};

// Shows the dialog in `folder`; nothing when the operator cancels. A start time that cannot be
// read is said in a message box and the dialog comes back with what was typed.
std::optional<FilesToOpen> AskFilesToOpen(QWidget* parent, const QString& folder,
                                          const QString& startText);

// Reads the field: empty text is no start; otherwise ISO 8601 as --start-time takes it.
// *valid is false for text that is not such a time.
std::optional<double> ReadStartField(const QString& text, bool* valid);

}  // namespace zantik::ui
