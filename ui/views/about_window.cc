/*
 * Builds the single About window and shows it centred on a screen. ShowInstance creates the window
 * on demand through the private constructor and keeps it in a QPointer, which turns null once the
 * window deletes itself on close, so the next call builds a new one. The constructor places every
 * label at a fixed rectangle given in twips and converted by TwipsRect, on a fixed-size white
 * window. AddLabel and AddAddress give each label its name, place and colour, and addresses also
 * get an underline.
 */
#include "about_window.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QShortcut>

#include "satellite_picture.h"
#include "ui_style.h"

namespace zantik::ui {
namespace {

// From the changelog's newest entry, like the manual pages and the package: one version, one date.
constexpr auto kVersion = ZANTIK_VERSION;
constexpr auto kReleaseDate = ZANTIK_RELEASE_DATE;

// Addresses are drawn in this blue and underlined to look like links, but they are plain labels
// with no click behaviour.
const QColor kLinkBlue(0x00, 0x00, 0xFF);
const QColor kDisclaimerGrey(0x80, 0x80, 0x80);

// Labels go at an absolute geometry, not into a layout, and are aligned top-left so the text
// starts at the place's corner whatever its height; the colour is set through the palette's
// WindowText role.
QLabel* AddLabel(QWidget* parent, const QString& objectName, const QString& text, QRect place,
                 const QColor& colour = Qt::black) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  label->setGeometry(place);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

QLabel* AddAddress(QWidget* parent, const QString& objectName, const QString& text, QRect place) {
  QLabel* label = AddLabel(parent, objectName, text, place, kLinkBlue);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  return label;
}

}  // namespace

QPointer<AboutWindow> AboutWindow::instance_;

AboutWindow* AboutWindow::ShowInstance(QWidget* near) {
  // A window that is already open keeps its position and is only brought to the front.
  if (instance_ != nullptr && instance_->isVisible()) {
    instance_->raise();
    instance_->activateWindow();
    return instance_;
  }
  if (instance_ == nullptr) instance_ = new AboutWindow();
  const QScreen* screen = near != nullptr ? near->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    // This first centring uses the inner geometry, because the frame size may be unknown until the
    // window is shown; the pass after show corrects for the frame.
    QRect place = instance_->geometry();
    place.moveCenter(screen->availableGeometry().center());
    instance_->move(place.topLeft());
  }
  instance_->show();
  // Where the platform already knows the frame, centre the whole window rather than its inside.
  if (screen != nullptr && instance_->frameGeometry().size() != instance_->size()) {
    QRect frame = instance_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    instance_->move(frame.topLeft());
  }
  instance_->raise();
  instance_->activateWindow();
  return instance_;
}

// Null after the window has been closed, since closing deletes it and the QPointer clears itself.
AboutWindow* AboutWindow::Instance() { return instance_; }

QString AboutWindow::VersionLine() {
  return QStringLiteral("Version %1    (%2)")
      .arg(QLatin1String(kVersion), QLatin1String(kReleaseDate));
}

QString AboutWindow::Disclaimer() {
  return QStringLiteral(
      "THIS SOFTWARE IS PROVIDED BY THE AUTHOR \"AS IS\", WITHOUT WARRANTY OF ANY KIND. THE AUTHOR "
      "DISCLAIMS ALL WARRANTIES, EXPRESS OR IMPLIED, INCLUDING THE IMPLIED WARRANTIES OF "
      "MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE. IN NO EVENT SHALL THE AUTHOR BE "
      "LIABLE "
      "FOR ANY DAMAGES OF ANY KIND ARISING OUT OF OR IN CONNECTION WITH THE USE OF THIS SOFTWARE.");
}

// No parent: a top-level window of its own that keeps the program alive while it is open.
AboutWindow::AboutWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Info"));
  setWindowTitle(QStringLiteral("Info"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Closed with Escape too, as an information window is.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // With the window context, Escape works wherever the focus is in this window, not only on one
  // child.
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  setFont(SmallFont());
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  // Without this the white Window colour is not painted behind the labels.
  setAutoFillBackground(true);
  // The window keeps a fixed size because every child sits at a fixed twip position and none would
  // follow a resize.
  setFixedSize(TwipsToPixels(8205), TwipsToPixels(4380));

  QLabel* title =
      AddLabel(this, QStringLiteral("Label1"), QStringLiteral("ZANTIK CW Telemetry Decoder"),
               TwipsRect(120, 120, 4455, 375));
  QFont titleFont = font();
  titleFont.setPointSizeF(13.5);
  title->setFont(titleFont);

  AddLabel(this, QStringLiteral("AuthorLine"), QStringLiteral("(C) 2014 - 2015 ZANTIK ground team"),
           TwipsRect(120, 600, 3255, 255));
  AddLabel(this, QStringLiteral("RightsNotice"), QStringLiteral("All rights reserved."),
           TwipsRect(120, 840, 3255, 255));
  QLabel* callSign = AddLabel(this, QStringLiteral("CallSign"), QStringLiteral("QZ0ZZ"),
                              TwipsRect(120, 1080, 735, 255));
  QFont bold = font();
  bold.setBold(true);
  callSign->setFont(bold);

  auto* frame = new QGroupBox(this);
  frame->setObjectName(QStringLiteral("Frame1"));
  frame->setGeometry(TwipsRect(120, 1440, 3375, 615));
  // Its parent is the group box, so this rectangle is measured from the frame's corner, not the
  // window's.
  QLabel* version =
      AddLabel(frame, QStringLiteral("Label2"), VersionLine(), TwipsRect(120, 240, 3135, 255));
  version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  AddLabel(this, QStringLiteral("HomepageCaption"), QStringLiteral("Homepage:"),
           TwipsRect(120, 2280, 855, 255));
  AddAddress(this, QStringLiteral("HomepageAddress"), QStringLiteral("zantik.example.org"),
             TwipsRect(1080, 2280, 1815, 255));
  AddLabel(this, QStringLiteral("EmailCaption"), QStringLiteral("e-mail:"),
           TwipsRect(120, 2520, 615, 255));
  AddAddress(this, QStringLiteral("EmailAddress"), QStringLiteral("qz0zz@example.org"),
             TwipsRect(1080, 2520, 1815, 255));

  // The window's Liberation Sans 8.25 pt is the disclaimer's face too: it has Arial's metrics.
  QLabel* disclaimer = AddLabel(this, QStringLiteral("Label11"), Disclaimer(),
                                TwipsRect(120, 3000, 7935, 1215), kDisclaimerGrey);
  // Wrapping lets the long paragraph fill its wide, several-line box instead of running off to the
  // right.
  disclaimer->setWordWrap(true);

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("Image1"));
  picture->setGeometry(TwipsRect(5040, 0, 3000, 3000));
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Not scaled: the pixmap is made for the window's device pixel ratio and shown at its own size
  // from the square's top-left corner.
  picture->setScaledContents(false);
  picture->setPixmap(SatellitePicture(devicePixelRatioF()));
}

}  // namespace zantik::ui
