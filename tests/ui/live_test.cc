// The window while it listens or follows a log: File > Listen... on UDP audio (frames, times,
// the Listen window's controls, pointing at the tone on its waterfall, a port taken, bad
// datagrams, closing mid-pass), File > Follow
// Log... (lines as they complete, time lines, truncation), and the day's transcript file read
// back as a log.

#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "archive_keeper.h"
#include "channel_chart.h"
#include "followed_lines.h"
#include "listen_window.h"
#include "main_window.h"
#include "station.h"
#include "temporary_home.h"
#include "waterfall_view.h"
#include "zantik/archive/archive.h"
#include "zantik/archive/history.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/cw/waterfall.h"

using zantik::DecodeResult;
using zantik::ReceivedClock;
using zantik::TelemetryRecord;
using zantik::ui::ListenWindow;
using zantik::ui::MainWindow;

namespace {

// The demodulator runs hundreds of times faster than real time, but not under the sanitizers
// on a busy machine.
constexpr int kHearTimeoutMs = 120000;
constexpr int kSampleRate = 48000;

double UtcNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

DecodeResult Decode(const QByteArray& text) {
  return zantik::DecodeBeaconText(std::string_view(text.constData(), std::size_t(text.size())));
}

// A UDP port nobody listens on just now.
quint16 FreePort() {
  QUdpSocket probe;
  probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.localPort();
}

// The bytes waiting in the receive queue of the UDP socket bound to port (from
// /proc/net/udp); -1 while none is bound there.
long UdpQueue(quint16 port) {
  QFile table(QStringLiteral("/proc/net/udp"));
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  // Bound to 127.0.0.1 or to any address.
  const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  // A file of /proc says it is empty: it is read to its end, not to its size.
  const QList<QByteArray> lines = table.readAll().split('\n');
  for (const QByteArray& line : lines) {
    const QStringList fields =
        QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 5 || !fields[1].endsWith(local)) continue;
    return fields[4].section(QLatin1Char(':'), 1).toLong(nullptr, 16);
  }
  return -1;
}

// Audio as gqrx sends it: 16-bit little-endian mono in datagrams of 1024 samples, as fast as the
// station takes them (the station reads them on a thread of its own), so that none is lost.
void SendAudio(quint16 port, const std::vector<float>& samples) {
  QUdpSocket sender;
  constexpr std::size_t kDatagram = 1024;
  QByteArray bytes;
  for (std::size_t at = 0; at < samples.size(); at += kDatagram) {
    bytes.clear();
    for (std::size_t i = at; i < std::min(samples.size(), at + kDatagram); ++i) {
      const auto v = static_cast<qint16>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767));
      bytes.append(static_cast<char>(v & 0xFF)).append(static_cast<char>((v >> 8) & 0xFF));
    }
    sender.writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), port);
    QCoreApplication::processEvents();
    QDeadlineTimer patience(10000);
    while (UdpQueue(port) > 64 * 1024 && !patience.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      QThread::usleep(500);
    }
  }
}

bool AppendToFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray kFrameA =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
const QByteArray kFrameB = "QX0Z QXZANTIK G7 B02";
const QByteArray kFrameC = "QX0Z QXZANTIK G7 C03";

}  // namespace

class LiveTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale::c());
    QVERIFY(data_home_.isValid());
    // The day's transcript goes under here, as under ~/.local/share.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_home_.path()));
    zantik::cw::SynthesisOptions options;
    options.sample_rate = kSampleRate;
    options.frames = 2;
    options.custom_fraction = 0.5;
    options.snr_db = 10;
    options.tone_hz = 712;
    options.seed = 7;
    options.lead_seconds = 3;  // the last line is complete before the audio ends
    pass_ = zantik::cw::Synthesize(options);
    // Another station 400 Hz above the beacon, 6 dB louder: the search would follow it.
    options.other_offset_hz = 400;
    options.other_db = 6;
    options.snr_db = 20;
    beside_louder_ = zantik::cw::Synthesize(options);
  }

  void init() {
    QDir(zantik::ui::Station::transcriptFolder()).removeRecursively();
    // What the test before chose to listen to (kept as listening started) is not this one's.
    QFile::remove(zantik::ui::WindowSettings::DefaultPath());
    window_ = new MainWindow;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    input_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    status_ = window_->findChild<QLineEdit*>(QStringLiteral("Text7"));
  }
  void cleanup() { delete window_; }

  // The Listen window as an operator meets it, listening to UDP audio that starts with garbage:
  // the frames arrive with their UTC times, the read-outs show the tone, Stop keeps the text,
  // and the transcript file decodes to the same frames at the same times.
  void listensToUdpAudio() {
    ListenWindow* listen = ListenWindow::ShowInstance(window_);
    QCOMPARE(ListenWindow::ShowInstance(window_), listen);  // one instance
    QCOMPARE(listen->windowTitle(), QStringLiteral("Listen"));
    QVERIFY(!listen->isModal());
    for (const char* name : {"Source", "Port", "Waterfall", "Level", "Tone", "Speed"}) {
      const auto named = listen->findChildren<QWidget*>();
      QVERIFY2(std::any_of(named.begin(), named.end(),
                           [&](QWidget* w) { return w->accessibleName() == name; }),
               name);
    }
    auto* source = listen->findChild<QComboBox*>(QStringLiteral("SourceBox"));
    auto* port = listen->findChild<QSpinBox*>(QStringLiteral("PortBox"));
    auto* start = listen->findChild<QPushButton*>(QStringLiteral("StartButton"));
    QCOMPARE(source->currentText(), QStringLiteral("UDP"));
    QCOMPARE(port->value(), 7355);
    QCOMPARE(start->text(), QStringLiteral("Start"));

    const quint16 where = FreePort();
    port->setValue(where);
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(window_->isListening());
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    QVERIFY(!port->isEnabled());
    const QString udp = QStringLiteral("UDP 127.0.0.1:%1").arg(where);
    QVERIFY2(status_->text().startsWith(QStringLiteral("Listening: ") + udp),
             qPrintable(status_->text()));
    QVERIFY2(status_->text().contains(window_->transcriptPath()), qPrintable(status_->text()));

    // Datagrams of no use first: empty, one byte, an odd count, noise.
    {
      QUdpSocket sender;
      const QHostAddress local(QHostAddress::LocalHost);
      for (const QByteArray& junk : {QByteArray(), QByteArray(1, '\x7f'), QByteArray(1023, '\xff'),
                                     QByteArray(65000, '\x80')}) {
        sender.writeDatagram(junk, local, where);
        QCoreApplication::processEvents();
      }
    }
    // Halfway through the last frame, the read-outs show the signal.
    const double sentAt = UtcNow();
    const auto half =
        static_cast<std::ptrdiff_t>((pass_.frames.back().start_seconds + 5) * kSampleRate);
    SendAudio(where, std::vector<float>(pass_.samples.begin(), pass_.samples.begin() + half));
    auto* tone = listen->findChild<QLabel*>(QStringLiteral("ToneReadout"));
    QTRY_VERIFY(tone->text().endsWith(QStringLiteral(" Hz")));
    QVERIFY2(std::abs(tone->text().chopped(3).toInt() - 712) <= 20, qPrintable(tone->text()));
    QCOMPARE(listen->findChild<QLabel*>(QStringLiteral("SpeedReadout"))->text(),
             QStringLiteral("20 WPM"));
    QVERIFY(listen->findChild<QProgressBar*>(QStringLiteral("LevelMeter"))->value() > -60);
    QVERIFY(window_->station()->waterfall()->rows_made() > 0);
    QTRY_VERIFY2(status_->text().contains(udp + QStringLiteral(", ")) &&
                     status_->text().contains(QStringLiteral(" WPM")),
                 qPrintable(status_->text()));

    SendAudio(where, std::vector<float>(pass_.samples.begin() + half, pass_.samples.end()));
    QTRY_COMPARE_WITH_TIMEOUT(window_->records().size(), pass_.frames.size(), kHearTimeoutMs);
    QTest::qWait(100);
    QCOMPARE(input_->horizontalScrollBar()->value(), 0);  // lines are shown from their start
    // The newest frame is the one on show.
    QCOMPARE(window_->findChild<QLineEdit*>(QStringLiteral("Text2"))->text(),
             QStringLiteral("#%1 / %1").arg(pass_.frames.size()));

    const std::vector<TelemetryRecord> heard = window_->records();
    for (std::size_t i = 0; i < heard.size(); ++i) {
      const DecodeResult truth = Decode(QByteArray::fromStdString(pass_.frames[i].text));
      QCOMPARE(heard[i].value, truth.records.at(0).value);
      QVERIFY(heard[i].received);
      QCOMPARE(heard[i].received_clock, ReceivedClock::kUtc);
      // Sent faster than real time: each frame is dated when its audio came, in order, never
      // before the stream began nor after it was heard.
      QVERIFY2(*heard[i].received >= sentAt - 1 && *heard[i].received <= UtcNow(),
               qPrintable(QString::number(*heard[i].received - sentAt)));
      if (i > 0) QVERIFY(*heard[i].received >= *heard[i - 1].received);
    }

    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!window_->isListening());
    QCOMPARE(start->text(), QStringLiteral("Start"));
    QVERIFY(status_->text().startsWith(QStringLiteral("Listening stopped")));
    QCOMPARE(window_->records().size(), pass_.frames.size());  // the text stays

    // The day's file: each line after its time line, and it decodes like any log.
    const QString path = window_->transcriptFileWritten();
    QCOMPARE(QFileInfo(path).dir().absolutePath(),
             QDir(data_home_.filePath("zantik")).absolutePath());
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("rx-")));
    const QByteArray kept = ReadFile(path);
    const QList<QByteArray> lines = kept.trimmed().split('\n');
    for (qsizetype i = 0; i < lines.size(); i += 2) {
      QVERIFY2(zantik::ReadTimeLine(lines[i].toStdString()), lines[i].constData());
    }
    const DecodeResult fromFile = Decode(kept);
    QCOMPARE(fromFile.records.size(), heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      QCOMPARE(fromFile.records[i].value, heard[i].value);
      QCOMPARE(fromFile.records[i].received_clock, ReceivedClock::kUtc);
      QVERIFY(std::abs(*fromFile.records[i].received - *heard[i].received) < 0.06);
    }

    // The archive has every frame as it was heard, from the address listened on; Add to Archive
    // does not store them again.
    window_->archive()->waitUntilStored();
    zantik::archive::Archive archive(window_->archive()->archivePath());
    std::vector<zantik::archive::StoredFrame> archived;
    std::string error;
    QVERIFY2(zantik::archive::ForEachFrame(
                 archive, {},
                 [&archived](const zantik::archive::StoredFrame& frame) {
                   archived.push_back(frame);
                   return true;
                 },
                 &error),
             error.c_str());
    QCOMPARE(archived.size(), heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      QCOMPARE(archived[i].frame.text, pass_.frames[i].text);
      QCOMPARE(archived[i].frame.record.received, heard[i].received);
      QCOMPARE(archived[i].frame.source.kind, zantik::archive::SourceKind::kUdp);
      QCOMPARE(QString::fromStdString(archived[i].frame.source.location),
               QStringLiteral("127.0.0.1:%1").arg(where));
    }
    QVERIFY(!window_->addToArchive());
  }

  // The operator points at the beacon before listening, beside a louder station: the read-out
  // says the tone is set, listening follows it from the first datagram and copies the frames; a
  // click outside the beacon's band sets nothing; a double-click or Search hands the tone back
  // to the search.
  void pointingAtTheToneOnTheWaterfall() {
    ListenWindow* listen = ListenWindow::ShowInstance(window_);
    auto* waterfall = listen->findChild<zantik::ui::WaterfallView*>(QStringLiteral("Waterfall"));
    auto* tone = listen->findChild<QLabel*>(QStringLiteral("ToneReadout"));
    auto* search = listen->findChild<QPushButton*>(QStringLiteral("SearchButton"));
    auto* message = listen->findChild<QLabel*>(QStringLiteral("ListenMessage"));
    QVERIFY(waterfall && tone && search && message);
    QCOMPARE(search->accessibleName(), QStringLiteral("Search for the tone"));
    QCOMPARE(tone->text(), QStringLiteral("\u2014"));
    QVERIFY(!search->isEnabled());
    // 0-3 kHz across the waterfall's width.
    const auto at = [waterfall](double hz) {
      return QPoint(static_cast<int>(hz / 3000 * waterfall->width()), waterfall->height() / 2);
    };
    const double hzPerPixel = 3000.0 / waterfall->width();

    QTest::mouseClick(waterfall, Qt::LeftButton, {}, at(100));
    QCOMPARE(tone->text(), QStringLiteral("\u2014"));
    QVERIFY2(message->text().contains(QStringLiteral("between 150 and 2900 Hz")),
             qPrintable(message->text()));
    QVERIFY(!window_->station()->setToneHz());

    const QRegularExpression setText(QStringLiteral("^(\\d+) Hz \\(set\\)$"));
    QTest::mouseClick(waterfall, Qt::LeftButton, {}, at(712));
    QRegularExpressionMatch shown = setText.match(tone->text());
    QVERIFY2(shown.hasMatch(), qPrintable(tone->text()));
    QVERIFY(std::abs(shown.captured(1).toInt() - 712) <= hzPerPixel);
    QVERIFY(search->isEnabled());
    QVERIFY(!message->text().contains(QStringLiteral("between 150")));  // the refusal is over

    const quint16 where = FreePort();
    listen->findChild<QSpinBox*>(QStringLiteral("PortBox"))->setValue(where);
    QTest::mouseClick(listen->findChild<QPushButton*>(QStringLiteral("StartButton")),
                      Qt::LeftButton);
    QVERIFY(window_->isListening());
    SendAudio(where, beside_louder_.samples);
    QTRY_COMPARE_WITH_TIMEOUT(window_->records().size(), beside_louder_.frames.size(),
                              kHearTimeoutMs);
    for (std::size_t i = 0; i < beside_louder_.frames.size(); ++i) {
      QCOMPARE(window_->records()[i].value,
               Decode(QByteArray::fromStdString(beside_louder_.frames[i].text)).records.at(0).value);
    }
    shown = setText.match(tone->text());
    QVERIFY2(shown.hasMatch(), qPrintable(tone->text()));
    QVERIFY(std::abs(shown.captured(1).toInt() - 712) <= 20);
    QVERIFY2(status_->text().contains(QStringLiteral(" Hz (set), ")), qPrintable(status_->text()));

    QTest::mouseDClick(waterfall, Qt::LeftButton, {}, at(1500));
    QVERIFY(!window_->station()->setToneHz());
    QVERIFY2(!tone->text().contains(QStringLiteral("(set)")), qPrintable(tone->text()));
    QVERIFY(!search->isEnabled());

    QTest::mouseClick(waterfall, Qt::LeftButton, {}, at(1500));
    QVERIFY(window_->station()->setToneHz().value_or(0) > 1400);
    QVERIFY(tone->text().endsWith(QStringLiteral(" Hz (set)")));
    QTest::mouseClick(search, Qt::LeftButton);
    QVERIFY(!window_->station()->setToneHz());
    QVERIFY(!tone->text().contains(QStringLiteral("(set)")));
  }

  // The SDR program sends from another computer, at its own rate: the Listen window listens on
  // any address and at any rate it is given; an address or rate that is none is said, and
  // nothing starts.
  void listensAtTheAddressAndRateGiven() {
    ListenWindow* listen = ListenWindow::ShowInstance(window_);
    auto* address = listen->findChild<QLineEdit*>(QStringLiteral("AddressBox"));
    auto* rate = listen->findChild<QComboBox*>(QStringLiteral("RateBox"));
    auto* start = listen->findChild<QPushButton*>(QStringLiteral("StartButton"));
    auto* message = listen->findChild<QLabel*>(QStringLiteral("ListenMessage"));
    QVERIFY(address && rate);
    QCOMPARE(address->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(rate->currentText(), QStringLiteral("48000"));
    const quint16 where = FreePort();
    listen->findChild<QSpinBox*>(QStringLiteral("PortBox"))->setValue(where);

    const std::pair<QString, QString> refused[] = {{QStringLiteral("127.0.0.1"), "4000"},
                                                   {QStringLiteral("localhost!"), "16000"}};
    for (const auto& [host, samples] : refused) {
      address->setText(host);
      rate->setCurrentText(samples);
      QTest::mouseClick(start, Qt::LeftButton);
      QVERIFY(!window_->isListening());
      QVERIFY2(message->text().contains(samples == "4000" ? samples : host),
               qPrintable(message->text()));
    }

    zantik::cw::SynthesisOptions options;
    options.sample_rate = 16000;
    options.frames = 2;
    options.custom_fraction = 0.5;
    options.snr_db = 20;
    options.tone_hz = 712;
    options.seed = 7;
    options.lead_seconds = 3;
    const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
    address->setText(QStringLiteral("0.0.0.0"));
    rate->setCurrentText(QStringLiteral("16000"));
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(window_->isListening());
    QVERIFY(!address->isEnabled() && !rate->isEnabled());
    QVERIFY2(status_->text().contains(QStringLiteral("UDP 0.0.0.0:%1").arg(where)),
             qPrintable(status_->text()));
    SendAudio(where, pass.samples);
    QTRY_COMPARE_WITH_TIMEOUT(window_->records().size(), pass.frames.size(), kHearTimeoutMs);
    for (std::size_t i = 0; i < pass.frames.size(); ++i) {
      QCOMPARE(window_->records()[i].value,
               Decode(QByteArray::fromStdString(pass.frames[i].text)).records.at(0).value);
    }
    QTest::mouseClick(start, Qt::LeftButton);
  }

  // Another program has the port: the Listen window says which and why, and nothing starts.
  void portInUseIsReported() {
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ListenWindow* listen = ListenWindow::ShowInstance(window_);
    listen->findChild<QSpinBox*>(QStringLiteral("PortBox"))->setValue(other.localPort());
    auto* start = listen->findChild<QPushButton*>(QStringLiteral("StartButton"));
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!window_->isListening());
    QCOMPARE(start->text(), QStringLiteral("Start"));
    const QString message = listen->findChild<QLabel*>(QStringLiteral("ListenMessage"))->text();
    QVERIFY2(message.startsWith(
                 QStringLiteral("Cannot listen on 127.0.0.1:%1: ").arg(other.localPort())),
             qPrintable(message));
  }

  // The SDR program stops streaming right after a frame: the frame is not held back until the
  // stream comes back.
  void streamThatStopsEndsItsLine() {
    const quint16 where = FreePort();
    QString error;
    QVERIFY2(window_->startListeningUdp(where, &error), qPrintable(error));
    SendAudio(where, AudioEndingAtTheLastKeyUp());
    QTRY_COMPARE_WITH_TIMEOUT(window_->records().size(), pass_.frames.size(), kHearTimeoutMs);
    QVERIFY(window_->isListening());
  }

  // The Listen window is where listening is stopped from: closing it stops, and frees the port.
  void closingTheListenWindowStopsListening() {
    ListenWindow* listen = ListenWindow::ShowInstance(window_);
    const quint16 where = FreePort();
    listen->findChild<QSpinBox*>(QStringLiteral("PortBox"))->setValue(where);
    QTest::mouseClick(listen->findChild<QPushButton*>(QStringLiteral("StartButton")),
                      Qt::LeftButton);
    QVERIFY(window_->isListening());
    listen->close();
    QVERIFY(!window_->isListening());
    QUdpSocket again;
    QVERIFY(again.bind(QHostAddress(QHostAddress::LocalHost), where));
  }

  // Closing the main window mid-pass: the line under way is finished and kept in the file.
  void closingWhileListeningKeepsTheLastLine_data() {
    QTest::addColumn<bool>("closed");
    QTest::newRow("closed") << true;
    // Destroyed without being closed first, as when the program is ended from outside.
    QTest::newRow("destroyed") << false;
  }
  void closingWhileListeningKeepsTheLastLine() {
    QFETCH(bool, closed);
    const quint16 where = FreePort();
    QString error;
    QVERIFY2(window_->startListeningUdp(where, &error), qPrintable(error));
    SendAudio(where, AudioEndingAtTheLastKeyUp());
    QTRY_COMPARE_WITH_TIMEOUT(window_->records().size(), std::size_t(1), kHearTimeoutMs);
    QTest::qWait(50);
    QCOMPARE(window_->records().size(), std::size_t(1));  // the last line is still under way
    const QString path = window_->transcriptFileWritten();
    if (closed) {
      window_->close();
      QVERIFY(!window_->isListening());
    } else {
      delete window_;
      window_ = nullptr;
    }
    const DecodeResult kept = Decode(ReadFile(path));
    QCOMPARE(kept.records.size(), pass_.frames.size());
    QCOMPARE(kept.records.back().value,
             Decode(QByteArray::fromStdString(pass_.frames.back().text)).records.at(0).value);
  }

  // A log that grows: what it held is shown without times; each line it gains comes in when
  // complete, with the time it was read or the log's own time line; a truncated log is read
  // again; every gained line is in the transcript file after its time.
  void followsAGrowingLog() {
    QTemporaryDir dir;
    const QString log = dir.filePath("cw.log");
    QVERIFY(AppendToFile(log, kFrameA + "\nQX0Z QXZAN"));
    QString error;
    QVERIFY2(window_->followLog(log, &error), qPrintable(error));
    // A log that cannot be read is refused, and the one followed goes on.
    QVERIFY(!window_->followLog(dir.filePath("missing.log"), &error));
    QVERIFY2(error.contains(QStringLiteral("missing.log")), qPrintable(error));
    QVERIFY(window_->isFollowing());
    QCOMPARE(input_->toPlainText(), QString::fromLatin1(kFrameA));
    QTest::qWait(50);
    QCOMPARE(input_->horizontalScrollBar()->value(), 0);  // lines are shown from their start
    QCOMPARE(input_->textCursor().position(), 0);
    QCOMPARE(window_->records().size(), std::size_t(1));
    QVERIFY(!window_->records()[0].received);  // in the log before: when, is not known here
    QVERIFY2(status_->text().startsWith(QStringLiteral("Following: cw.log")),
             qPrintable(status_->text()));

    const double before = UtcNow();
    QVERIFY(AppendToFile(log, "TIK G7 B02\n# 2026-12-13T10:20:31.4Z\n" + kFrameC + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(3));
    const std::vector<TelemetryRecord> records = window_->records();
    QVERIFY(records[1].received && records[1].received_clock == ReceivedClock::kUtc);
    QVERIFY(*records[1].received >= before - 0.1 && *records[1].received <= UtcNow() + 0.1);
    QCOMPARE(*records[2].received, *zantik::ReadTimeLine("# 2026-12-13T10:20:31.4Z"));

    // The CW decoder starts its log afresh.
    QVERIFY(QFile::resize(log, 0));
    QVERIFY(AppendToFile(log, kFrameB + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(4));
    QVERIFY2(status_->text().contains(QStringLiteral("cw.log was truncated")),
             qPrintable(status_->text()));

    window_->stopFollowing();
    QVERIFY(status_->text().startsWith(QStringLiteral("Following stopped")));
    const QList<QByteArray> kept = ReadFile(window_->transcriptFileWritten()).split('\n');
    // The log's own time line goes in as it stands, without another one before it.
    const QList<QByteArray> expected = {"#",     kFrameB, "# 2026-12-13T10:20:31.4Z", kFrameC, "#",
                                        kFrameB, ""};
    QCOMPARE(kept.size(), expected.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
      QVERIFY2(expected[i] == "#" ? kept[i].startsWith("# 20") : kept[i] == expected[i],
               kept[i].constData());
    }
  }

  // The transcript cannot be written (its folder is a file): the status line says so, the lines
  // still come into the box, and writing starts again once it can.
  void unwritableTranscriptIsSaid() {
    QTemporaryDir dir;
    QVERIFY(AppendToFile(dir.filePath("blocked"), "a file where the folder should be"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("blocked")));
    const QString log = dir.filePath("cw.log");
    QVERIFY(AppendToFile(log, ""));
    QString error;
    QVERIFY2(window_->followLog(log, &error), qPrintable(error));
    QVERIFY(AppendToFile(log, kFrameA + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(1));
    QVERIFY2(status_->text().startsWith(QStringLiteral("Cannot write ")) &&
                 status_->text().contains(QStringLiteral("rx-")),
             qPrintable(status_->text()));

    qputenv("XDG_DATA_HOME", QFile::encodeName(data_home_.path()));
    QVERIFY(AppendToFile(log, kFrameB + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(2));
    QVERIFY2(!status_->text().contains(QStringLiteral("Cannot write")),
             qPrintable(status_->text()));
    QVERIFY(ReadFile(window_->transcriptFileWritten()).endsWith(kFrameB + "\n"));
  }

  // Lines come in at the end; the box shows them unless the operator scrolled up to read.
  void boxFollowsTheEndUnlessScrolledUp() {
    QTemporaryDir dir;
    const QString log = dir.filePath("cw.log");
    QByteArray many;
    for (int i = 0; i < 200; ++i) many += "line " + QByteArray::number(i) + "\n";
    QVERIFY(AppendToFile(log, many));
    input_->setPlainText(QStringLiteral("typed"));
    input_->moveCursor(QTextCursor::End);
    QString error;
    QVERIFY2(window_->followLog(log, &error), qPrintable(error));
    QScrollBar* bar = input_->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // What the operator was typing is left as it was, and so is where they were typing.
    QVERIFY(input_->toPlainText().startsWith(QStringLiteral("typed\nline 0\n")));
    QCOMPARE(input_->textCursor().position(), 5);

    bar->setValue(0);
    QVERIFY(AppendToFile(log, kFrameA + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(1));
    QCOMPARE(bar->value(), 0);

    bar->setValue(bar->maximum());
    QVERIFY(AppendToFile(log, kFrameA + " " + kFrameA + "\n"));  // wider than the box
    QTRY_COMPARE(window_->diagnostics().size(), std::size_t(1));
    QTest::qWait(50);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(input_->horizontalScrollBar()->value(), 0);  // lines are shown from their start
    QCOMPARE(input_->textCursor().position(), 5);
  }

  // Only the lines that come are decoded: what that finds is what decoding the whole box again
  // finds, for frames, near misses, unreadable fields, time lines right above the first line
  // that came, and lines heard with their times.
  void appendedLinesDecodeAsTheWholeBoxWould() {
    // Into an empty box: TX1 Temp is charted, as after any first text.
    window_->appendHeardLines(zantik::testing::Followed({QString::fromLatin1(kFrameA)}));
    auto* chart = window_->findChild<zantik::ui::ChannelChart*>(QStringLiteral("Frame1"));
    QCOMPARE(chart->title(), QStringLiteral("TX1 Temp [C]"));
    QCOMPARE(chart->points().size(), 1);

    input_->setPlainText(QStringLiteral("CQ CQ DE QZ0ZZ\n") + QString::fromLatin1(kFrameA) +
                         QStringLiteral("\n# 2026-12-13T10:20:31.4Z"));
    const QList<QStringList> batches = {
        {QString::fromLatin1(kFrameB), QStringLiteral("QX0Z QXZANTIK G7 t0d")},
        {QStringLiteral("QX0Z QXZANTIK G3 A01 0CD"),
         QString::fromLatin1(kFrameA).replace(QStringLiteral("A01"), QStringLiteral("A02"))},
        {QString::fromLatin1(kFrameC) + QStringLiteral(" ") + QString::fromLatin1(kFrameB)},
        {QString(), QString::fromLatin1(kFrameC)},
    };
    double utc = 1.8e9;
    for (const QStringList& batch : batches) {
      window_->appendHeardLines(zantik::testing::Followed(batch, &utc, 7));
    }
    const std::vector<TelemetryRecord> appended = window_->records();
    const std::vector<zantik::Diagnostic> appendedDiagnostics = window_->diagnostics();
    const std::vector<zantik::UnreadableField> appendedFields = window_->unreadableFields();
    const QString appendedStatus = status_->text();
    QCOMPARE(appended.size(), std::size_t(5));
    window_->refreshFromInput();
    const std::vector<TelemetryRecord>& whole = window_->records();
    QCOMPARE(appended.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      QCOMPARE(appended[i].line, whole[i].line);
      QCOMPARE(appended[i].value, whole[i].value);
      QCOMPARE(appended[i].suspect, whole[i].suspect);
      QCOMPARE(appended[i].received, whole[i].received);
    }
    QCOMPARE(appendedDiagnostics.size(), window_->diagnostics().size());
    for (std::size_t i = 0; i < appendedDiagnostics.size(); ++i) {
      QCOMPARE(appendedDiagnostics[i].line, window_->diagnostics()[i].line);
      QCOMPARE(appendedDiagnostics[i].Message(), window_->diagnostics()[i].Message());
    }
    QCOMPARE(appendedFields.size(), window_->unreadableFields().size());
    for (std::size_t i = 0; i < appendedFields.size(); ++i) {
      QCOMPARE(appendedFields[i].record, window_->unreadableFields()[i].record);
      QCOMPARE(appendedFields[i].line, window_->unreadableFields()[i].line);
    }
    QCOMPARE(appendedStatus, status_->text());
    // The frame right under the box's last time line took that line's time.
    QCOMPARE(*whole[1].received, *zantik::ReadTimeLine("# 2026-12-13T10:20:31.4Z"));
  }

  // What was heard of a line stays with that line, not with its text: the same frame heard
  // twice keeps each time through the operator's edits, and a copy typed by hand has none.
  void duplicateFramesKeepTheirOwnTimes() {
    const QString custom = QStringLiteral("QX0Z QXZANTIK G7 A01");
    double utc = 1.8e9;
    window_->appendHeardLines(
        zantik::testing::Followed({custom, QStringLiteral("CQ"), custom}, &utc, 60));
    QCOMPARE(window_->records().size(), std::size_t(2));
    QCOMPARE(*window_->records()[0].received, 1.8e9 + 60);
    QCOMPARE(*window_->records()[1].received, 1.8e9 + 180);

    QTextCursor cursor(input_->document()->firstBlock());  // the first copy goes
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QCOMPARE(window_->records().size(), std::size_t(1));
    QCOMPARE(*window_->records()[0].received, 1.8e9 + 180);

    cursor.movePosition(QTextCursor::Start);  // a copy typed above it
    cursor.insertText(custom + QLatin1Char('\n'));
    QCOMPARE(window_->records().size(), std::size_t(2));
    QVERIFY(!window_->records()[0].received);
    QCOMPARE(*window_->records()[1].received, 1.8e9 + 180);
    QVERIFY(!window_->document().IsHeard(1));
    QVERIFY(window_->document().IsHeard(3));
  }

  // Lines that come in are no edit of the operator's: the channel they chart and the record they
  // look at stay; on the newest record they follow the newest frame. An edit of their own charts
  // TX1 Temp again.
  void linesComingInKeepTheOperatorsChoice() {
    QTemporaryDir dir;
    const QString log = dir.filePath("cw.log");
    QVERIFY(AppendToFile(log, kFrameA + "\n" + kFrameA + "\n" + kFrameA + "\n"));
    QString error;
    QVERIFY2(window_->followLog(log, &error), qPrintable(error));
    QTRY_COMPARE(window_->records().size(), std::size_t(3));
    auto* busCurrent = window_->findChild<QRadioButton*>(QStringLiteral("Option1(1)"));
    auto* slider = window_->findChild<QScrollBar*>(QStringLiteral("HScroll1"));
    auto* counter = window_->findChild<QLineEdit*>(QStringLiteral("Text2"));
    auto* chart = window_->findChild<zantik::ui::ChannelChart*>(QStringLiteral("Frame1"));
    QTest::mouseClick(busCurrent, Qt::LeftButton, {}, QPoint(6, busCurrent->height() / 2));
    QVERIFY(busCurrent->isChecked());
    slider->setValue(2);

    QVERIFY(AppendToFile(log, kFrameA + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(4));
    QVERIFY(busCurrent->isChecked());
    QCOMPARE(chart->title(), QStringLiteral("Bus Current [mA]"));
    QCOMPARE(chart->points().size(), 4);
    QCOMPARE(counter->text(), QStringLiteral("#2 / 4"));

    slider->setValue(4);  // on the newest: the next frame is shown as it comes
    QVERIFY(AppendToFile(log, kFrameC + "\n"));
    QTRY_COMPARE(window_->records().size(), std::size_t(5));
    QCOMPARE(counter->text(), QStringLiteral("#5 / 5"));
    QVERIFY(busCurrent->isChecked());

    input_->moveCursor(QTextCursor::End);
    QTest::keyClick(input_, Qt::Key_Return);  // the operator's own change
    QCOMPARE(chart->title(), QStringLiteral("TX1 Temp [C]"));
  }

 private:
  // The pass, stopping a tenth of a second after the last frame's last key-up.
  std::vector<float> AudioEndingAtTheLastKeyUp() const {
    return {pass_.samples.begin(),
            pass_.samples.end() - static_cast<std::ptrdiff_t>(2.9 * kSampleRate)};
  }

  QTemporaryDir data_home_;
  zantik::cw::Synthesis pass_;
  zantik::cw::Synthesis beside_louder_;  // the pass with a louder station beside it
  MainWindow* window_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QLineEdit* status_ = nullptr;
};

QTEST_MAIN(LiveTest)
#include "live_test.moc"
