/*
 * Builds and runs the Listen window over the main window's Station. The constructor lays out the
 * source controls, the live WaterfallView and the read-outs, then wires them up. Start goes to
 * startOrStop, which turns the chosen source into a live::SourceDescription and starts the
 * station. The station's listeningStarted, listeningStopped and interrupted signals come back to
 * ShowListening, which sets the controls and starts or stops a 100 ms timer that drives Tick. The
 * source box's entries and devices_ must stay in the same order, with UDP one past the last
 * device, because UdpChosen and startOrStop compare indices with devices_.size().
 */
#include "listen_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "main_window.h"
#include "station.h"
#include "tone_text.h"
#include "waterfall_view.h"
#include "window_placement.h"
#include "zantik/live/source_description.h"

namespace zantik::ui {
namespace {

// Added after every device, so its index in the source box equals devices_.size().
const QString kUdp = QStringLiteral("UDP");

// The sources as they are when the list is opened: a sound card plugged in since shows up.
class SourceBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;

 protected:
  // Refills the list just before it drops down, so a card plugged in since the last fill is
  // listed. FillSources keeps the current choice when it is still there.
  void showPopup() override {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
  }
};
// The Tick period: 100 ms, which gives ten updates a second while listening.
constexpr int kTickMs = 100;
// The bottom of the level meter: anything quieter, and the level when not listening, shows as -60
// dBFS.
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
  // Sized to the text "0000 Hz", so that read-outs of up to four digits fit in it.
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("0000 Hz")));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ListenWindow* ListenWindow::ShowInstance(MainWindow* window) {
  // Only a direct child of the main window counts, so each main window has at most one Listen
  // window. Later calls reuse it and skip placement, so a window the operator moved stays where it
  // is.
  auto* listen = window->findChild<ListenWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (listen == nullptr) {
    listen = new ListenWindow(window->station(), &window->windowSettings(), window);
    // Right of the main window if it fits there, else left of it, else where the system puts it.
    PlaceBeside(listen, window);
  }
  // The list is refilled on every show, so it matches the cards present at that moment.
  listen->FillSources();
  listen->show();
  listen->raise();
  listen->activateWindow();
  return listen;
}

ListenWindow::ListenWindow(Station* station, const WindowSettings* settings, QWidget* parent)
    : QWidget(parent, Qt::Window), station_(station), settings_(settings) {
  setObjectName(QStringLiteral("ListenWindow"));
  setWindowTitle(QStringLiteral("Listen"));

  auto* sources = new SourceBox(this);
  // The lambda captures this. The box is a child of the window, so it never outlives it.
  sources->beforePopup = [this] { FillSources(); };
  source_box_ = sources;
  source_box_->setObjectName(QStringLiteral("SourceBox"));
  source_box_->setAccessibleName(QStringLiteral("Source"));
  source_box_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  port_box_ = new QSpinBox(this);
  port_box_->setObjectName(QStringLiteral("PortBox"));
  port_box_->setAccessibleName(QStringLiteral("Port"));
  port_box_->setRange(1, 65535);
  port_box_->setValue(live::kDefaultUdpPort);
  port_box_->setToolTip(
      QStringLiteral("The UDP port on this computer the SDR program sends its "
                     "audio to (16-bit mono)"));
  address_box_ = new QLineEdit(QStringLiteral("127.0.0.1"), this);
  address_box_->setObjectName(QStringLiteral("AddressBox"));
  address_box_->setAccessibleName(QStringLiteral("Address"));
  address_box_->setToolTip(
      QStringLiteral("The address of this computer the audio is sent to: 127.0.0.1 for an SDR "
                     "program on this computer, 0.0.0.0 for any (another computer on the "
                     "network)"));
  address_box_->setMaximumWidth(
      address_box_->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 16);
  rate_box_ = new QComboBox(this);
  rate_box_->setObjectName(QStringLiteral("RateBox"));
  rate_box_->setAccessibleName(QStringLiteral("Rate"));
  rate_box_->setEditable(true);
  // The editable list offers common rates from the receiver's lowest to its highest. The validator
  // lets any whole number from 1 to 999999 be typed; ParseSourceDescription checks the rate when
  // listening starts.
  for (const int rate : {live::kLowestSampleRate, 11025, 16000, 22050, 24000, 32000, 44100,
                         live::kDefaultSampleRate, 96000, live::kHighestSampleRate}) {
    rate_box_->addItem(QString::number(rate));
  }
  rate_box_->setCurrentText(QString::number(live::kDefaultSampleRate));
  rate_box_->setValidator(new QIntValidator(1, 999999, rate_box_));
  rate_box_->setToolTip(QStringLiteral("The sample rate of the UDP audio, in samples a second "
                                       "(gqrx: %1)")
                            .arg(live::kDefaultSampleRate));
  start_button_ = new QPushButton(QStringLiteral("Start"), this);
  start_button_->setObjectName(QStringLiteral("StartButton"));
  start_button_->setDefault(true);

  waterfall_ = new WaterfallView(this);
  waterfall_->setObjectName(QStringLiteral("Waterfall"));
  waterfall_->setAccessibleName(QStringLiteral("Waterfall"));

  level_meter_ = new QProgressBar(this);
  level_meter_->setObjectName(QStringLiteral("LevelMeter"));
  level_meter_->setAccessibleName(QStringLiteral("Level"));
  level_meter_->setRange(kLevelFloorDb, 0);
  level_meter_->setValue(kLevelFloorDb);
  level_meter_->setFormat(QStringLiteral("%v dBFS"));
  level_meter_->setToolTip(QStringLiteral("The loudest of the audio, in dB below full scale"));
  tone_readout_ = Readout(QStringLiteral("Tone"), QStringLiteral("ToneReadout"), this);
  tone_readout_->setMinimumWidth(
      tone_readout_->fontMetrics().horizontalAdvance(ToneText(2900, /*set=*/true)));
  speed_readout_ = Readout(QStringLiteral("Speed"), QStringLiteral("SpeedReadout"), this);
  search_button_ = new QPushButton(QStringLiteral("S&earch"), this);
  search_button_->setObjectName(QStringLiteral("SearchButton"));
  search_button_->setAccessibleName(QStringLiteral("Search for the tone"));
  search_button_->setToolTip(
      QStringLiteral("Find the beacon's tone anywhere again, instead of following the tone "
                     "set by a click on the waterfall (a double-click on it does the same)"));

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("ListenMessage"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* controls = new QHBoxLayout;
  controls->addWidget(Caption(QStringLiteral("&Source:"), source_box_, this));
  controls->addWidget(source_box_, 1);
  controls->addSpacing(8);
  controls->addWidget(Caption(QStringLiteral("&Address:"), address_box_, this));
  controls->addWidget(address_box_);
  controls->addWidget(Caption(QStringLiteral("&Port:"), port_box_, this));
  controls->addWidget(port_box_);
  controls->addWidget(Caption(QStringLiteral("&Rate:"), rate_box_, this));
  controls->addWidget(rate_box_);
  controls->addSpacing(8);
  controls->addWidget(start_button_);

  auto* readouts = new QHBoxLayout;
  readouts->addWidget(new QLabel(QStringLiteral("Level:"), this));
  readouts->addWidget(level_meter_, 1);
  readouts->addSpacing(12);
  readouts->addWidget(new QLabel(QStringLiteral("Tone:"), this));
  readouts->addWidget(tone_readout_);
  readouts->addWidget(search_button_);
  readouts->addSpacing(12);
  readouts->addWidget(new QLabel(QStringLiteral("Speed:"), this));
  readouts->addWidget(speed_readout_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(waterfall_, 1);
  layout->addLayout(readouts);
  layout->addWidget(message_);

  ticker_ = new QTimer(this);
  ticker_->setInterval(kTickMs);
  connect(ticker_, &QTimer::timeout, this, &ListenWindow::Tick);
  connect(start_button_, &QPushButton::clicked, this, &ListenWindow::startOrStop);
  connect(waterfall_, &WaterfallView::toneClicked, this, &ListenWindow::SetTone);
  connect(waterfall_, &WaterfallView::searchClicked, this, &ListenWindow::SearchTone);
  connect(search_button_, &QPushButton::clicked, this, &ListenWindow::SearchTone);
  // Changing the source while idle runs ShowListening again, which enables the address, port and
  // rate only when UDP is chosen.
  connect(source_box_, &QComboBox::currentIndexChanged, this,
          [this] { ShowListening(station_->isListening()); });
  connect(station_, &Station::listeningStarted, this, [this] { ShowListening(true); });
  connect(station_, &Station::listeningStopped, this, [this] { ShowListening(false); });
  // The station stopped on its own. ShowListening runs first and may write its "Stopped" text; the
  // reason is then shown over that text.
  connect(station_, &Station::interrupted, this, [this](const QString& reason) {
    ShowListening(false);
    ShowError(reason);
  });
  // A card plugged in or out while the window is open.
  auto* media = new QMediaDevices(this);
  connect(media, &QMediaDevices::audioInputsChanged, this, &ListenWindow::FillSources);

  // showChoices does nothing if the station is already listening: the boxes then keep their
  // defaults, and ShowListening disables them.
  showChoices(settings_->listen());
  ShowListening(station_->isListening());
  resize(sizeHint().expandedTo(QSize(560, 380)));
}

ListenChoices ListenWindow::choices() const {
  ListenChoices choices;
  choices.source = source_box_->currentText();
  choices.address = address_box_->text().trimmed();
  choices.port = port_box_->value();
  bool ok = false;
  // A rate that does not parse as an integer leaves choices.rate at the ListenChoices default.
  const int rate = rate_box_->currentText().trimmed().toInt(&ok);
  if (ok) choices.rate = rate;
  // The tone comes from the station, not from a box, because clicks on the waterfall set it there.
  choices.tone_hz = station_->setToneHz();
  return choices;
}

void ListenWindow::showChoices(const ListenChoices& choices) {
  // Ignored while listening, so the boxes keep showing what is being listened to.
  if (station_->isListening()) return;
  address_box_->setText(choices.address);
  port_box_->setValue(choices.port);
  rate_box_->setCurrentText(QString::number(choices.rate));
  // FillSources keeps the source shown when it is still there.
  {
    // The remembered source becomes the only entry, with signals blocked so that
    // currentIndexChanged does not fire. FillSources then reads it as the current text and
    // reselects it if a source of that name is still there; otherwise it chooses UDP.
    const QSignalBlocker quiet(source_box_);
    source_box_->clear();
    source_box_->addItem(choices.source);
  }
  FillSources();
  Tick();
}

void ListenWindow::FillSources() {
  // Read before the box is cleared. The choice is matched again by its text, because device
  // indices can shift when cards come and go.
  const QString chosen = source_box_->currentText();
  devices_ = QMediaDevices::audioInputs();
  // Blocked for the rest of the method, so clearing and refilling do not fire currentIndexChanged.
  // The UDP boxes are enabled or disabled explicitly at the end instead.
  QSignalBlocker quiet(source_box_);
  source_box_->clear();
  for (const QAudioDevice& device : devices_) source_box_->addItem(device.description());
  source_box_->addItem(kUdp);
  const int keep = source_box_->findText(chosen);
  // UDP unless chosen otherwise: an SDR program is how most operators hear the beacon.
  source_box_->setCurrentIndex(keep >= 0 ? keep : static_cast<int>(devices_.size()));
  // The UDP boxes stay disabled while listening, even when UDP is chosen.
  SetUdpEnabled(!station_->isListening() && UdpChosen());
}

void ListenWindow::SetUdpEnabled(bool enabled) {
  for (QWidget* box : {static_cast<QWidget*>(address_box_), static_cast<QWidget*>(port_box_),
                       static_cast<QWidget*>(rate_box_)}) {
    box->setEnabled(enabled);
  }
}

bool ListenWindow::UdpChosen() const {
  return source_box_->currentIndex() == static_cast<int>(devices_.size());
}

void ListenWindow::startOrStop() {
  // While listening, the button stops the station.
  if (station_->isListening()) {
    station_->stop();
    return;
  }
  const int index = source_box_->currentIndex();
  std::optional<live::SourceDescription> description;
  // Indices below devices_.size() are sound cards, looked up by the device id taken from the fill
  // that built the list.
  if (index >= 0 && index < devices_.size()) {
    description = live::SourceDescription::SoundCard(devices_.at(index).id().toStdString());
  } else {
    // The boxes are the parts of a UDP source's description.
    std::string problem;
    description = live::ParseSourceDescription(QStringLiteral("udp:%1:%2@%3")
                                                   .arg(address_box_->text().trimmed())
                                                   .arg(port_box_->value())
                                                   .arg(rate_box_->currentText().trimmed())
                                                   .toStdString(),
                                               &problem);
    if (!description) {
      ShowError(QStringLiteral("Cannot listen: %1").arg(QString::fromStdString(problem)));
      return;
    }
  }
  QString error;
  // A failed start shows the station's error and leaves the saved choices untouched.
  if (!station_->start(*description, &error)) {
    ShowError(error);
    return;
  }
  // Kept now rather than at the end of the run: a run that ends badly still leaves them.
  settings_->saveListen(choices());
}

QString ListenWindow::TranscriptPath() {
  // The current time in seconds, so the path shown is the transcript for this moment.
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  return QDir::toNativeSeparators(Station::transcriptPathFor(now));
}

QString ListenWindow::TranscriptFileWritten() const {
  // Empty when the station wrote no transcript; ShowListening then shows a plain "Stopped."
  return QDir::toNativeSeparators(station_->readings().transcriptPath);
}

void ListenWindow::ShowListening(bool listening) {
  start_button_->setText(listening ? QStringLiteral("Stop") : QStringLiteral("Start"));
  start_button_->setAccessibleName(start_button_->text());
  source_box_->setEnabled(!listening);
  SetUdpEnabled(!listening && UdpChosen());
  // Null when stopped. The station's lock is handed over together with the waterfall it guards.
  waterfall_->setWaterfall(listening ? station_->waterfall() : nullptr, &station_->waterfallLock());
  if (listening) {
    message_->setText(ListeningText());
    ticker_->start();
  } else {
    ticker_->stop();
    // Only a message about listening is replaced. Any other message, such as the reason a click
    // was refused, is left standing.
    if (message_->text().startsWith(QStringLiteral("Listening"))) {
      const QString kept = TranscriptFileWritten();
      message_->setText(kept.isEmpty()
                            ? QStringLiteral("Stopped.")
                            : QStringLiteral("Stopped. The lines heard are in %1.").arg(kept));
    }
  }
  // One more Tick after stopping drops the level to the floor and the speed to a dash.
  Tick();
}

void ListenWindow::ShowError(const QString& error) { message_->setText(error); }

QString ListenWindow::ListeningText() const {
  return QStringLiteral("Listening to %1. Every line heard also goes to %2.")
      .arg(station_->sourceName(), TranscriptPath());
}

void ListenWindow::SetTone(double hz) {
  const QString problem = PointingProblem(hz);
  if (!problem.isEmpty()) {
    ShowError(problem);
    // Remembered so that the next accepted click can put the listening text back in place of the
    // reason.
    click_refused_ = true;
    return;
  }
  // A refused click before this one is no longer the news.
  if (click_refused_) message_->setText(station_->isListening() ? ListeningText() : QString());
  click_refused_ = false;
  // The tone goes to the station even when it is not listening; Tick then shows it as set.
  station_->setTone(hz);
  Tick();
}

void ListenWindow::SearchTone() {
  station_->searchTone();
  Tick();
}

void ListenWindow::Tick() {
  const bool listening = station_->isListening();
  // The waterfall redraws only while listening, but the readings are read on every Tick.
  if (listening) waterfall_->refresh();
  const Station::Readings readings = station_->readings();
  level_meter_->setValue(
      std::max(kLevelFloorDb, static_cast<int>(std::lround(listening ? readings.levelDb : -100))));
  const std::optional<double> set = station_->setToneHz();
  // A tone the operator set is shown even before it is heard: it is where the signal is awaited.
  if (listening && (readings.toneHeard || set)) {
    // While listening, the tone heard is shown, marked as set when a set tone is being followed.
    tone_readout_->setText(ToneText(readings.toneHz, set.has_value()));
  } else if (set) {
    tone_readout_->setText(ToneText(*set, true));
  } else {
    tone_readout_->setText(QStringLiteral("\u2014"));
  }
  if (listening && readings.toneHeard) {
    speed_readout_->setText(QStringLiteral("%1 WPM").arg(std::lround(readings.wpm)));
  } else {
    speed_readout_->setText(QStringLiteral("\u2014"));
  }
  // Search is enabled only while a tone is set.
  search_button_->setEnabled(set.has_value());
  // Passes 0 when no tone is set.
  waterfall_->markSetTone(set.value_or(0));
}

void ListenWindow::closeEvent(QCloseEvent* event) {
  // A window that is not there cannot be stopped from: closing it stops listening.
  if (station_->isListening()) station_->stop();
  QWidget::closeEvent(event);
}

}  // namespace zantik::ui
