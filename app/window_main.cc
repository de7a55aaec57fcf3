// zantik-decoder: the window program.

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "main_window.h"
#include "window_arguments.h"
#include "zantik/settings.h"

int main(int argc, char* argv[]) {
  QApplication::setApplicationName(QStringLiteral("ZANTIK CW Telemetry Decoder"));
  QApplication::setApplicationVersion(QStringLiteral(ZANTIK_VERSION));
  QApplication::setOrganizationName(QStringLiteral("ZANTIK"));

  // --help and --version work on any terminal, with no display to open.
  using Action = zantik::ui::WindowArguments::Action;
  QStringList commandLine;
  for (int i = 0; i < argc; ++i) commandLine << QString::fromLocal8Bit(argv[i]);
  zantik::ui::WindowArguments arguments = zantik::ui::ParseWindowArguments(commandLine);
  if (arguments.action == Action::kPrintHelp || arguments.action == Action::kPrintVersion) {
    std::fputs(arguments.message.toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }

  QApplication app(argc, argv);
  // Qt's own options (-platform, -style, ...) are out of the arguments now.
  arguments = zantik::ui::ParseWindowArguments(QApplication::arguments());
  switch (arguments.action) {
    case Action::kPrintHelp:
    case Action::kPrintVersion:
      std::fputs(arguments.message.toLocal8Bit().constData(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case Action::kWrongUsage:
      std::fputs(arguments.message.toLocal8Bit().constData(), stderr);
      return 2;
    case Action::kShowWindow:
      break;
  }

  // The captions are on the rows by now; conf.ini beside the program comes next.
  zantik::ui::MainWindow window;
  const std::string programFolder =
      QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  window.applySettings(zantik::ReadSettingsFile(zantik::SettingsPathFor(programFolder)));
  // The log is read before the window shows, so that it comes up with the records (a recording
  // starts decoding, its progress over the window once that is up); a file that cannot be read
  // is told over the window once it is on screen.
  const QString openError = zantik::ui::OpenFileArgument(&window, arguments);
  window.show();
  if (!openError.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, openError] { window.showOpenError(openError); });
  }
  return QApplication::exec();
}
