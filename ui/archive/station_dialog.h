#pragma once
// File > Station...: the station settings (station.ini) in a dialog. Who hears the beacon
// (callsign), where the station stands (a Maidenhead locator, or latitude and longitude), the
// satellite's catalogue number, where frames are shared and whether they are. What cannot be
// used is said under the fields as it is typed, by the same rules the file is read by, and OK
// waits until everything can be used. The dialog only edits; whoever opened it saves.

#include <QDialog>
#include <QStringList>
#include <optional>

#include "zantik/station.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace zantik::ui {

class StationDialog : public QDialog {
  Q_OBJECT

 public:
  // `settings` fill the fields; `fileProblems` are the lines of the file that could not be used,
  // said until the field is changed; `path` names the file.
  StationDialog(const StationSettings& settings, const QStringList& fileProblems,
                const QString& path, QWidget* parent = nullptr);

  // The settings the fields give, when every field can be used.
  std::optional<StationSettings> settings() const;
  // What cannot be used, one line each ("CALLSIGN "DL 1ABC" is not a callsign ...").
  QStringList problems() const;

 private:
  StationFile Parsed() const;
  void Check();

  QLineEdit* callsign_ = nullptr;
  QLineEdit* locator_ = nullptr;
  QLineEdit* latitude_ = nullptr;
  QLineEdit* longitude_ = nullptr;
  QLineEdit* norad_id_ = nullptr;
  QLineEdit* sids_url_ = nullptr;
  QCheckBox* share_ = nullptr;
  QLabel* problems_label_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QStringList file_problems_;
  bool edited_ = false;
};

}  // namespace zantik::ui
