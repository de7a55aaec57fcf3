// The main window and the telemetry archive: a recording opened and a log followed go in as
// they are heard, once however often; File > Add to Archive stores the text once; an archive
// that cannot be written is said on the status line while decoding goes on; sharing says on the
// status line how many frames wait and why.

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "archive_keeper.h"
#include "history_window.h"
#include "main_window.h"
#include "temporary_home.h"
#include "zantik/archive/archive.h"
#include "zantik/archive/history.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/synthesizer.h"

using zantik::archive::SourceKind;
using zantik::archive::StoredFrame;
using zantik::ui::ArchiveKeeper;
using zantik::ui::MainWindow;

namespace {

constexpr int kDecodeTimeoutMs = 120000;

const QByteArray kNormal =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
const QByteArray kCustom = "QX0Z QXZANTIK G7 B02";
// Two frames under time lines, one without a time.
const QByteArray kLog = "# 2026-12-13T10:20:31Z\n" + kNormal + "\n# 2026-12-13T10:21:31Z\n" +
                        kCustom + "\nQX0Z QXZANTIK G7 C03\n";

bool WriteWav(const QString& path, const std::vector<float>& samples, double sampleRate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const auto n = static_cast<sf_count_t>(samples.size());
  const bool written = sf_write_float(file, samples.data(), n) == n;
  return sf_close(file) == 0 && written;
}

bool Append(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

std::string Canonical(const QString& path) {
  return std::filesystem::weakly_canonical(QFile::encodeName(path).toStdString()).string();
}

}  // namespace

class ArchiveWindowTest : public QObject {
  Q_OBJECT

  TemporaryHome home_;
  QTemporaryDir dir_;
  MainWindow* window_ = nullptr;
  QLineEdit* status_ = nullptr;

  void OpenWindow() {
    window_ = new MainWindow;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    status_ = window_->findChild<QLineEdit*>(QStringLiteral("Text7"));
  }

  // Everything the window's archive holds, once what it was handed is stored.
  std::vector<StoredFrame> Archived() {
    window_->archive()->waitUntilStored();
    zantik::archive::Archive archive(window_->archive()->archivePath());
    std::vector<StoredFrame> frames;
    std::string error;
    const bool read = zantik::archive::ForEachFrame(
        archive, {},
        [&frames](const StoredFrame& frame) {
          frames.push_back(frame);
          return true;
        },
        &error);
    if (!read) qWarning("%s", error.c_str());
    return frames;
  }

  // File > Add to Archive, waiting for its word.
  void AddToArchive() {
    QSignalSpy added(window_->archive(), &ArchiveKeeper::added);
    QVERIFY(window_->addToArchive());
    QVERIFY(added.wait(10000));
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The sharing test's server address is on this machine: no proxy may stand between.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
  }

  void init() {
    // Each test starts from an empty archive and no station settings.
    QDir(home_.dataHome()).removeRecursively();
    QDir(home_.configHome()).removeRecursively();
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.dataHome()));
    OpenWindow();
  }
  void cleanup() {
    delete window_;
    window_ = nullptr;
  }

  // A recording opened twice (its start known from its name) and a log followed: their frames
  // are in the archive once, with their times and sources; what the log held before it was
  // followed is not (when it was heard is not known here).
  void heardFramesGoInOnce() {
    zantik::cw::SynthesisOptions clean;
    clean.frames = 2;
    clean.custom_fraction = 0.5;
    clean.snr_db = std::numeric_limits<double>::infinity();
    clean.seed = 7;
    const zantik::cw::Synthesis pass = zantik::cw::Synthesize(clean);
    const QString wav = dir_.filePath("gqrx_20261213_102031_145800000.wav");
    QVERIFY(WriteWav(wav, pass.samples, clean.sample_rate));
    QString error;
    for (int time = 0; time < 2; ++time) {
      QVERIFY2(window_->loadFile(wav, &error), qPrintable(error));
      QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    }
    std::vector<StoredFrame> frames = Archived();
    QCOMPARE(frames.size(), pass.frames.size());
    const double start = *zantik::ReadTimeLine("# 2026-12-13T10:20:31Z");
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const zantik::archive::Frame& frame = frames[i].frame;
      QCOMPARE(frame.text, pass.frames[i].text);
      QCOMPARE(frame.source.kind, SourceKind::kRecording);
      QCOMPARE(frame.source.location, Canonical(wav));
      QCOMPARE(frame.record.received_clock, zantik::ReceivedClock::kUtc);
      QVERIFY(std::abs(*frame.record.received - (start + pass.frames[i].start_seconds)) < 0.1);
      QCOMPARE(frame.record.value, window_->records()[i].value);
    }

    const QString log = dir_.filePath("cw.log");
    QVERIFY(Append(log, kCustom + "\n"));
    QVERIFY2(window_->followLog(log, &error), qPrintable(error));
    QVERIFY(Append(log, kNormal + "\n"));
    // Its lines come after the recording's in the box.
    QTRY_COMPARE(window_->records().size(), pass.frames.size() + 2);
    window_->stopFollowing();
    frames = Archived();
    QCOMPARE(frames.size(), pass.frames.size() + 1);
    const auto log_frame = std::find_if(frames.begin(), frames.end(), [](const StoredFrame& f) {
      return f.frame.source.kind == SourceKind::kLog;
    });
    QVERIFY(log_frame != frames.end());
    const zantik::archive::Frame& followed = log_frame->frame;
    QCOMPARE(QByteArray::fromStdString(followed.text), kNormal);
    QCOMPARE(followed.source.kind, SourceKind::kLog);
    QCOMPARE(followed.source.location, Canonical(log));
    QCOMPARE(followed.record.line, std::size_t(2));
  }

  // The text's frames go in when asked, once: the second time they are there already. A text
  // file opened is their source, as zantik-decode --archive would store it.
  void addToArchiveStoresTheTextOnce() {
    QVERIFY(!window_->addToArchive());
    QCOMPARE(status_->text(), QStringLiteral("No frame in the text to add to the archive"));

    const QString path = dir_.filePath("pass.log");
    QFile::remove(path);
    QVERIFY(Append(path, kLog));
    QString error;
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    QVERIFY2(Archived().empty(), "text is stored only when asked");
    AddToArchive();
    QCOMPARE(status_->text(), QStringLiteral("3 frames added to the archive"));
    AddToArchive();
    QCOMPARE(status_->text(),
             QStringLiteral("0 frames added to the archive, 3 frames there already"));

    const std::vector<StoredFrame> frames = Archived();
    QCOMPARE(frames.size(), std::size_t(3));
    QCOMPARE(frames[0].frame.source.location, Canonical(path));
    QCOMPARE(frames[0].frame.source.kind, SourceKind::kLog);
    QCOMPARE(*frames[1].frame.record.received, *zantik::ReadTimeLine("# 2026-12-13T10:21:31Z"));
    QVERIFY(!frames[2].frame.record.received);
    QCOMPARE(frames[2].frame.record.line, std::size_t(5));

    // File > History... lists them: the two with a time, a minute apart, are one pass.
    zantik::ui::HistoryWindow* history = window_->showHistory();
    QVERIFY(history->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!history->loading(), 10000);
    QCOMPARE(history->passes().size(), std::size_t(1));
    QCOMPARE(history->passes().front().frames, std::size_t(2));
    QCOMPARE(window_->showHistory(), history);  // one window
  }

  // The archive's folder cannot be made: the status line says so first, the text still
  // decodes, and the frames are kept until it can be written.
  void unwritableArchiveIsSaidAndDecodingGoesOn() {
    delete window_;
    window_ = nullptr;
    QVERIFY(QDir().mkpath(home_.dataHome()));
    QVERIFY(Append(home_.dataHome() + QStringLiteral("/zantik"), "a file where the folder goes"));
    OpenWindow();
    auto* input = window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    input->setPlainText(QString::fromLatin1(kLog));
    QSignalSpy said(window_->archive(), &ArchiveKeeper::storeStateChanged);
    QVERIFY(window_->addToArchive());
    QVERIFY(said.wait(10000));
    QCOMPARE(window_->records().size(), std::size_t(3));
    const QString expected = QStringLiteral("Cannot store frames in the archive ") +
                             home_.dataHome() + QStringLiteral("/zantik/telemetry.sqlite");
    QVERIFY2(status_->text().startsWith(expected), qPrintable(status_->text()));
    QVERIFY2(status_->text().contains(QStringLiteral("3 frames are kept")),
             qPrintable(status_->text()));
    // The summary of the text is still there, after it.
    QVERIFY2(status_->text().contains(QStringLiteral("; 3 frames read")),
             qPrintable(status_->text()));

    // An edit of the text: the status line still says it first.
    input->appendPlainText(QString::fromLatin1(kCustom));
    QVERIFY2(status_->text().startsWith(expected), qPrintable(status_->text()));
    QVERIFY2(status_->text().contains(QStringLiteral("4 frames read")),
             qPrintable(status_->text()));
  }

  // Sharing on, the server not there: the frames wait, and the status line says how many and
  // why.
  void sharingSaysWhatWaits() {
    delete window_;
    window_ = nullptr;
    QVERIFY(QDir().mkpath(home_.configHome() + QStringLiteral("/zantik")));
    QVERIFY(Append(home_.configHome() + QStringLiteral("/zantik/station.ini"),
                   "CALLSIGN = DL1ABC\nLOCATOR = JO62qm\nNORAD_ID = 99999\n"
                   "SIDS_URL = http://127.0.0.1:9/api/telemetry/\nSHARE = YES\n"));
    OpenWindow();
    QCOMPARE(window_->archive()->station().callsign, std::string("DL1ABC"));
    window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"))
        ->setPlainText(QString::fromLatin1(kLog));
    AddToArchive();
    QTRY_VERIFY_WITH_TIMEOUT(window_->archive()->shareState().waiting == 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        status_->text().contains(QStringLiteral(
            "SiDS: 2 waiting; Cannot send frames to http://127.0.0.1:9/api/telemetry/")),
        10000);
    // The frames were stored under the station's callsign.
    QCOMPARE(Archived().front().frame.station, std::string("DL1ABC"));
  }
};

QTEST_MAIN(ArchiveWindowTest)
#include "archive_window_test.moc"
