#pragma once
// zantik-decoder's command line: FILEs to open at start, --help and --version. Parsing
// and opening are apart from printing and from the message box, so that both can be checked
// without a terminal or a dialog.

#include <QString>
#include <QStringList>

namespace zantik::ui {

class MainWindow;

struct WindowArguments {
  enum class Action {
    kShowWindow,    // the usual start, with `file` opened when one was given
    kPrintHelp,     // `message` to standard output, then end
    kPrintVersion,  // `message` to standard output, then end
    kWrongUsage,    // `message` to standard error, then end with status 2
  };
  Action action = Action::kShowWindow;
  QStringList files;
  QString message;
};

// Reads the program's arguments (the first one is the program itself). Needs no application
// object: --help and --version are answered before the window system is asked for a display.
WindowArguments ParseWindowArguments(const QStringList& arguments);

// Opens the FILEs of the command line into the window, as File > Open does but without a message
// box (several in name order into one text). Returns why a file could not be read (naming it;
// the box then stays empty), or an empty string when they were read or none was given.
QString OpenFileArgument(MainWindow* window, const WindowArguments& arguments);

}  // namespace zantik::ui
