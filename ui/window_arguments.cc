/*
 * Turns the program's arguments into a WindowArguments using QCommandLineParser's built-in help
 * and version options, whose texts come from the parser and the application object. At most one
 * FILE is accepted; OpenFileArgument then hands it to MainWindow::loadFile.
 */
#include "window_arguments.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "main_window.h"

namespace zantik::ui {

WindowArguments ParseWindowArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  // The description shown in the help text is the application's name, read from QCoreApplication.
  parser.setApplicationDescription(QCoreApplication::applicationName());
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("Beacon log to open, as File > Open does."),
                               QStringLiteral("[FILE]"));

  WindowArguments result;
  auto wrongUsage = [&](const QString& problem) {
    result.action = WindowArguments::Action::kWrongUsage;
    result.message = QStringLiteral("zantik-decoder: %1\n%2").arg(problem, parser.helpText());
    return result;
  };
  // parse() rather than process(): process() prints and ends the program itself.
  if (!parser.parse(arguments)) return wrongUsage(parser.errorText());
  // addHelpOption also adds --help-all, which is looked up by name and answered with the same
  // text.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    result.action = WindowArguments::Action::kPrintHelp;
    result.message = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    result.action = WindowArguments::Action::kPrintVersion;
    result.message =
        QStringLiteral("zantik-decoder %1\n").arg(QCoreApplication::applicationVersion());
    return result;
  }
  const QStringList files = parser.positionalArguments();
  // Two files or more are wrong usage: "a b" gives "one FILE at most, 2 given" followed by the
  // help.
  if (files.size() > 1) {
    return wrongUsage(QStringLiteral("one FILE at most, %1 given").arg(files.size()));
  }
  if (!files.isEmpty()) result.file = files.front();
  return result;
}

QString OpenFileArgument(MainWindow* window, const WindowArguments& arguments) {
  // An empty file means none was given, so the window opens empty and no error is returned.
  if (arguments.file.isEmpty()) return QString();
  QString error;
  if (!window->loadFile(arguments.file, &error)) return error;
  return QString();
}

}  // namespace zantik::ui
