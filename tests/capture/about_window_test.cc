/*
 * Checks the About window's single-instance lifetime, fixed layout, centring and quit behaviour,
 * with QtTest running the private slots in declaration order. Each test shows the window through
 * AboutWindow::ShowInstance, and cleanup closes it and waits until Instance() is null, so no
 * window carries over into the next test. Labels are found by object name. The version label is
 * compared with the newest changelog entry that NewestChangelogEntry parses from the file at
 * ZANTIK_CHANGELOG_PATH.
 */
#include "about_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include "temporary_home.h"

using zantik::ui::AboutWindow;

namespace {

// Counts top-level widgets that are AboutWindows, so a second window created by a repeated show
// would show up as 2.
int OpenAboutWindows() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<AboutWindow*>(w) != nullptr) ++count;
  }
  return count;
}

// Polls with QTRY_VERIFY, which processes events, because Instance() need not be null yet when
// close() returns; when no window is open it passes at once.
void CloseAndWaitForDeletion() {
  if (AboutWindow::Instance() != nullptr) AboutWindow::Instance()->close();
  QTRY_VERIFY(AboutWindow::Instance() == nullptr);
}

}  // namespace

class AboutWindowTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

  // "0.2.0", "13 December 2026" from packaging/changelog.
  static QStringList NewestChangelogEntry() {
    QFile changelog(QStringLiteral(ZANTIK_CHANGELOG_PATH));
    // qFatal ends the whole run, since without the changelog no version can be checked.
    if (!changelog.open(QIODevice::ReadOnly)) qFatal("no changelog");
    const QString text = QString::fromUtf8(changelog.readAll());
    // Without the multiline option, ^ anchors only at the start of the file, so this captures the
    // parenthesised version of the first and newest entry.
    const QRegularExpression head(QStringLiteral(R"(^zantik-decoder \(([^)]+)\))"));
    // match() returns the first trailer line, which belongs to that same first entry; the capture
    // runs from the weekday abbreviation to the end of the line.
    const QRegularExpression trailer(QStringLiteral(R"(\n -- .*  (\w{3}, .*)\n)"));
    const QString version = head.match(text).captured(1);
    // The RFC 2822 time is converted to UTC before its date is taken, so the time zone offset can
    // move the day.
    const QDateTime date =
        QDateTime::fromString(trailer.match(text).captured(1), Qt::RFC2822Date).toUTC();
    // The C locale keeps English month names on any machine, and "d" writes the day without a
    // leading zero.
    return {version, QLocale::c().toString(date.date(), QStringLiteral("d MMMM yyyy"))};
  }

 private slots:
  void cleanup() { CloseAndWaitForDeletion(); }

  void showsTitleVersionLineAndFixedSize() {
    AboutWindow* about = AboutWindow::ShowInstance();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QCOMPARE(about->objectName(), QStringLiteral("Info"));
    QCOMPARE(about->windowTitle(), QStringLiteral("Info"));
    // An exact pixel size; with the minimum equal to the maximum below, the window cannot be
    // resized.
    QCOMPARE(about->size(), QSize(547, 292));
    QCOMPARE(about->minimumSize(), about->maximumSize());

    auto* version = about->findChild<QLabel*>(QStringLiteral("Label2"));
    QVERIFY(version != nullptr);
    // The version and date of the changelog's newest entry, as the package and manual pages say.
    const QStringList newest = NewestChangelogEntry();
    // The four spaces between the version and the bracketed date must match exactly.
    QCOMPARE(version->text(), QStringLiteral("Version %1    (%2)").arg(newest[0], newest[1]));
    QCOMPARE(version->parentWidget()->objectName(), QStringLiteral("Frame1"));

    auto* title = about->findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(title != nullptr);
    QCOMPARE(title->text(), QStringLiteral("ZANTIK CW Telemetry Decoder"));

    auto* disclaimer = about->findChild<QLabel*>(QStringLiteral("Label11"));
    QVERIFY(disclaimer != nullptr);
    // Passes only if the text has no lower-case letters.
    QCOMPARE(disclaimer->text(), disclaimer->text().toUpper());
  }

  void isCentredNonModalAndWithoutMinimiseOrMaximise() {
    AboutWindow* about = AboutWindow::ShowInstance();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QVERIFY(!about->isModal());
    // No parent plus WA_QuitOnClose makes it a top-level window that keeps the application alive,
    // which the last test depends on.
    QVERIFY(about->parentWidget() == nullptr);
    QVERIFY(about->testAttribute(Qt::WA_QuitOnClose));
    const Qt::WindowFlags flags = about->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Measures from the frame's centre, decorations included, to the centre of the available
    // screen area. The Manhattan tolerance of 2 allows for rounding: an offset of (1,1) passes,
    // (2,1) fails.
    const QPoint offset =
        about->frameGeometry().center() - about->screen()->availableGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
  }

  // Escape closes it, as any information window closes.
  void escapeClosesIt() {
    AboutWindow* about = AboutWindow::ShowInstance();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // The window must be active for the key event to reach it; the escape press then closes it and
    // the instance clears.
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about, Qt::Key_Escape);
    QTRY_VERIFY(AboutWindow::Instance() == nullptr);
  }

  void secondShowGivesTheSameWindow() {
    AboutWindow* first = AboutWindow::ShowInstance();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    // A second call returns the existing pointer instead of creating a window.
    QCOMPARE(AboutWindow::ShowInstance(), first);
    QCOMPARE(OpenAboutWindows(), 1);

    CloseAndWaitForDeletion();
    QCOMPARE(OpenAboutWindows(), 0);
    // After deletion a new window is created, and it is visible as soon as the call returns.
    AboutWindow* again = AboutWindow::ShowInstance();
    QVERIFY(again->isVisible());
    QCOMPARE(OpenAboutWindows(), 1);
  }

  // The operator must be able to read every line: nothing may be cut off at its box's edge.
  void everyTextFitsItsBox() {
    AboutWindow* about = AboutWindow::ShowInstance();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    const QList<QLabel*> labels = about->findChildren<QLabel*>();
    // At least ten labels, so the loop cannot pass with nothing to check.
    QVERIFY(labels.size() >= 10);
    for (const QLabel* label : labels) {
      if (label->text().isEmpty()) continue;
      const QFontMetrics metrics(label->font());
      const QString what = label->objectName() + ": " + label->text();
      if (label->wordWrap()) {
        // For a wrapped label, the height its text needs at the current width must not exceed its
        // actual height.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(what));
      } else {
        // For an unwrapped label, the single line's advance must fit the width and the font height
        // must fit the height.
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(what));
        QVERIFY2(metrics.height() <= label->height(), qPrintable(what));
      }
      // The label must also lie wholly inside its parent, which would otherwise clip it.
      QVERIFY2(label->parentWidget()->rect().contains(label->geometry()), qPrintable(what));
    }
  }

  void pictureIsTheSatelliteUnstretched() {
    AboutWindow* about = AboutWindow::ShowInstance();
    auto* image = about->findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(image != nullptr);
    // Widget and pixmap are both 200x200 in device-independent pixels and contents are not scaled,
    // so the picture is drawn at its own size at any device pixel ratio.
    QCOMPARE(image->size(), QSize(200, 200));
    QVERIFY(!image->hasScaledContents());
    const QPixmap picture = image->pixmap();
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(200, 200));
  }

  // Closing the main window while the About window is open keeps the program running until the
  // About window is closed too. Runs the application's own event loop, so it comes last.
  void programEndsOnlyWhenBothWindowsAreClosed() {
    // A plain top-level widget takes the main window's place in the quit rule.
    QWidget mainWindow;
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    AboutWindow::ShowInstance();
    bool runningAfterMainWindowClosed = false;
    bool timedOut = false;
    // Closes the main window as soon as exec starts its loop.
    QTimer::singleShot(0, &mainWindow, &QWidget::close);
    // Still running after 100 ms means the About window held the application open; closing it then
    // should end exec normally.
    QTimer::singleShot(100, qApp, [&] {
      runningAfterMainWindowClosed = true;
      AboutWindow::Instance()->close();
    });
    // If closing both windows never quits, this ends the loop with 1 after 10 s, and the checks
    // below fail.
    QTimer::singleShot(10000, qApp, [&] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(runningAfterMainWindowClosed);
    QVERIFY(!timedOut);
  }
};

QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
