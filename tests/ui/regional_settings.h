#pragma once
// The regional settings the window tests try numbers under, each with the decimal separator it
// must show: only that comes from the settings, digits and the minus sign never do.

#include <QString>
#include <QTest>

namespace zantik::ui::testing {

// Adds the columns "locale" and "separator" and one row per setting.
inline void AddRegionalSettingsRows() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("separator");
  QTest::newRow("de_DE") << "de_DE" << QStringLiteral(",");
  QTest::newRow("sv_SE") << "sv_SE" << QStringLiteral(",");
  QTest::newRow("ar_EG") << "ar_EG" << QStringLiteral("\u066B");
  QTest::newRow("en_US") << "en_US" << QStringLiteral(".");
  QTest::newRow("fr_FR") << "fr_FR" << QStringLiteral(",");
}

}  // namespace zantik::ui::testing
