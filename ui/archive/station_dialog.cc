/*
 * Fills the dialog's fields from the settings given and checks them after every keystroke or
 * toggle. The check writes the fields out as the text of a station file and parses it with
 * ParseStationSettings, so the dialog takes just what the file would take. problems() turns that
 * parse's complaints into one list, and adds what sharing still lacks when sharing is on.
 * settings() gives the parsed settings only while that list is empty. Check() shows the list, puts
 * the file's own problems before it until the first edit, and enables OK only while the list is
 * empty.
 */
#include "station_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <charconv>
#include <string>

#include "theme_colours.h"
#include "ui_style.h"
#include "zantik/archive/share.h"

namespace zantik::ui {
namespace {

// Degrees as the file keeps them: the shortest text that reads back the same, with '.'.
QString DegreesText(std::optional<double> degrees) {
  // An absent value leaves the field empty.
  if (!degrees) return QString();
  char buf[32];
  // With no format or precision given, std::to_chars writes the shortest text that reads back the
  // same double, always with '.' and whatever the locale: 52.52 gives "52.52". Thirty-two
  // characters is more than that text needs.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *degrees);
  return QString::fromLatin1(buf, end - buf);
}

// Each field gets an object name, so it can be found by name, a hint shown while it is empty, and
// a clear button.
QLineEdit* Field(QWidget* parent, const char* name, const QString& text, const QString& hint) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QLatin1String(name));
  edit->setPlaceholderText(hint);
  edit->setClearButtonEnabled(true);
  return edit;
}

}  // namespace

StationDialog::StationDialog(const StationSettings& settings, const QStringList& fileProblems,
                             const QString& path, QWidget* parent)
    : QDialog(parent), file_problems_(fileProblems) {
  setObjectName(QStringLiteral("StationDialog"));
  setWindowTitle(QStringLiteral("Station"));

  auto* intro = new QLabel(
      QStringLiteral("Who hears the beacon and where: stored with every frame, and sent with the "
                     "frames shared with the satellite's team. Kept in %1.")
          .arg(QDir::toNativeSeparators(path)),
      this);
  intro->setWordWrap(true);

  callsign_ = Field(this, "StationCallsign", QString::fromStdString(settings.callsign),
                    QStringLiteral("the station's callsign, such as DL1ABC"));
  locator_ = Field(this, "StationLocator", QString::fromStdString(settings.locator),
                   QStringLiteral("Maidenhead, such as JO62qm"));
  latitude_ = Field(this, "StationLatitude", DegreesText(settings.latitude),
                    QStringLiteral("decimal degrees, north positive: 52.52"));
  longitude_ = Field(this, "StationLongitude", DegreesText(settings.longitude),
                     QStringLiteral("decimal degrees, east positive: 13.4"));
  norad_id_ = Field(this, "StationNoradId",
                    settings.norad_id ? QString::number(*settings.norad_id) : QString(),
                    QStringLiteral("the satellite's catalogue number"));
  // The hint is the default SiDS URL, so an empty field shows which address that is.
  sids_url_ = Field(this, "StationSidsUrl", QString::fromStdString(settings.sids_url),
                    QString::fromUtf8(kDefaultSidsUrl.data(), qsizetype(kDefaultSidsUrl.size())));
  share_ = new QCheckBox(QStringLiteral("&Share the frames heard without doubt with the "
                                        "satellite's team (SiDS)"),
                         this);
  share_->setObjectName(QStringLiteral("StationShare"));
  share_->setChecked(settings.share);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Callsign:"), callsign_);
  form->addRow(QStringLiteral("&Locator:"), locator_);
  form->addRow(QStringLiteral("L&atitude:"), latitude_);
  form->addRow(QStringLiteral("L&ongitude:"), longitude_);
  form->addRow(QStringLiteral("&NORAD ID:"), norad_id_);
  form->addRow(QStringLiteral("SiDS &URL:"), sids_url_);
  auto* position = new QLabel(
      QStringLiteral("The position is the locator's square, or latitude and longitude when both "
                     "are given."),
      this);
  position->setWordWrap(true);
  QPalette hint = position->palette();
  // The note uses the theme's hint colour, and the problems below use its warning colour.
  hint.setColor(QPalette::WindowText, ThemeColours::For(palette()).hintText);
  position->setPalette(hint);

  problems_label_ = new QLabel(this);
  problems_label_->setObjectName(QStringLiteral("StationProblems"));
  problems_label_->setWordWrap(true);
  QPalette red = problems_label_->palette();
  red.setColor(QPalette::WindowText, ThemeColours::For(palette()).warningText);
  problems_label_->setPalette(red);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK checks the fields again before accepting, so the dialog closes only when settings() gives a
  // value.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
    if (this->settings()) accept();
  });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(position);
  layout->addWidget(share_);
  layout->addWidget(problems_label_);
  layout->addStretch(1);
  layout->addWidget(buttons_);
  setMinimumWidth(520);

  // Once any field is edited, the file's problems leave the label for good, and the fields are
  // checked again.
  for (QLineEdit* edit : {callsign_, locator_, latitude_, longitude_, norad_id_, sids_url_}) {
    connect(edit, &QLineEdit::textChanged, this, [this] {
      edited_ = true;
      Check();
    });
  }
  connect(share_, &QCheckBox::toggled, this, [this] {
    edited_ = true;
    Check();
  });
  // This first check runs before any edit, so the file's problems show at once and OK starts
  // enabled or not as the fields stand.
  Check();
}

StationFile StationDialog::Parsed() const {
  // The fields are read by the file's own rules, so that what the dialog takes the file takes.
  QString text;
  // Each field becomes a "KEY = value" line with its value trimmed: " DL1ABC " gives "CALLSIGN =
  // DL1ABC". The fields' fixed order numbers them 1 to 7 as the lines of a file.
  const auto line = [&text](const char* key, const QString& value) {
    text += QLatin1String(key) + QStringLiteral(" = ") + value.trimmed() + QLatin1Char('\n');
  };
  line("CALLSIGN", callsign_->text());
  line("LOCATOR", locator_->text());
  line("LATITUDE", latitude_->text());
  line("LONGITUDE", longitude_->text());
  line("NORAD_ID", norad_id_->text());
  line("SIDS_URL", sids_url_->text());
  line("SHARE", share_->isChecked() ? QStringLiteral("YES") : QStringLiteral("NO"));
  return ParseStationSettings(text.toStdString());
}

std::optional<StationSettings> StationDialog::settings() const {
  // The fields are parsed twice here, once inside problems() and once for the settings.
  if (!problems().isEmpty()) return std::nullopt;
  return Parsed().settings;
}

QStringList StationDialog::problems() const {
  const StationFile file = Parsed();
  QStringList said;
  // "3: LOCATOR ..." numbers the lines of a file; here each field is a line of its own.
  static const QRegularExpression kLineNumber(QStringLiteral("^\\d+: "));
  for (const std::string& problem : file.problems) {
    said << QString::fromStdString(problem).remove(kLineNumber);
  }
  // Sharing is judged only once every field parses. An empty string from SharingProblem means
  // nothing is missing.
  if (said.isEmpty() && file.settings.share) {
    const std::string missing = archive::SharingProblem(file.settings);
    if (!missing.empty()) {
      said << QStringLiteral("To share frames: %1").arg(QString::fromStdString(missing));
    }
  }
  return said;
}

void StationDialog::Check() {
  QStringList said = problems();
  // The file's problems go before those of the fields.
  if (!edited_) {
    for (const QString& problem : file_problems_)
      said.prepend(QStringLiteral("In the file: ") + problem);
  }
  problems_label_->setText(said.join(QLatin1Char('\n')));
  problems_label_->setVisible(!said.isEmpty());
  // Only the fields' own problems hold OK back. Problems from the file, shown until the first
  // edit, do not.
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(problems().isEmpty());
}

}  // namespace zantik::ui
