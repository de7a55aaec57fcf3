#include "main_window.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <utility>

#include "about_window.h"
#include "archive_keeper.h"
#include "beacon_file.h"
#include "beacon_highlighter.h"
#include "box_text.h"
#include "channel_chart.h"
#include "csv_export.h"
#include "header_breaks.h"
#include "large_text_view.h"
#include "listen_window.h"
#include "open_dialog.h"
#include "record_view.h"
#include "recording_loader.h"
#include "recording_waterfall_window.h"
#include "screenshot.h"
#include "text_loader.h"
#include "theme_colours.h"
#include "tone_text.h"
#include "ui_style.h"
#include "value_text.h"
#include "zantik/archive/archive.h"
#include "zantik/station.h"

namespace zantik::ui {
namespace {

// Sets the given roles of a widget's palette, leaving the others to follow its parent.
void SetColours(QWidget* widget,
                std::initializer_list<std::pair<QPalette::ColorRole, QColor>> roles) {
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  bool changed = false;
  for (const auto& [role, colour] : roles) {
    if (palette.isBrushSet(QPalette::Active, role) && palette.color(role) == colour) continue;
    palette.setColor(role, colour);
    changed = true;
  }
  if (changed) widget->setPalette(palette);
}

constexpr int kClientWidth = 9960;   // twips
constexpr int kClientHeight = 8730;  // twips

// Longer lines than this are not wrapped: Qt lays out a long line without spaces (a CW decoder's
// garbage, a binary dump read as text) in time that grows with the square of its length when it
// wraps it, seconds for a megabyte, but in linear time unwrapped.
constexpr qsizetype kLongestWrappedLine = 4096;

bool HoldsLongLine(QStringView text) {
  qsizetype lineStart = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
        c == QChar::LineSeparator) {
      lineStart = i + 1;
    } else if (i - lineStart >= kLongestWrappedLine) {
      return true;
    }
  }
  return false;
}

// Qt's horizontal scroll bar takes the Left and Right keys the wrong way round (it inverts
// them for its vertical use); the operator expects Right to step to the next record.
class RecordScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool plain = event->modifiers() == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left)) {
      const bool forward = (event->key() == Qt::Key_Right) != isRightToLeft();
      triggerAction(forward ? SliderSingleStepAdd : SliderSingleStepSub);
      event->accept();
      return;
    }
    QScrollBar::keyPressEvent(event);
  }
};

// The input box. Pasting over all of its text (or into an empty box) is another text taking
// the place of the old one: the window is told first, before the change is decoded.
class BeaconTextBox : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  std::function<void()> replacedByPaste;

  // Unwraps the box before text with a long line goes in (see kLongestWrappedLine); wraps it
  // again when the text has none.
  void FitWrapTo(QStringView incoming) {
    if (lineWrapMode() != NoWrap && HoldsLongLine(incoming)) setLineWrapMode(NoWrap);
  }
  // Lines appended: only they can make the box stop wrapping.
  void FitWrapToBlocksFrom(QTextBlock block) {
    for (; block.isValid(); block = block.next()) {
      if (block.length() > kLongestWrappedLine) {
        if (lineWrapMode() != NoWrap) setLineWrapMode(NoWrap);
        return;
      }
    }
  }

  void FitWrapToText() {
    bool longLine = false;
    for (QTextBlock block = document()->begin(); block.isValid() && !longLine;
         block = block.next()) {
      longLine = block.length() > kLongestWrappedLine;
    }
    const LineWrapMode wanted = longLine ? NoWrap : WidgetWidth;
    if (lineWrapMode() != wanted) setLineWrapMode(wanted);
  }

 protected:
  // The clipboard is read once, and only that copy is used: an owner that hands its text over
  // only once (a program that copied and exited, a clipboard manager passing it on) has nothing
  // left for a second read, and `source` may be gone once the window has been called.
  void insertFromMimeData(const QMimeData* source) override {
    if (source == nullptr || !source->hasText()) return;
    const QString text = source->text();
    if (text.isEmpty()) return;  // nothing came: the box keeps its text
    FitWrapTo(text);
    const QTextCursor cursor = textCursor();
    const bool all =
        cursor.selectionStart() == 0 && cursor.selectionEnd() >= document()->characterCount() - 1;
    if (all && replacedByPaste) replacedByPaste();
    QMimeData copy;
    copy.setText(text);
    QPlainTextEdit::insertFromMimeData(&copy);
  }
};

// What the status line says after a change of the text: "12 frames read, 1 with unreadable
// fields, 2 lines not recognised", and how to read frames that run on along one line. Nothing
// for an empty box: there is nothing to report on, and a screenshot of a fresh window stays as
// it was.
QString DecodeSummary(bool emptyText, std::size_t frames, std::size_t suspectFrames,
                      std::size_t unsureFrames, std::size_t notRecognised, std::size_t runOnLines) {
  if (emptyText) return QString();
  QString summary =
      frames == 1 ? QStringLiteral("1 frame read") : QStringLiteral("%1 frames read").arg(frames);
  if (suspectFrames > 0) {
    summary += QStringLiteral(", %1 with unreadable fields").arg(suspectFrames);
  }
  // Frames of a recording with digits the demodulator was unsure of.
  if (unsureFrames > 0) {
    summary += QStringLiteral(", %1 with low-confidence digits").arg(unsureFrames);
  }
  if (notRecognised == 1) {
    summary += QStringLiteral(", 1 line not recognised");
  } else if (notRecognised > 1) {
    summary += QStringLiteral(", %1 lines not recognised").arg(notRecognised);
  }
  if (runOnLines > 0) summary += QStringLiteral(" (Ctrl+B breaks run-on frames)");
  return summary;
}

// The area below the menu bar: the size its layout was drawn for, or larger.
class ClientArea : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override {
    return {TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight)};
  }
};

// Holds the client area. At the layout's size or larger the area fills it and nothing scrolls;
// on a screen too small for the layout (a small one, or a large one at a high scale factor) the
// window may be made smaller than the area, which then scrolls, every control within reach.
class ClientScroller : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // The area's own size, not QScrollArea's guess bounded by the font.
  QSize sizeHint() const override {
    return widget() != nullptr ? widget()->sizeHint() : QScrollArea::sizeHint();
  }
};

// A named pipe: reading it blocks until someone writes, so it is followed like a log instead.
bool IsFifo(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// The line that names each file of several opened at once.
constexpr QLatin1StringView kFileLinePrefix("# file: ");

QLineEdit* MakeBottomLine(QWidget* parent, const QString& name) {
  auto* line = new QLineEdit(parent);
  line->setObjectName(name);
  line->setFrame(false);
  line->setFont(SmallBoldFont());
  line->setAcceptDrops(false);
  line->setFocusPolicy(Qt::ClickFocus);
  return line;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("ZANTIK CW Telemetry Decoder (QZ0ZZ)"));
  // The operator keeps the window open through a pass, often maximised: it opens at the size its
  // layout was drawn for and can grow from there (never shrink below it).
  setFont(WindowFont());

  qRegisterMetaType<zantik::live::ReceivedLine>();
  archive_ = new ArchiveKeeper(archive::DefaultArchivePath(), DefaultStationPath(), this);
  connect(archive_, &ArchiveKeeper::storeStateChanged, this, &MainWindow::ShowStatusLine);
  connect(archive_, &ArchiveKeeper::shareStateChanged, this, &MainWindow::ShowStatusLine);
  station_ = new Station(this);
  station_->setArchive(archive_);
  connect(station_, &Station::linesHeard, this, &MainWindow::appendHeardLines);
  connect(station_, &Station::noted, this, &MainWindow::OnStationNote);
  connect(station_, &Station::listeningStarted, this, &MainWindow::ListeningStarted);
  connect(station_, &Station::listeningStopped, this, &MainWindow::ListeningStopped);
  connect(station_, &Station::interrupted, this, [this](const QString& reason) {
    live_ticker_->stop();
    emit listeningChanged(false);
    setStatusText(reason);
  });
  chart_timer_ = new QTimer(this);
  chart_timer_->setSingleShot(true);
  chart_timer_->setInterval(500);
  connect(chart_timer_, &QTimer::timeout, this, [this] {
    if (!chart_pending_) return;
    chart_pending_ = false;
    if (record_view_->selectedChannel() >= 0) ShowChannelChart(record_view_->selectedChannel());
    chart_timer_->start();
  });
  live_ticker_ = new QTimer(this);
  live_ticker_->setInterval(1000);
  connect(live_ticker_, &QTimer::timeout, this, &MainWindow::ShowLiveStatus);

  BuildMenus();
  BuildControls();
  SetTabOrder();
  record_view_->InitChannelCaptions();
  client_->installEventFilter(this);
  input_box_->installEventFilter(this);
  input_box_->viewport()->installEventFilter(this);
  large_view_->installEventFilter(this);
  large_view_->viewport()->installEventFilter(this);

  LayOutControls();
  FitToScreen();
  CentreOnScreen();
  first_size_ = size();
  RestoreWindowSettings();
}

MainWindow::~MainWindow() {
  // Nothing may hand frames to the archive once it is gone.
  StopRecording();
  stopListening();
  stopFollowing();
}

void MainWindow::BuildMenus() {
  QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  fileMenu->setObjectName(QStringLiteral("MnuFile"));
  QAction* open = fileMenu->addAction(QStringLiteral("&Open"));
  open->setObjectName(QStringLiteral("MenuFileOpen"));
  open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
  connect(open, &QAction::triggered, this, &MainWindow::ChooseFileToOpen);
  recent_menu_ = fileMenu->addMenu(QStringLiteral("Open &Recent"));
  recent_menu_->setObjectName(QStringLiteral("MenuFileOpenRecent"));
  recent_menu_->menuAction()->setObjectName(QStringLiteral("MenuFileOpenRecent"));
  QAction* listen = fileMenu->addAction(QStringLiteral("&Listen..."));
  listen->setObjectName(QStringLiteral("MenuFileListen"));
  listen->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
  connect(listen, &QAction::triggered, this, [this] { ListenWindow::ShowInstance(this); });
  follow_action_ = fileMenu->addAction(QStringLiteral("&Follow Log..."));
  follow_action_->setObjectName(QStringLiteral("MenuFileFollowLog"));
  connect(follow_action_, &QAction::triggered, this, [this] {
    if (isFollowing()) {
      stopFollowing();
    } else {
      ChooseLogToFollow();
    }
  });
  BuildArchiveActions(fileMenu);
  copy_screenshot_action_ = fileMenu->addAction(QStringLiteral("&Copy Screenshot"));
  copy_screenshot_action_->setObjectName(QStringLiteral("MenuFileCopyScreenshot"));
  copy_screenshot_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
  connect(copy_screenshot_action_, &QAction::triggered, this, &MainWindow::copyScreenshot);
  export_action_ = fileMenu->addAction(QStringLiteral("&Export CSV..."));
  export_action_->setObjectName(QStringLiteral("MenuFileExportCsv"));
  export_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
  export_action_->setEnabled(false);  // until the text holds a frame
  connect(export_action_, &QAction::triggered, this, &MainWindow::ChooseExportFile);
  QAction* exit = fileMenu->addAction(QStringLiteral("E&xit"));
  exit->setObjectName(QStringLiteral("MenuFileExit"));
  exit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  connect(exit, &QAction::triggered, this, [] {
    // Ends at once: nothing to ask (the window keeps its settings as it closes).
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
  });

  QMenu* editMenu = menuBar()->addMenu(QStringLiteral("&Edit"));
  editMenu->setObjectName(QStringLiteral("MnuEdit"));
  break_lines_action_ = editMenu->addAction(QStringLiteral("Break Lines at Frame Headers"));
  break_lines_action_->setObjectName(QStringLiteral("MenuEditBreakLines"));
  break_lines_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
  break_lines_action_->setEnabled(false);  // until frames run on along a line
  connect(break_lines_action_, &QAction::triggered, this, &MainWindow::breakLinesAtFrameHeaders);

  QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
  viewMenu->setObjectName(QStringLiteral("MnuView"));
  waterfall_action_ = viewMenu->addAction(QStringLiteral("Recording &Waterfall"));
  waterfall_action_->setObjectName(QStringLiteral("MenuViewRecordingWaterfall"));
  waterfall_action_->setEnabled(false);  // until a recording has been decoded
  connect(waterfall_action_, &QAction::triggered, this, &MainWindow::ShowRecordingWaterfall);
  viewMenu->addSeparator();
  QAction* reset = viewMenu->addAction(QStringLiteral("&Reset Window Layout and Settings..."));
  reset->setObjectName(QStringLiteral("MenuViewResetSettings"));
  connect(reset, &QAction::triggered, this, [this] {
    if (QMessageBox::question(
            this, QStringLiteral("Reset Window Layout and Settings"),
            QStringLiteral("Forget the window's size and place, the Listen settings, the charted "
                           "channel and axis, the History window's choices, the folders and the "
                           "recent files, and show the window as at the first start?\n\nThe "
                           "text, conf.ini and the station settings stay as they are.")) ==
        QMessageBox::Yes) {
      resetWindowSettings();
    }
  });

  QAction* info = menuBar()->addAction(QStringLiteral("&Info"));
  info->setObjectName(QStringLiteral("MnuInfo"));
  connect(info, &QAction::triggered, this, [this] { AboutWindow::ShowInstance(this); });
}

void MainWindow::BuildControls() {
  auto* scroller = new ClientScroller(this);
  scroller->setObjectName(QStringLiteral("ClientScroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setFocusPolicy(Qt::NoFocus);  // Tab runs through the controls, not the holder
  scroller->setWidgetResizable(true);
  auto* client = new ClientArea(scroller);
  client_ = client;
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setMinimumSize(TwipsToPixels(kClientWidth), TwipsToPixels(kClientHeight));
  scroller->setWidget(client);
  setCentralWidget(scroller);
  client->setAcceptDrops(true);

  auto* box = new BeaconTextBox(client);
  // A recording's times and unsure digits belong to its transcript, not to another text that
  // happens to hold the same lines.
  box->replacedByPaste = [this] {
    document_.ForgetHeard();
    source_marks_.clear();
  };
  input_box_ = box;
  input_box_->setObjectName(QStringLiteral("Text8"));
  input_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  input_box_->setFont(InputFont());
  input_box_->setTabChangesFocus(true);  // beacon text has no tabs; Tab moves on to the rows
  input_box_->setAccessibleName(QStringLiteral("Beacon text"));
  // The document hears of every change first, so that the marks drawn next are of the text as
  // it now stands. The highlighter is attached while the box is empty (see BeaconHighlighter);
  // the box's document owns it.
  connect(input_box_->document(), &QTextDocument::contentsChange, this, &MainWindow::NoteEdit);
  ApplyTheme();  // the highlighter takes its colours from the box
  new BeaconHighlighter(input_box_, &document_);
  connect(input_box_, &QPlainTextEdit::textChanged, this, &MainWindow::ShowChange);

  large_view_ = new LargeTextView(&document_, client);
  large_view_->setObjectName(QStringLiteral("LargeText"));
  large_view_->setFont(InputFont());
  large_view_->setAccessibleName(QStringLiteral("Beacon text"));
  large_view_->hide();
  connect(large_view_, &LargeTextView::lineClicked, this, &MainWindow::ShowRecordOfLine);

  // Sits on the input box's lower right corner, above it, so it stays clickable there.
  clear_button_ = new QPushButton(QStringLiteral("C"), client);
  clear_button_->setObjectName(QStringLiteral("Command2"));
  clear_button_->setFont(NarrowBoldFont());
  clear_button_->setToolTip(QStringLiteral("Clear the beacon text"));
  clear_button_->setAccessibleName(QStringLiteral("Clear"));
  clear_button_->raise();
  connect(clear_button_, &QPushButton::clicked, this, &MainWindow::ClearInput);

  record_view_ = new RecordView(client);
  connect(record_view_, &RecordView::channelChosen, this, &MainWindow::ShowChannelChart);

  chart_ = new ChannelChart(client);
  chart_->setFont(WindowFont());
  connect(chart_, &ChannelChart::recordClicked, this, &MainWindow::showRecord);

  screenshot_button_ = new QPushButton(QStringLiteral("S"), client);
  screenshot_button_->setObjectName(QStringLiteral("Command1"));
  screenshot_button_->setFont(SmallFont());
  screenshot_button_->setToolTip(QStringLiteral("Save a screenshot of the window"));
  screenshot_button_->setAccessibleName(QStringLiteral("Screenshot"));
  connect(screenshot_button_, &QPushButton::clicked, this, &MainWindow::takeScreenshot);

  status_line_ = MakeBottomLine(client, QStringLiteral("Text7"));
  status_line_->setAccessibleName(QStringLiteral("Status"));

  record_counter_ = MakeBottomLine(client, QStringLiteral("Text2"));
  record_counter_->setReadOnly(true);
  record_counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  record_counter_->setAccessibleName(QStringLiteral("Record counter"));
  ApplyTheme();

  record_slider_ = new RecordScrollBar(Qt::Horizontal, client);
  record_slider_->setObjectName(QStringLiteral("HScroll1"));
  record_slider_->setRange(1, 32767);
  record_slider_->setValue(1);
  record_slider_->setSingleStep(1);
  record_slider_->setPageStep(1);
  record_slider_->setEnabled(false);
  record_slider_->setFocusPolicy(Qt::StrongFocus);
  record_slider_->setAccessibleName(QStringLiteral("Record"));
  connect(record_slider_, &QScrollBar::valueChanged, this, [this](int position) {
    UpdateCounter();
    ShowRecordAt(position);
  });
}

void MainWindow::LayOutControls() {
  // At the default size every control stands where the layout puts it. Room gained goes to the
  // text box (a third of the height) and the chart (the rest, and the width); the record view
  // keeps its size, and the bottom line stays at the bottom, the counter and scroll bar right.
  const QSize size = client_->size();
  const int wider = std::max(0, size.width() - TwipsToPixels(kClientWidth));
  const int taller = std::max(0, size.height() - TwipsToPixels(kClientHeight));
  const int textTaller = taller / 3;
  const int chartTaller = taller - textTaller;
  input_box_->setGeometry(TwipsRect(120, 0, 9735, 1335).adjusted(0, 0, wider, textTaller));
  large_view_->setGeometry(input_box_->geometry());
  clear_button_->setGeometry(TwipsRect(9120, 1200, 255, 210).translated(wider, textTaller));
  record_view_->setGeometry(TwipsRect(120, 1440, 9735, 2295).translated(0, textTaller));
  chart_->setGeometry(TwipsRect(120, 3840, 9735, 4335)
                          .translated(0, textTaller)
                          .adjusted(0, 0, wider, chartTaller));
  screenshot_button_->setGeometry(TwipsRect(120, 8280, 495, 255).translated(0, taller));
  status_line_->setGeometry(
      TwipsRect(720, 8280, 6195, 255).translated(0, taller).adjusted(0, 0, wider, 0));
  record_counter_->setGeometry(TwipsRect(7020, 8280, 1635, 285).translated(wider, taller));
  record_slider_->setGeometry(TwipsRect(8760, 8280, 1095, 375).translated(wider, taller));
}

void MainWindow::SetTabOrder() {
  setTabOrder(input_box_, large_view_);  // only the one shown takes the focus
  QWidget* previous = large_view_;
  for (int channel : kOptionTabOrder) {
    QWidget* option = record_view_->optionButton(channel);
    setTabOrder(previous, option);
    previous = option;
  }
  // Then whatever the chart offers the keyboard, next to the channel it charts.
  for (QWidget* control : chart_->findChildren<QWidget*>()) {
    if ((control->focusPolicy() & Qt::TabFocus) == 0) continue;
    setTabOrder(previous, control);
    previous = control;
  }
  setTabOrder(previous, record_slider_);
  setTabOrder(record_slider_, clear_button_);
  setTabOrder(clear_button_, screenshot_button_);
}

void MainWindow::FitToScreen() {
  // The layout's size, unless the screen is smaller: then as large as the screen allows, the
  // client area scrolling within.
  QSize wanted = sizeHint();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize room = screen->availableGeometry().size();
    // Room for the scroll bar that the other direction will need, where the screen has it.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool tooTall = wanted.height() > room.height();
    if (wanted.width() > room.width()) wanted.rheight() += scrollBar;
    if (tooTall) wanted.rwidth() += scrollBar;
    wanted = wanted.boundedTo(room);
  }
  resize(wanted);
}

void MainWindow::CentreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  move(available.center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::NoteEdit(int position, int removed, int added) {
  // Lines [first, first + removedLines) became [first, first + addedLines): the edit began in
  // the block of `position` and ends in the block now holding its last character.
  const QTextDocument* text = input_box_->document();
  // The highlighter's marks change the document's formats, not its text: no line moved.
  if (text->isUndoRedoEnabled() && text->revision() == revision_) return;
  revision_ = text->revision();
  const int count = text->blockCount();
  if (quiet_box_) {
    block_count_ = count;
    document_revision_ = revision_;
    return;
  }
  const int first = text->findBlock(position).blockNumber();
  QTextBlock last = text->findBlock(position + added);
  if (!last.isValid()) last = text->lastBlock();
  int addedLines = std::max(1, last.blockNumber() - first + 1);
  int removedLines = std::max(0, addedLines - (count - block_count_));
  block_count_ = count;
  if (first < 0) return;
  int firstLine = first + 1;
  // Lines put after the end of a line (appended, or a paste that begins with a line break)
  // leave that line as it was: nothing of it follows what was put in.
  if (removed == 0 && added > 0 && removedLines == 1 && addedLines > 1 &&
      text->characterAt(position) == QChar::ParagraphSeparator &&
      last.position() + last.length() - 1 == position + added) {
    ++firstLine;
    removedLines = 0;
    --addedLines;
  }
  document_.NoteEdit(static_cast<std::size_t>(firstLine), static_cast<std::size_t>(removedLines),
                     static_cast<std::size_t>(addedLines));
  if (appended_from_ >= 0) {
    AppendToDocument(appended_from_);
  } else {
    ReadText();
  }
  document_revision_ = revision_;
}

void MainWindow::ReadText() {
  if (large_) {
    document_.SetText(large_view_->text());
    return;
  }
  const QByteArray text = BoxText(*input_box_->document()).toUtf8();
  document_.SetText(std::string_view(text.constData(), std::size_t(text.size())));
}

void MainWindow::ShowLargeText(std::string text, bool fromBox) {
  const bool focused = input_box_->hasFocus();
  if (fromBox) {
    // The box's text moves to the view as the document read it; the box gives up its copy and
    // its undo history.
    quiet_box_ = true;
    input_box_->clear();
    quiet_box_ = false;
  } else {
    // The box keeps what it held, out of sight, for Ctrl+Z to bring back; the document reads
    // the new text.
    document_.NoteEdit(1, LineCount(), std::size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    document_.SetText(text);
  }
  box_kept_ = !fromBox && (large_ ? box_kept_ : !input_box_->document()->isEmpty());
  large_ = true;
  large_view_->setText(std::move(text));
  large_view_->show();
  input_box_->hide();
  if (focused) large_view_->setFocus();
  if (!fromBox) ShowText();
}

void MainWindow::LeaveLargeText() {
  if (!large_) return;
  // Every line of the large text is gone, and what was heard in them; the box's lines are back.
  document_.NoteEdit(1, large_view_->lineCount(),
                     static_cast<std::size_t>(input_box_->document()->blockCount()));
  large_ = false;
  box_kept_ = false;
  const bool focused = large_view_->hasFocus();
  large_view_->clear();
  large_view_->hide();
  input_box_->show();
  if (focused) input_box_->setFocus();
}

void MainWindow::UndoLargeText() {
  if (!large_ || !box_kept_) return;
  LeaveLargeText();
  refreshFromInput();
}

std::string MainWindow::LineText(std::size_t line) const {
  if (line == 0) return std::string();
  if (large_) return std::string(large_view_->line(line - 1));
  return input_box_->document()->findBlockByNumber(static_cast<int>(line) - 1).text().toStdString();
}

std::size_t MainWindow::LineCount() const {
  return large_ ? large_view_->lineCount()
                : static_cast<std::size_t>(input_box_->document()->blockCount());
}

void MainWindow::AppendToDocument(int firstBlock) {
  // The lines that came were read by the receiver: the document takes its records as they are,
  // with the line above them (a time line there dates the first of them).
  const QTextBlock first = input_box_->document()->findBlockByNumber(firstBlock);
  if (!first.isValid() || appended_ == nullptr) return;
  const QTextBlock above = first.previous();
  const QByteArray aboveText = above.isValid() ? above.text().toUtf8() : QByteArray();
  document_.Append(static_cast<std::size_t>(firstBlock) + 1, *appended_,
                   std::string_view(aboveText.constData(), std::size_t(aboveText.size())));
}

void MainWindow::refreshFromInput() {
  ReadText();
  document_revision_ = input_box_->document()->revision();
  ShowText();
}

void MainWindow::ShowChange() {
  if (quiet_box_) return;
  if (appended_from_ >= 0) {
    ShowAppended(appended_from_);
    return;
  }
  // A change the document has not heard of (the box's undo stack was off) is read now.
  if (document_revision_ != input_box_->document()->revision() ||
      !input_box_->document()->isUndoRedoEnabled()) {
    ReadText();
    document_revision_ = input_box_->document()->revision();
  }
  ShowText();
}

void MainWindow::ShowText() {
  chart_timer_->stop();  // charted below, with everything else
  chart_pending_ = false;
  static_cast<BeaconTextBox*>(input_box_)->FitWrapToText();
  ShowDecoded();

  // After every change the operator makes TX1 Temp (or the channel charted when the window was
  // last closed) is the charted channel again. Lines that come in while listening or following
  // are no change of theirs: the chosen channel stays.
  if (appending_live_ && record_view_->selectedChannel() >= 0) {
    ShowChannelChart(record_view_->selectedChannel());
  } else if (record_view_->selectedChannel() == home_channel_) {
    ShowChannelChart(home_channel_);
  } else {
    record_view_->selectChannel(home_channel_);  // charts it through channelChosen
  }
}

void MainWindow::ShowAppended(int firstBlock) {
  const QTextBlock first = input_box_->document()->findBlockByNumber(firstBlock);
  if (!large_ && first.isValid()) {
    static_cast<BeaconTextBox*>(input_box_)->FitWrapToBlocksFrom(first);
  }
  ShowDecoded();
  // The chart of every frame is drawn again at once, then at most twice a second however fast
  // lines come: the last of them is always drawn.
  if (record_view_->selectedChannel() < 0) {
    record_view_->selectChannel(home_channel_);  // charts it through channelChosen
  } else {
    if (chart_timer_->isActive()) {
      chart_pending_ = true;
    } else {
      ShowChannelChart(record_view_->selectedChannel());
      chart_timer_->start();
    }
  }
}

void MainWindow::ShowDecoded() {
  const std::vector<TelemetryRecord>& records = document_.records();
  const live::TelemetryDocument::Counts& counts = document_.counts();
  const int count = static_cast<int>(std::min<std::size_t>(records.size(), INT_MAX));
  last_summary_ = DecodeSummary(counts.empty, records.size(), counts.suspect, counts.unsure,
                                document_.diagnostics().size(), counts.run_on);
  if (large_) {
    last_summary_ += box_kept_
                         ? QStringLiteral(" \u2014 large text, read-only (Ctrl+Z: the text before)")
                         : QStringLiteral(" \u2014 large text, read-only");
  }
  if (isListening() || isFollowing()) {
    ShowLiveStatus();
  } else {
    setStatusText(last_summary_);
  }
  export_action_->setEnabled(!records.empty());
  break_lines_action_->setEnabled(counts.run_on > 0);

  record_slider_->setEnabled(count > 0);
  {
    // The counter and the view are written once below, not for every clamp of the range.
    const QSignalBlocker quiet(record_slider_);
    // A position still inside 1..count stays, one above moves to the last record, and after a
    // text without frames (position 0) the first record shows.
    if (count > 0) {
      record_slider_->setRange(1, count);
    } else {
      record_slider_->setRange(0, 0);
    }
  }
  UpdateCounter();
  ShowRecordAt(record_slider_->value());
}

int MainWindow::breakLinesAtFrameHeaders() {
  if (large_) return BreakLargeText();
  const int breaks = BreakLinesAtFrameHeaders(input_box_->document());
  if (breaks > 0) {
    // The decoding of the new text has written the status line; say what happened instead.
    setStatusText(
        status_text_ +
        (breaks == 1
             ? QStringLiteral("; 1 line break inserted (Ctrl+Z takes it back)")
             : QStringLiteral("; %1 line breaks inserted (Ctrl+Z takes them back)").arg(breaks)));
  }
  return breaks;
}

int MainWindow::BreakLargeText() {
  // The same breaks as in the box, made in the text the view holds. From the last line up, the
  // document learns which lines each break splits, so that what was heard moves with its line.
  const std::string& text = large_view_->text();
  std::string broken;
  std::size_t breaks = 0;
  std::size_t copied = 0;  // bytes of `text` taken into `broken`
  for (std::size_t index = large_view_->lineCount(); index-- > 0;) {
    const std::vector<std::size_t> offsets = HeaderBreaks(large_view_->line(index));
    if (offsets.empty()) continue;
    document_.NoteEdit(index + 1, 1, offsets.size() + 1);
    breaks += offsets.size();
  }
  if (breaks == 0) return 0;
  broken.reserve(text.size() + breaks);
  for (std::size_t index = 0; index < large_view_->lineCount(); ++index) {
    const std::string_view line = large_view_->line(index);
    const auto start = static_cast<std::size_t>(line.data() - text.data());
    for (const std::size_t offset : HeaderBreaks(line)) {
      broken.append(text, copied, start + offset - copied);
      broken += '\n';
      copied = start + offset;
    }
  }
  broken.append(text, copied, std::string::npos);
  const int top = large_view_->verticalScrollBar()->value();
  document_.SetText(broken);
  large_view_->setText(std::move(broken));
  large_view_->verticalScrollBar()->setValue(top);
  ShowText();
  setStatusText(
      status_text_ +
      (breaks == 1
           ? QStringLiteral("; 1 line break inserted")
           : QStringLiteral("; %1 line breaks inserted").arg(static_cast<qulonglong>(breaks))));
  return static_cast<int>(std::min<std::size_t>(breaks, INT_MAX));
}

void MainWindow::UpdateCounter() {
  const int count = static_cast<int>(std::min<std::size_t>(records().size(), INT_MAX));
  const int position = count > 0 ? record_slider_->value() : 0;
  record_counter_->setText(QStringLiteral("#%1 / %2").arg(position).arg(count));
}

void MainWindow::showRecord(int position) {
  if (position < 1 || static_cast<std::size_t>(position) > records().size()) return;
  record_slider_->setValue(position);
}

void MainWindow::ShowRecordOfLine(std::size_t line) {
  const std::size_t index = document_.RecordAtLine(line);
  if (index == live::TelemetryDocument::kNone) return;
  showRecord(static_cast<int>(index) + 1);
}

void MainWindow::MarkShownLine(const TelemetryRecord* record) {
  // The shown record's line stands out in the box, so that the operator sees which it is.
  if (large_) {
    large_view_->setShownLine(record ? record->line : 0);
    return;
  }
  QList<QTextEdit::ExtraSelection> marks;
  if (record) {
    const QTextBlock block =
        input_box_->document()->findBlockByNumber(static_cast<int>(record->line) - 1);
    if (block.isValid()) {
      QTextEdit::ExtraSelection mark;
      mark.cursor = QTextCursor(block);
      mark.format.setBackground(ThemeColours::For(palette()).shownLineBackground);
      mark.format.setProperty(QTextFormat::FullWidthSelection, true);
      marks << mark;
    }
  }
  input_box_->setExtraSelections(marks);
}

void MainWindow::ShowRecordAt(int position) {
  const std::vector<TelemetryRecord>& records = document_.records();
  const bool inside = position >= 1 && static_cast<std::size_t>(position) <= records.size();
  if (!inside) {
    record_view_->ShowRecord(nullptr);
    MarkShownLine(nullptr);
    return;
  }
  const auto index = static_cast<std::size_t>(position - 1);
  MarkShownLine(&records[index]);
  record_view_->ShowRecord(&records[index], document_.UnreadableFieldsOf(index));
}

void MainWindow::ShowChannelChart(int channel) {
  chart_->showChannel(record_view_->channelTitle(channel), document_.records(), channel);
}

void MainWindow::ClearInput() {
  source_marks_.clear();
  // A large text came from files still on disk, or went to the transcript as it came; what
  // the box held before it is cleared too.
  const bool wasLarge = large_;
  LeaveLargeText();
  // Through a cursor rather than clear(), so that Ctrl+Z brings the text back.
  QTextCursor cursor(input_box_->document());
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  if (wasLarge) refreshFromInput();  // the box may have been empty: no change to hear of
}

void MainWindow::setScreenshotButtonVisible(bool visible) {
  // conf.ini's SCREENSHOT = NO means no screenshot at all: a hidden, disabled action has neither
  // a menu item nor a working shortcut.
  screenshots_offered_ = visible;
  screenshot_button_->setVisible(visible);
  copy_screenshot_action_->setVisible(visible);
  copy_screenshot_action_->setEnabled(visible);
}

void MainWindow::setStatusText(const QString& text) {
  status_text_ = text;
  ShowStatusLine();
}

void MainWindow::applySettings(const Settings& settings) {
  setImagePath(QString::fromStdString(settings.image_path));
  setScreenshotButtonVisible(settings.show_screenshot_button);
}

void MainWindow::takeScreenshot() {
  if (!screenshots_offered_) return;
  QString error;
  if (const std::optional<QString> path =
          TakeScreenshot(this, screenshot_button_, image_path_, &error)) {
    setStatusText(ScreenshotSavedText(*path));
  } else {
    ShowScreenshotError(this, error);
  }
}

void MainWindow::copyScreenshot() {
  if (!screenshots_offered_) return;
  // The picture the "S" button saves, in full colour: what a document or chat wants pasted.
  const bool buttonShown = screenshot_button_->isVisible();
  screenshot_button_->hide();
  const QImage image = GrabClientArea(this);
  screenshot_button_->setVisible(buttonShown);
  QGuiApplication::clipboard()->setImage(image);
  setStatusText(QStringLiteral("Screenshot copied to the clipboard"));
}

bool MainWindow::loadFile(const QString& path, QString* error) {
  // A log still being read is dropped for whatever is opened now.
  qDeleteAll(findChildren<TextLoader*>(Qt::FindDirectChildrenOnly));
  // A CW decoder writing into a named pipe: its text comes as it is written, like a growing log.
  if (IsFifo(path)) return followLog(path, error);
  if (IsRecordingFile(path)) {
    if (!StartRecording(path, error)) return false;
    RememberOpened({path});
    return true;
  }
  const bool large = QFileInfo(path).size() > kReadAtOnceBytes;
  BeaconFile file = large ? CheckBeaconFile(path) : LoadBeaconFile(path);
  if (!file.ok) {
    if (error) *error = file.error;
    return false;
  }
  // This text takes the place of whatever was being opened or heard before.
  StopRecording();
  opening_.reset();
  const auto show = [this, path](BeaconFile read) {
    document_.ForgetHeard();
    opened_file_ = path;
    RememberOpened({path});
    if (read.text.isEmpty() && !read.lines.empty()) {
      ReplaceLines(std::move(read.lines));
    } else {
      ReplaceText(std::move(read.text));
    }
    MarkSource(QFileInfo(path).fileName(), true);
    // The decoding of the text has written its summary; what the box could not show follows.
    const QString nulNote = NulBytesNote(read.nulBytes, QFileInfo(path).fileName());
    if (!nulNote.isEmpty()) setStatusText(status_text_ + QStringLiteral(" \u2014 ") + nulNote);
  };
  if (!large) {
    show(std::move(file));
    return true;
  }
  // A large log is read and converted on a worker thread under a progress dialog, as the large
  // text view holds it; the box changes only once it is read whole, so that Cancel leaves it as
  // it was.
  auto* loader = new TextLoader(path, this, TextForm::kLines);
  connect(loader, &TextLoader::read, this, [this, loader, show] {
    loader->deleteLater();
    BeaconFile read = loader->take();
    if (read.ok) {
      show(std::move(read));
    } else {
      showOpenError(read.error);  // changed since it was looked at
    }
  });
  connect(loader, &TextLoader::cancelled, this, [this, loader](const QString& name) {
    loader->deleteLater();
    setStatusText(QStringLiteral("Reading of %1 cancelled").arg(name));
  });
  loader->start();
  return true;
}

bool MainWindow::loadFiles(const QStringList& given, QString* error) {
  if (given.size() == 1) return loadFile(given.front(), error);
  if (given.isEmpty()) return true;
  QStringList paths = given;
  std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    const int byName = QFileInfo(a).fileName().compare(QFileInfo(b).fileName());
    return byName != 0 ? byName < 0 : a < b;
  });
  qDeleteAll(findChildren<TextLoader*>(Qt::FindDirectChildrenOnly));
  // Every file is looked at before the box changes: one that cannot be read leaves it alone.
  for (const QString& path : paths) {
    if (IsFifo(path)) {
      if (error) {
        *error = QStringLiteral(
                     "\"%1\" is a pipe: its text comes as it is written, so it is "
                     "opened alone.")
                     .arg(QFileInfo(path).fileName());
      }
      return false;
    }
    if (IsRecordingFile(path)) continue;  // opened when its turn comes
    const BeaconFile file = CheckBeaconFile(path);
    if (!file.ok) {
      if (error) *error = file.error;
      return false;
    }
  }
  StopRecording();
  opening_.emplace();
  opening_->queue = paths;
  opened_file_ = paths.front();
  RememberOpened(paths);
  ContinueOpening();
  return true;
}

void MainWindow::openFiles(const QStringList& paths) {
  QString error;
  if (!loadFiles(paths, &error)) showOpenError(error);
}

void MainWindow::ContinueOpening() {
  while (opening_ && !opening_->queue.isEmpty()) {
    const QString path = opening_->queue.takeFirst();
    const QString name = QFileInfo(path).fileName();
    opening_->names << name;
    if (!opening_->text.isEmpty() && !opening_->text.endsWith(QLatin1Char('\n'))) {
      opening_->text += QLatin1Char('\n');
    }
    opening_->text += kFileLinePrefix + name + QLatin1Char('\n');
    if (!IsRecordingFile(path)) {
      const auto take = [this, name](const BeaconFile& file) {
        if (!file.ok) {  // changed since it was looked at
          opening_.reset();
          showOpenError(file.error);
          return false;
        }
        opening_->text += file.text;
        const QString nulNote = NulBytesNote(file.nulBytes, name);
        if (!nulNote.isEmpty()) opening_->notes << nulNote;
        return true;
      };
      if (QFileInfo(path).size() <= kReadAtOnceBytes) {
        if (!take(LoadBeaconFile(path))) return;
        continue;
      }
      // A large log is read on a worker thread, as a recording is decoded.
      auto* loader = new TextLoader(path, this);
      connect(loader, &TextLoader::read, this, [this, loader, take] {
        loader->deleteLater();
        if (opening_ && take(loader->take())) ContinueOpening();
      });
      connect(loader, &TextLoader::cancelled, this, [this, loader](const QString& name) {
        loader->deleteLater();
        opening_.reset();
        setStatusText(QStringLiteral("Reading of %1 cancelled; nothing opened").arg(name));
      });
      loader->start();
      return;
    }
    auto* loader = new RecordingLoader(path, this, recording_start_);
    if (!loader->ok()) {
      const QString reason = loader->error();
      delete loader;
      opening_.reset();
      showOpenError(reason);
      return;
    }
    loader->setArchive(archive_);
    recording_ = loader;
    connect(loader, &RecordingLoader::decoded, this, [this](const HeardRecording& recording) {
      StopRecording();
      if (!opening_) return;
      // The transcript's first line is the one after the file line.
      std::size_t line = static_cast<std::size_t>(opening_->text.count(QLatin1Char('\n'))) + 1;
      opening_->text += recording.Transcript();
      for (const live::ReceivedLine& heard : recording.lines) {
        opening_->heard.push_back({line++, heard});
      }
      if (!recording.start) opening_->undated << recording.fileName;
      if (!recording.breakOff.isEmpty()) opening_->brokeOff << recording.breakOff;
      if (recording.impulsiveNoise) opening_->impulsive << recording.fileName;
      ContinueOpening();
    });
    connect(loader, &RecordingLoader::cancelled, this, [this](const QString& name) {
      StopRecording();
      opening_.reset();
      setStatusText(QStringLiteral("Decoding of %1 cancelled; nothing opened").arg(name));
    });
    loader->start();
    return;
  }
  if (opening_) FinishOpening();
}

void MainWindow::FinishOpening() {
  Opening opened = std::move(*opening_);
  opening_.reset();
  document_.ExpectHeard(std::move(opened.heard));
  source_marks_.clear();
  ReplaceText(std::move(opened.text));
  QString said = status_text_ + QStringLiteral(" \u2014 %1 files: %2")
                                    .arg(opened.names.size())
                                    .arg(opened.names.join(QStringLiteral(", ")));
  if (!opened.undated.isEmpty()) {
    said += QStringLiteral("; start of %1 not known: Received counts seconds into it")
                .arg(opened.undated.join(QStringLiteral(", ")));
  }
  if (!opened.impulsive.isEmpty()) {
    said += QStringLiteral("; impulsive noise: blanking in %1")
                .arg(opened.impulsive.join(QStringLiteral(", ")));
  }
  for (const QString& note : opened.brokeOff) said += QStringLiteral(" \u2014 ") + note;
  for (const QString& note : opened.notes) said += QStringLiteral(" \u2014 ") + note;
  setStatusText(said);
}

void MainWindow::MarkSource(const QString& source, bool fromStart) {
  if (fromStart) source_marks_.clear();
  // Lines come after the last one, or into it when it is empty.
  const std::size_t count = LineCount();
  const bool lastEmpty = LineText(count).empty();
  const std::size_t line = fromStart ? 1 : count + (lastEmpty ? 0 : 1);
  source_marks_.emplace_back(line, source);
}

std::vector<std::string> MainWindow::recordSources() const {
  // The file lines of several files opened at once, with the file or stream each stretch of the
  // text came from: the nearest above a record's line names it.
  std::vector<std::pair<std::size_t, QString>> marks = source_marks_;
  if (large_) {
    const std::string prefix = QString(kFileLinePrefix).toStdString();
    for (std::size_t index = 0; index < large_view_->lineCount(); ++index) {
      const std::string_view text = large_view_->line(index);
      if (!text.starts_with(prefix)) continue;
      const std::string_view name = text.substr(prefix.size());
      marks.emplace_back(index + 1, QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
  } else {
    std::size_t lineNumber = 1;
    for (QTextBlock block = input_box_->document()->begin(); block.isValid();
         block = block.next(), ++lineNumber) {
      const QString text = block.text();
      if (text.startsWith(kFileLinePrefix)) {
        marks.emplace_back(lineNumber, text.mid(kFileLinePrefix.size()));
      }
    }
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sources;
  sources.reserve(records().size());
  auto mark = marks.cbegin();
  QString current = QStringLiteral("-");
  std::string currentUtf8 = "-";
  for (const TelemetryRecord& record : records()) {
    bool moved = false;
    while (mark != marks.cend() && mark->first <= record.line) {
      current = mark->second;
      ++mark;
      moved = true;
    }
    if (moved) currentUtf8 = current.toStdString();
    sources.push_back(currentUtf8);
  }
  return sources;
}

void MainWindow::ReplaceText(QString text) {
  if (text.size() > large_text_characters_) {
    std::string lines = BoxTextOf(text);
    text = QString();
    ShowLargeText(std::move(lines), false);
    return;
  }
  LeaveLargeText();
  static_cast<BeaconTextBox*>(input_box_)->FitWrapTo(text);
  QTextCursor cursor(input_box_->document());
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.insertText(text);
  // The box has its own copy: a large log is not held twice while the end of the edit marks and
  // decodes it.
  text = QString();
  cursor.endEditBlock();
  input_box_->moveCursor(QTextCursor::Start);
}

void MainWindow::ReplaceLines(std::string lines) {
  if (static_cast<qsizetype>(std::min<std::size_t>(lines.size(), PTRDIFF_MAX)) >
      large_text_characters_) {
    ShowLargeText(std::move(lines), false);
    return;
  }
  ReplaceText(QString::fromStdString(lines));
}

bool MainWindow::StartRecording(const QString& path, QString* error, std::optional<double> toneHz) {
  auto* loader = new RecordingLoader(path, this, recording_start_, toneHz);
  if (!loader->ok()) {
    if (error) *error = loader->error();
    delete loader;
    return false;
  }
  loader->setArchive(archive_);
  StopRecording();
  opening_.reset();
  opened_file_ = path;
  open_folder_ = QFileInfo(path).absolutePath();
  recording_ = loader;
  connect(loader, &RecordingLoader::decoded, this, &MainWindow::ShowRecording);
  connect(loader, &RecordingLoader::cancelled, this, [this](const QString& name) {
    StopRecording();
    setStatusText(QStringLiteral("Decoding of %1 cancelled").arg(name));
  });
  loader->start();
  return true;
}

void MainWindow::StopRecording() {
  if (!recording_) return;
  // Its outcome no longer matters: the worker stops (and is waited for) now, without a word.
  recording_->disconnect(this);
  recording_->cancel();
  // Later: this may run inside one of the loader's own signals.
  recording_->deleteLater();
  recording_ = nullptr;
}

void MainWindow::ShowRecording(const HeardRecording& recording) {
  StopRecording();
  // The waterfall even when nothing was heard: that is when the operator looks for the beacon.
  recording_path_ = recording.path;
  if (!waterfall_window_) {
    waterfall_window_ = new RecordingWaterfallWindow(this);
    waterfall_window_->placeNear(this);
    connect(waterfall_window_, &RecordingWaterfallWindow::toneChosen, this, [this](double hz) {
      QString error;
      if (!decodeRecordingAgain(hz, &error)) showOpenError(error);
    });
    connect(waterfall_window_, &RecordingWaterfallWindow::searchChosen, this, [this] {
      QString error;
      if (!decodeRecordingAgain(std::nullopt, &error)) showOpenError(error);
    });
  }
  waterfall_window_->showRecording(recording);
  waterfall_action_->setEnabled(true);
  if (isVisible()) ShowRecordingWaterfall();

  const QString set = recording.setToneHz
                          ? QStringLiteral(" at ") + ToneText(*recording.setToneHz, true)
                          : QString();
  // A recording cut short: what was heard before the break is shown, and the break is named.
  QString notes =
      recording.breakOff.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + recording.breakOff;
  // As the live status line says it while listening.
  if (recording.impulsiveNoise) notes.prepend(QStringLiteral(", impulsive noise: blanking"));
  if (recording.lines.empty()) {
    // Nothing to put in the box's place: the text stays.
    setStatusText(QStringLiteral("No CW heard in %1%2").arg(recording.fileName, set) + notes);
    return;
  }
  std::vector<live::TelemetryDocument::HeardAt> heard;
  heard.reserve(recording.lines.size());
  for (const live::ReceivedLine& line : recording.lines) heard.push_back({heard.size() + 1, line});
  document_.ExpectHeard(std::move(heard));
  ReplaceText(recording.Transcript());
  MarkSource(recording.fileName, true);
  // The decoding of the transcript has written its summary; the recording adds what it was.
  setStatusText(
      status_text_ +
      QStringLiteral(" \u2014 %1: %2, %3 WPM; %4")
          .arg(recording.fileName, ToneText(recording.ToneHz(), recording.setToneHz.has_value()))
          .arg(std::lround(recording.Wpm()))
          .arg(StartNote(recording)) +
      notes);
}

QString MainWindow::StartNote(const HeardRecording& recording) {
  if (!recording.start) {
    return QStringLiteral(
        "its start is not known: Received counts seconds into it (give the "
        "start under File > Open)");
  }
  return QStringLiteral("started %1 by %2")
      .arg(ReceivedText(*recording.start, true), recording.startFrom);
}

bool MainWindow::decodeRecordingAgain(std::optional<double> toneHz, QString* error) {
  if (recording_path_.isEmpty()) {
    if (error) *error = QStringLiteral("No recording was opened to decode again.");
    return false;
  }
  if (toneHz) {
    const QString problem = PointingProblem(*toneHz);
    if (!problem.isEmpty()) {
      if (error) *error = problem;
      return false;
    }
  }
  return StartRecording(recording_path_, error, toneHz);
}

void MainWindow::ShowRecordingWaterfall() {
  if (!waterfall_window_) return;
  waterfall_window_->show();
  waterfall_window_->raise();
}

void MainWindow::ApplyTheme() {
  const ThemeColours colours = ThemeColours::For(palette());
  SetColours(input_box_,
             {{QPalette::Base, colours.inputBackground}, {QPalette::Text, colours.inputText}});
  SetColours(large_view_,
             {{QPalette::Base, colours.inputBackground}, {QPalette::Text, colours.inputText}});
  SetColours(status_line_,
             {{QPalette::Base, colours.statusBackground}, {QPalette::Text, colours.statusText}});
  SetColours(record_counter_,
             {{QPalette::Base, colours.statusBackground}, {QPalette::Text, colours.counterText}});
  if (input_box_ != nullptr) {
    QList<QTextEdit::ExtraSelection> marks = input_box_->extraSelections();
    for (QTextEdit::ExtraSelection& mark : marks) {
      mark.format.setBackground(colours.shownLineBackground);
    }
    if (!marks.isEmpty()) input_box_->setExtraSelections(marks);
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    ApplyTheme();
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A recording given on the command line started before the window was on screen.
  if (recording_) recording_->showProgress();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  saveWindowSettings();
  StopRecording();
  stopListening();
  stopFollowing();
  QMainWindow::closeEvent(event);
}

void MainWindow::openFile(const QString& path) {
  QString error;
  if (!loadFile(path, &error)) showOpenError(error);
}

void MainWindow::showOpenError(const QString& error) {
  QMessageBox::warning(this, QStringLiteral("Open"), error);
}

void MainWindow::ChooseFileToOpen() {
  // Before anything was opened, the day's transcripts are where the operator's text is.
  QString folder = open_folder_;
  if (folder.isEmpty() && QFileInfo(Station::transcriptFolder()).isDir()) {
    folder = Station::transcriptFolder();
  }
  const std::optional<FilesToOpen> chosen = AskFilesToOpen(this, folder, start_text_);
  if (!chosen) return;
  start_text_ = chosen->startText;
  recording_start_ = chosen->start;
  openFiles(chosen->paths);
}

bool MainWindow::exportCsv(const QString& path, QString* error) {
  if (!ExportCsv(records(), path, error, recordSources())) return false;
  setStatusText(QDir::toNativeSeparators(path) + QStringLiteral(" exported"));
  return true;
}

void MainWindow::ChooseExportFile() {
  if (records().empty()) return;  // Ctrl+E on a text without frames: nothing to write
  // Beside the file opened and named after it, or after the day.
  QString folder = export_folder_;
  if (folder.isEmpty()) folder = opened_file_.isEmpty() ? QDir::currentPath() : open_folder_;
  const QString name = opened_file_.isEmpty()
                           ? DefaultExportName(QDate::currentDate())
                           : QFileInfo(opened_file_).completeBaseName() + QStringLiteral(".csv");
  QFileDialog dialog(this, QStringLiteral("Export CSV"), QDir(folder).filePath(name),
                     QStringLiteral("CSV files (*.csv);;All files (*)"));
  dialog.setObjectName(QStringLiteral("ExportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

  const QString chosen = dialog.selectedFiles().front();
  const QString path = WithCsvSuffix(chosen);
  // The dialog asked before replacing the name it returned, not the one with ".csv" added.
  if (path != chosen && QFileInfo::exists(path) &&
      QMessageBox::question(
          this, QStringLiteral("Export CSV"),
          QStringLiteral("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(path))) !=
          QMessageBox::Yes) {
    return;
  }
  QString error;
  if (!exportCsv(path, &error)) {
    QMessageBox::warning(this, QStringLiteral("Export CSV"), error);
    return;
  }
  export_folder_ = QFileInfo(path).absolutePath();
  settings_.saveFolders(Folders());
}

QStringList MainWindow::DraggedFiles(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  QStringList files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    files << url.toLocalFile();
  }
  return files;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Shift+Enter would put a line separator into the box: it looks like a new line, but the
  // decoder, like zantik-decode, reads on across it. A new line is what the operator asked for.
  if (watched == input_box_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers().testFlag(Qt::ShiftModifier)) {
      QKeyEvent plain(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ShiftModifier,
                      key->text(), key->isAutoRepeat(), key->count());
      QApplication::sendEvent(input_box_, &plain);
      return true;
    }
  }
  if (watched == large_view_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo)) {
    UndoLargeText();
    return true;
  }
  // A file dropped anywhere on the window opens like File > Open. On the input box this comes
  // before the box's own handling, which would paste the file's path; dragged text still goes
  // into the box as usual.
  if (watched == client_ && event->type() == QEvent::Resize) LayOutControls();
  // A click on a frame's line shows that frame's record.
  if (input_box_ && watched == input_box_->viewport() &&
      event->type() == QEvent::MouseButtonRelease) {
    auto* click = static_cast<QMouseEvent*>(event);
    if (click->button() == Qt::LeftButton && !input_box_->textCursor().hasSelection()) {
      const QTextCursor at = input_box_->cursorForPosition(click->position().toPoint());
      ShowRecordOfLine(static_cast<std::size_t>(at.blockNumber()) + 1);
    }
  }
  if (watched == client_ || (input_box_ && watched == input_box_->viewport()) ||
      (large_view_ && watched == large_view_->viewport())) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DraggedFiles(drag->mimeData()).isEmpty()) break;
        drag->acceptProposedAction();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = DraggedFiles(drop->mimeData());
        if (paths.isEmpty()) break;
        drop->acceptProposedAction();
        openFiles(paths);
        return true;
      }
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace zantik::ui
