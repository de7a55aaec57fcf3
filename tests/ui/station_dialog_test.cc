// File > Station...: the fields show the settings and give them back; what cannot be used is
// said as it is typed, and OK waits for it; sharing asks for a complete station.

#include "station_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using zantik::StationSettings;
using zantik::ui::StationDialog;

namespace {

// A set of settings that passes every check, sharing included: callsign, locator for the position,
// NORAD id and share on. Each test starts from it and spoils one field, so only that field's
// problem should show.
StationSettings Complete() {
  StationSettings settings;
  settings.callsign = "DL1ABC";
  settings.locator = "JO62qm";
  settings.norad_id = 99999;
  settings.share = true;
  return settings;
}

}  // namespace

class StationDialogTest : public QObject {
  Q_OBJECT

  static QLineEdit* Field(StationDialog& dialog, const char* name) {
    // Fields are found by object name; qFatal stops the whole run, so a renamed field fails loudly
    // instead of crashing later on a null pointer.
    auto* field = dialog.findChild<QLineEdit*>(QLatin1String(name));
    if (field == nullptr) qFatal("no field %s", name);
    return field;
  }
  static QPushButton* Ok(StationDialog& dialog) {
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  }
  static QString Said(StationDialog& dialog) {
    // The dialog lists every current problem in the label named StationProblems; the tests match
    // parts of its text.
    return dialog.findChild<QLabel*>(QStringLiteral("StationProblems"))->text();
  }

 private slots:
  // What the fields show is what they give back, typed or not.
  void fieldsGiveTheSettingsBack() {
    StationSettings settings = Complete();
    // Latitude and longitude are set beside the locator, so the two fields below must show them in
    // their shortest form: 52.52, not 52.520000.
    settings.latitude = 52.52;
    settings.longitude = -0.5;
    settings.sids_url = "https://telemetry.example.org/sids/";
    StationDialog dialog(settings, {}, QStringLiteral("/home/op/.config/zantik/station.ini"));
    QCOMPARE(Field(dialog, "StationLatitude")->text(), QStringLiteral("52.52"));
    QCOMPARE(Field(dialog, "StationLongitude")->text(), QStringLiteral("-0.5"));
    QVERIFY(Ok(dialog)->isEnabled());
    // settings() is engaged only while nothing is wrong, and then equals what the dialog was
    // opened with.
    QCOMPARE(dialog.settings(), std::optional<StationSettings>(settings));

    QLineEdit* callsign = Field(dialog, "StationCallsign");
    // Selecting first makes the typed callsign replace the old one rather than append to it.
    callsign->selectAll();
    QTest::keyClicks(callsign, QStringLiteral("G4XYZ/P"));
    settings.callsign = "G4XYZ/P";
    QCOMPARE(dialog.settings(), std::optional<StationSettings>(settings));
  }

  // Each row gives a field's object name, the text typed into it and a part of the problem
  // message, matched with contains().
  void whatCannotBeUsedIsSaid_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("said");
    QTest::newRow("callsign") << "StationCallsign"
                              << "DL 1ABC"
                              << R"(CALLSIGN "DL 1ABC" is not a callsign)";
    QTest::newRow("locator") << "StationLocator"
                             << "JO6"
                             << R"(LOCATOR "JO6" is not a Maidenhead)";
    QTest::newRow("latitude") << "StationLatitude"
                              << "95"
                              << R"(LATITUDE "95" is not a latitude)";
    // Complete() sets no coordinates, so typing only a latitude leaves its longitude missing.
    QTest::newRow("latitude alone") << "StationLatitude"
                                    << "52.5"
                                    << "LATITUDE is set without LONGITUDE";
    QTest::newRow("satellite") << "StationNoradId"
                               << "ZANTIK"
                               << R"(NORAD_ID "ZANTIK" is not a satellite catalogue number)";
    QTest::newRow("address") << "StationSidsUrl"
                             << "ftp://db.example.org/"
                             << "is not an http:// or https:// address";
    // Share stays on from Complete(), so emptying the callsign is a sharing problem, not a format
    // one.
    QTest::newRow("sharing without a callsign")
        << "StationCallsign"
        << ""
        << "To share frames: no CALLSIGN in the station settings";
    // With no latitude or longitude set, clearing the locator leaves no position at all.
    QTest::newRow("sharing without a position") << "StationLocator"
                                                << ""
                                                << "To share frames: no station position";
  }
  void whatCannotBeUsedIsSaid() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, said);
    StationDialog dialog(Complete(), {}, QStringLiteral("station.ini"));
    // Shown so that isVisible() can tell whether Return closed the dialog.
    dialog.show();
    QLineEdit* edit = Field(dialog, field.toLatin1().constData());
    // Cleared first so the typed text replaces the value from Complete().
    edit->clear();
    QTest::keyClicks(edit, typed);
    QVERIFY2(Said(dialog).contains(said), qPrintable(Said(dialog)));
    QVERIFY(!Ok(dialog)->isEnabled());
    // While any problem stands, settings() gives nothing back.
    QVERIFY(!dialog.settings());
    // Enter does not take it either.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
  }

  // Sharing off asks for nothing; the file's own problems are said until a field is changed.
  void sharingOffAndTheFilesProblems() {
    // Default settings have share off; the second argument carries a problem read from the file,
    // numbered by its line.
    StationDialog dialog(StationSettings{}, {QStringLiteral("3: LOCATOR \"XX\" is not a locator")},
                         QStringLiteral("station.ini"));
    auto* share = dialog.findChild<QCheckBox*>(QStringLiteral("StationShare"));
    QVERIFY(!share->isChecked());
    QVERIFY(Ok(dialog)->isEnabled());
    // Problems from the file get the prefix "In the file: ".
    QVERIFY2(Said(dialog).startsWith(QStringLiteral("In the file: 3: LOCATOR")),
             qPrintable(Said(dialog)));
    // Any edit drops the file's problems, and a valid callsign with share off leaves nothing else
    // to report.
    QTest::keyClicks(Field(dialog, "StationCallsign"), QStringLiteral("DL1ABC"));
    QVERIFY(Said(dialog).isEmpty());
    // Switching share on makes the station fields required, so the missing NORAD id blocks OK.
    share->setChecked(true);
    QVERIFY(!Ok(dialog)->isEnabled());
    QVERIFY2(Said(dialog).contains(QStringLiteral("no NORAD_ID")), qPrintable(Said(dialog)));
  }
};

QTEST_MAIN(StationDialogTest)
#include "station_dialog_test.moc"
