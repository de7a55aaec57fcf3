// zantik-decoder: the window program.

#include <QApplication>

#include "main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZANTIK CW Telemetry Decoder"));
  QApplication::setApplicationVersion(QStringLiteral(ZANTIK_VERSION));
  QApplication::setOrganizationName(QStringLiteral("ZANTIK"));

  zantik::ui::MainWindow window;
  window.show();
  return QApplication::exec();
}
