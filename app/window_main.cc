// zantik-decoder: the window program.

#include <QApplication>
#include <QFile>

#include "main_window.h"
#include "zantik/settings.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZANTIK CW Telemetry Decoder"));
  QApplication::setApplicationVersion(QStringLiteral(ZANTIK_VERSION));
  QApplication::setOrganizationName(QStringLiteral("ZANTIK"));

  // The captions are on the rows by now; conf.ini beside the program comes next.
  zantik::ui::MainWindow window;
  const std::string programFolder =
      QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  window.applySettings(zantik::ReadSettingsFile(zantik::SettingsPathFor(programFolder)));
  window.show();
  return QApplication::exec();
}
