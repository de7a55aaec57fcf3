#include "window_arguments.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "main_window.h"

namespace zantik::ui {

WindowArguments ParseWindowArguments(const QStringList& arguments) {
  // The parser only reads; the help is written here, as QCommandLineParser would otherwise ask
  // the application object for the program's path, and --help has to work before there is one.
  static const QString kUsage = QStringLiteral(
      "Usage: zantik-decoder [OPTION]... [FILE]...\n"
      "Shows the telemetry of the ZANTIK satellite's CW beacon; each FILE is a beacon log or a\n"
      "recording of the beacon (WAV, FLAC, Ogg Vorbis, MP3) to open at start, as File > Open\n"
      "does: several are read in name order into one text.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "  -v, --version  show the version and exit\n");
  QCommandLineParser parser;
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
  parser.addOptions({help, version});
  parser.addPositionalArgument(QStringLiteral("FILE"), QString(), QStringLiteral("[FILE]..."));

  WindowArguments result;
  auto wrongUsage = [&](const QString& problem) {
    result.action = WindowArguments::Action::kWrongUsage;
    result.message = QStringLiteral("zantik-decoder: %1\n%2").arg(problem, kUsage);
    return result;
  };
  // parse() rather than process(): process() prints and ends the program itself.
  if (!parser.parse(arguments)) return wrongUsage(parser.errorText());
  if (parser.isSet(help)) {
    result.action = WindowArguments::Action::kPrintHelp;
    result.message = kUsage;
    return result;
  }
  if (parser.isSet(version)) {
    result.action = WindowArguments::Action::kPrintVersion;
    result.message =
        QStringLiteral("zantik-decoder %1\n").arg(QCoreApplication::applicationVersion());
    return result;
  }
  result.files = parser.positionalArguments();
  return result;
}

QString OpenFileArgument(MainWindow* window, const WindowArguments& arguments) {
  if (arguments.files.isEmpty()) return QString();
  QString error;
  if (!window->loadFiles(arguments.files, &error)) return error;
  return QString();
}

}  // namespace zantik::ui
