#pragma once
// The About window ("Info"): title, version line, author and contact lines, the satellite's
// picture and the disclaimer. It has no behaviour of its own.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace zantik::ui {

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  // There is one About window at a time. It is a top-level window without a parent, so it lives
  // on after the main window closes and the program ends only when it closes as well; closing it
  // deletes it. Ending the program (QApplication::quit or closeAllWindows) ends it too. `near`
  // picks the screen to centre on (default: the primary screen).
  //
  // Shows the window: when it is not open yet it is created and centred on the screen; when it is
  // open it is raised and activated where it stands. Returns it.
  static AboutWindow* ShowInstance(QWidget* near = nullptr);
  // The open About window, or null.
  static AboutWindow* Instance();

  // "Version 0.2    (15 February 2015)"
  static QString VersionLine();
  // The disclaimer paragraph, in capital letters.
  static QString Disclaimer();

 private:
  AboutWindow();

  static QPointer<AboutWindow> instance_;
};

}  // namespace zantik::ui
