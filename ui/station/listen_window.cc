#include "listen_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "station.h"
#include "main_window.h"
#include "tone_text.h"
#include "waterfall_view.h"

namespace zantik::ui {
namespace {

const QString kUdp = QStringLiteral("UDP");

// The sources as they are when the list is opened: a sound card plugged in since shows up.
class SourceBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;

 protected:
  void showPopup() override {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
  }
};
constexpr int kTickMs = 100;
constexpr int kLevelFloorDb = -60;

QLabel* Caption(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// A read-out: its name says what it shows, for a screen reader as for the eye.
QLabel* Readout(const QString& name, const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("\u2014"), parent);
  label->setObjectName(objectName);
  label->setAccessibleName(name);
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("0000 Hz")));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ListenWindow* ListenWindow::ShowInstance(MainWindow* window) {
  auto* listen = window->findChild<ListenWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (listen == nullptr) {
    listen = new ListenWindow(window);
    listen->PlaceBeside(window);
  }
  listen->FillSources();
  listen->show();
  listen->raise();
  listen->activateWindow();
  return listen;
}

ListenWindow::ListenWindow(MainWindow* window) : QWidget(window, Qt::Window), window_(window) {
  setObjectName(QStringLiteral("ListenWindow"));
  setWindowTitle(QStringLiteral("Listen"));

  auto* sources = new SourceBox(this);
  sources->beforePopup = [this] { FillSources(); };
  sourceBox_ = sources;
  sourceBox_->setObjectName(QStringLiteral("SourceBox"));
  sourceBox_->setAccessibleName(QStringLiteral("Source"));
  sourceBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  portBox_ = new QSpinBox(this);
  portBox_->setObjectName(QStringLiteral("PortBox"));
  portBox_->setAccessibleName(QStringLiteral("Port"));
  portBox_->setRange(1, 65535);
  portBox_->setValue(Station::kDefaultPort);
  portBox_->setToolTip(
      QStringLiteral("The UDP port on this computer the SDR program sends its "
                     "audio to (16-bit mono)"));
  addressBox_ = new QLineEdit(QStringLiteral("127.0.0.1"), this);
  addressBox_->setObjectName(QStringLiteral("AddressBox"));
  addressBox_->setAccessibleName(QStringLiteral("Address"));
  addressBox_->setToolTip(
      QStringLiteral("The address of this computer the audio is sent to: 127.0.0.1 for an SDR "
                     "program on this computer, 0.0.0.0 for any (another computer on the "
                     "network)"));
  addressBox_->setMaximumWidth(
      addressBox_->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 16);
  rateBox_ = new QComboBox(this);
  rateBox_->setObjectName(QStringLiteral("RateBox"));
  rateBox_->setAccessibleName(QStringLiteral("Rate"));
  rateBox_->setEditable(true);
  for (const int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000}) {
    rateBox_->addItem(QString::number(rate));
  }
  rateBox_->setCurrentText(QString::number(Station::kDefaultRate));
  rateBox_->setValidator(new QIntValidator(1, 999999, rateBox_));
  rateBox_->setToolTip(QStringLiteral("The sample rate of the UDP audio, in samples a second "
                                      "(gqrx: 48000)"));
  startButton_ = new QPushButton(QStringLiteral("Start"), this);
  startButton_->setObjectName(QStringLiteral("StartButton"));
  startButton_->setDefault(true);

  waterfall_ = new WaterfallView(this);
  waterfall_->setObjectName(QStringLiteral("Waterfall"));
  waterfall_->setAccessibleName(QStringLiteral("Waterfall"));

  levelMeter_ = new QProgressBar(this);
  levelMeter_->setObjectName(QStringLiteral("LevelMeter"));
  levelMeter_->setAccessibleName(QStringLiteral("Level"));
  levelMeter_->setRange(kLevelFloorDb, 0);
  levelMeter_->setValue(kLevelFloorDb);
  levelMeter_->setFormat(QStringLiteral("%v dBFS"));
  levelMeter_->setToolTip(QStringLiteral("The loudest of the audio, in dB below full scale"));
  toneReadout_ = Readout(QStringLiteral("Tone"), QStringLiteral("ToneReadout"), this);
  toneReadout_->setMinimumWidth(
      toneReadout_->fontMetrics().horizontalAdvance(ToneText(2900, /*set=*/true)));
  speedReadout_ = Readout(QStringLiteral("Speed"), QStringLiteral("SpeedReadout"), this);
  searchButton_ = new QPushButton(QStringLiteral("S&earch"), this);
  searchButton_->setObjectName(QStringLiteral("SearchButton"));
  searchButton_->setAccessibleName(QStringLiteral("Search for the tone"));
  searchButton_->setToolTip(
      QStringLiteral("Find the beacon's tone anywhere again, instead of following the tone "
                     "set by a click on the waterfall (a double-click on it does the same)"));

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("ListenMessage"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* controls = new QHBoxLayout;
  controls->addWidget(Caption(QStringLiteral("&Source:"), sourceBox_, this));
  controls->addWidget(sourceBox_, 1);
  controls->addSpacing(8);
  controls->addWidget(Caption(QStringLiteral("&Address:"), addressBox_, this));
  controls->addWidget(addressBox_);
  controls->addWidget(Caption(QStringLiteral("&Port:"), portBox_, this));
  controls->addWidget(portBox_);
  controls->addWidget(Caption(QStringLiteral("&Rate:"), rateBox_, this));
  controls->addWidget(rateBox_);
  controls->addSpacing(8);
  controls->addWidget(startButton_);

  auto* readouts = new QHBoxLayout;
  readouts->addWidget(new QLabel(QStringLiteral("Level:"), this));
  readouts->addWidget(levelMeter_, 1);
  readouts->addSpacing(12);
  readouts->addWidget(new QLabel(QStringLiteral("Tone:"), this));
  readouts->addWidget(toneReadout_);
  readouts->addWidget(searchButton_);
  readouts->addSpacing(12);
  readouts->addWidget(new QLabel(QStringLiteral("Speed:"), this));
  readouts->addWidget(speedReadout_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(waterfall_, 1);
  layout->addLayout(readouts);
  layout->addWidget(message_);

  ticker_ = new QTimer(this);
  ticker_->setInterval(kTickMs);
  connect(ticker_, &QTimer::timeout, this, &ListenWindow::Tick);
  connect(startButton_, &QPushButton::clicked, this, &ListenWindow::startOrStop);
  connect(waterfall_, &WaterfallView::toneClicked, this, &ListenWindow::SetTone);
  connect(waterfall_, &WaterfallView::searchClicked, this, &ListenWindow::SearchTone);
  connect(searchButton_, &QPushButton::clicked, this, &ListenWindow::SearchTone);
  connect(sourceBox_, &QComboBox::currentIndexChanged, this,
          [this] { ShowListening(window_->isListening()); });
  connect(window_, &MainWindow::listeningChanged, this, &ListenWindow::ShowListening);
  connect(window_->station(), &Station::interrupted, this, &ListenWindow::ShowError);
  // A card plugged in or out while the window is open.
  auto* media = new QMediaDevices(this);
  connect(media, &QMediaDevices::audioInputsChanged, this, &ListenWindow::FillSources);

  ShowListening(window_->isListening());
  resize(sizeHint().expandedTo(QSize(560, 380)));
}

void ListenWindow::FillSources() {
  const QString chosen = sourceBox_->currentText();
  devices_ = QMediaDevices::audioInputs();
  QSignalBlocker quiet(sourceBox_);
  sourceBox_->clear();
  for (const QAudioDevice& device : devices_) sourceBox_->addItem(device.description());
  sourceBox_->addItem(kUdp);
  const int keep = sourceBox_->findText(chosen);
  // UDP unless chosen otherwise: an SDR program is how most operators hear the beacon.
  sourceBox_->setCurrentIndex(keep >= 0 ? keep : static_cast<int>(devices_.size()));
  SetUdpEnabled(!window_->isListening() && UdpChosen());
}

void ListenWindow::PlaceBeside(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr || !window->isVisible()) return;
  const QRect room = screen->availableGeometry();
  const QRect main = window->frameGeometry();
  // Right of the main window if it fits there, else left of it, else where the system puts it.
  const QSize size = frameSize().expandedTo(this->size());
  const int top =
      std::clamp(main.top(), room.top(), std::max(room.top(), room.bottom() - size.height()));
  if (main.right() + size.width() < room.right()) {
    move(main.right() + 1, top);
  } else if (main.left() - size.width() > room.left()) {
    move(main.left() - size.width(), top);
  }
}

void ListenWindow::SetUdpEnabled(bool enabled) {
  for (QWidget* box : {static_cast<QWidget*>(addressBox_), static_cast<QWidget*>(portBox_),
                       static_cast<QWidget*>(rateBox_)}) {
    box->setEnabled(enabled);
  }
}

bool ListenWindow::UdpChosen() const {
  return sourceBox_->currentIndex() == static_cast<int>(devices_.size());
}

void ListenWindow::startOrStop() {
  if (window_->isListening()) {
    window_->stopListening();
    return;
  }
  QString error;
  const int index = sourceBox_->currentIndex();
  bool started = false;
  if (index >= 0 && index < devices_.size()) {
    started = window_->startListeningAudio(devices_.at(index), &error);
  } else {
    bool number = false;
    const int rate = rateBox_->currentText().trimmed().toInt(&number);
    if (!number || rate < 8000 || rate > 192000) {
      ShowError(QStringLiteral("The rate '%1' is not a number of samples a second from 8000 "
                               "to 192000")
                    .arg(rateBox_->currentText()));
      return;
    }
    started = window_->startListeningUdp(addressBox_->text().trimmed(),
                                         static_cast<quint16>(portBox_->value()), rate, &error);
  }
  if (!started) ShowError(error);
}

void ListenWindow::ShowListening(bool listening) {
  startButton_->setText(listening ? QStringLiteral("Stop") : QStringLiteral("Start"));
  startButton_->setAccessibleName(startButton_->text());
  sourceBox_->setEnabled(!listening);
  SetUdpEnabled(!listening && UdpChosen());
  Station* station = window_->station();
  waterfall_->setWaterfall(listening ? station->waterfall() : nullptr, &station->waterfallLock());
  if (listening) {
    message_->setText(ListeningText());
    ticker_->start();
  } else {
    ticker_->stop();
    if (message_->text().startsWith(QStringLiteral("Listening"))) {
      const QString kept = window_->transcriptFileWritten();
      message_->setText(kept.isEmpty()
                            ? QStringLiteral("Stopped.")
                            : QStringLiteral("Stopped. The lines heard are in %1.").arg(kept));
    }
  }
  Tick();
}

void ListenWindow::ShowError(const QString& error) { message_->setText(error); }

QString ListenWindow::ListeningText() const {
  return QStringLiteral("Listening to %1. Every line heard also goes to %2.")
      .arg(window_->station()->sourceName(), window_->transcriptPath());
}

void ListenWindow::SetTone(double hz) {
  const QString problem = PointingProblem(hz);
  if (!problem.isEmpty()) {
    ShowError(problem);
    clickRefused_ = true;
    return;
  }
  // A refused click before this one is no longer the news.
  if (clickRefused_) message_->setText(window_->isListening() ? ListeningText() : QString());
  clickRefused_ = false;
  window_->station()->setTone(hz);
  Tick();
}

void ListenWindow::SearchTone() {
  window_->station()->searchTone();
  Tick();
}

void ListenWindow::Tick() {
  Station* station = window_->station();
  const bool listening = window_->isListening();
  if (listening) waterfall_->refresh();
  const Station::Readings readings = station->readings();
  levelMeter_->setValue(std::max(
      kLevelFloorDb, static_cast<int>(std::lround(listening ? readings.levelDb : -100))));
  const std::optional<double> set = station->setToneHz();
  // A tone the operator set is shown even before it is heard: it is where the signal is awaited.
  if (listening && (readings.toneHeard || set)) {
    toneReadout_->setText(ToneText(readings.toneHz, set.has_value()));
  } else if (set) {
    toneReadout_->setText(ToneText(*set, true));
  } else {
    toneReadout_->setText(QStringLiteral("\u2014"));
  }
  if (listening && readings.toneHeard) {
    speedReadout_->setText(QStringLiteral("%1 WPM").arg(std::lround(readings.wpm)));
  } else {
    speedReadout_->setText(QStringLiteral("\u2014"));
  }
  searchButton_->setEnabled(set.has_value());
  waterfall_->markSetTone(set.value_or(0));
}

void ListenWindow::closeEvent(QCloseEvent* event) {
  // A window that is not there cannot be stopped from: closing it stops listening.
  if (window_->isListening()) window_->stopListening();
  QWidget::closeEvent(event);
}

}  // namespace zantik::ui
