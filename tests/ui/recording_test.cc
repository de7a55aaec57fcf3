// Opening a recording in the window: decoded off the window's thread under a progress dialog,
// the transcript in the box as one edit, the frames stamped with when they were heard; its
// waterfall, where a click on the beacon's trace decodes it again at that tone; Cancel,
// unreadable files and closing the window mid-way.

#include <sndfile.h>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "main_window.h"
#include "recording_waterfall_view.h"
#include "recording_waterfall_window.h"
#include "temporary_home.h"
#include "window_arguments.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/live/telemetry_document.h"

using zantik::TelemetryRecord;
using zantik::cw::TranscriptLine;
using zantik::ui::MainWindow;

namespace {

// Decoding goes at hundreds of times real time, but not under the sanitizers on a busy machine.
constexpr int kDecodeTimeoutMs = 120000;

std::vector<TelemetryRecord> Decode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return zantik::DecodeBeaconText(std::string_view(bytes.constData(), std::size_t(bytes.size())))
      .records;
}

bool WriteWav(const QString& path, const std::vector<float>& samples, double sampleRate,
              int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const auto n = static_cast<sf_count_t>(samples.size());
  const bool written = sf_write_float(file, samples.data(), n) == n;
  return sf_close(file) == 0 && written;
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A frame line as the demodulator hands it over, every character heard surely but those at
// `unsure` (indices into the text).
TranscriptLine Heard(const std::string& text, double seconds,
                     std::vector<std::size_t> unsure = {}) {
  TranscriptLine line;
  line.text = text;
  line.start_seconds = seconds;
  line.confidence.assign(text.size(), 0.95f);
  for (std::size_t i : unsure) line.confidence[i] = 0.3f;
  return line;
}

// The line as the recording's receiver hands it on: read, dated, its unsure digits flagged.
zantik::live::ReceivedLine AsRead(const TranscriptLine& heard) {
  zantik::live::ReceivedLine line;
  line.text = heard.text;
  line.heard = heard;
  line.received = heard.start_seconds;
  line.clock = zantik::ReceivedClock::kRecording;
  line.records = zantik::DecodeBeaconText(heard.text).records;
  for (TelemetryRecord& record : line.records) {
    record.received = heard.start_seconds;
    record.suspect |= zantik::cw::LowConfidenceChannels(heard, record.mode);
  }
  return line;
}

const std::string kNormal =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
const std::string kCustom = "QX0Z QXZANTIK G7 A01";

}  // namespace

class RecordingTest : public QObject {
  Q_OBJECT

  // Made first: every window of the run keeps its archive and settings there.
  TemporaryHome home_;

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale::c());
    QVERIFY(dir_.isValid());
    zantik::cw::SynthesisOptions clean;
    clean.frames = 2;
    clean.wpm = 20;
    clean.tone_hz = 712;
    clean.snr_db = std::numeric_limits<double>::infinity();
    clean.custom_fraction = 0.5;
    clean.seed = 7;
    const zantik::cw::Synthesis synthesis = zantik::cw::Synthesize(clean);
    frames_ = synthesis.frames;
    QStringList texts;
    for (const zantik::cw::KeyedFrame& frame : frames_) texts << QString::fromStdString(frame.text);
    transcript_ = texts.join('\n');
    clean_wav_ = synthesis.samples;
    QVERIFY(WriteWav(dir_.filePath("pass.wav"), clean_wav_, clean.sample_rate));

    // Ten minutes of beacon: long enough to be caught in the middle.
    zantik::cw::SynthesisOptions longPass = clean;
    longPass.frames = 10;
    longPass.snr_db = 10;
    QVERIFY(WriteWav(dir_.filePath("long.wav"), zantik::cw::Synthesize(longPass).samples,
                     longPass.sample_rate));

    // Another station 400 Hz above the beacon, 6 dB louder: the search is drawn to it.
    zantik::cw::SynthesisOptions beside = clean;
    beside.snr_db = 20;
    beside.other_offset_hz = 400;
    beside.other_db = 6;
    const zantik::cw::Synthesis besidePass = zantik::cw::Synthesize(beside);
    beside_frames_ = besidePass.frames;
    QVERIFY(WriteWav(dir_.filePath("beside.wav"), besidePass.samples, beside.sample_rate));
  }

  void init() {
    window_ = new MainWindow;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    input_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"));
    status_ = window_->findChild<QLineEdit*>(QStringLiteral("Text7"));
    input_->setPlainText(QStringLiteral("typed by hand"));
  }
  void cleanup() { delete window_; }

  // A recording named as gqrx names it is dated in UTC from its name; one that says nothing
  // takes the start the operator gave, or stays in seconds from its start, as the status line
  // says. The Received read-out shows the frame's time.
  void recordingStartsFromItsNameOrTheOperator() {
    const double named = *zantik::ReadTimeLine("# 2026-12-13T10:20:31Z");
    QVERIFY(QFile::copy(dir_.filePath("pass.wav"),
                        dir_.filePath("gqrx_20261213_102031_145800000.wav")));
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("gqrx_20261213_102031_145800000.wav"), &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(window_->records().size(), frames_.size());
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const TelemetryRecord& record = window_->records()[i];
      QVERIFY(record.received && record.received_clock == zantik::ReceivedClock::kUtc);
      QVERIFY(std::abs(*record.received - (named + frames_[i].start_seconds)) < 0.1);
    }
    QVERIFY2(
        status_->text().contains(QStringLiteral("started 2026-12-13 10:20:31.0 UTC by its name")),
        qPrintable(status_->text()));
    const QString shown = window_->findChild<QLineEdit*>(QStringLiteral("ReceivedBox"))->text();
    QVERIFY2(shown.startsWith(QStringLiteral("2026-12-13 10:2")) && shown.endsWith(" UTC"),
             qPrintable(shown));

    // Without a start: seconds, and the status line says so.
    QVERIFY2(window_->loadFile(dir_.filePath("pass.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(window_->records()[0].received_clock, zantik::ReceivedClock::kRecording);
    QVERIFY2(status_->text().contains(QStringLiteral("its start is not known")),
             qPrintable(status_->text()));

    // The start the operator gave in the open dialog.
    window_->setRecordingStart(named + 3600);
    QVERIFY2(window_->loadFile(dir_.filePath("pass.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    const TelemetryRecord& given = window_->records()[0];
    QCOMPARE(given.received_clock, zantik::ReceivedClock::kUtc);
    QVERIFY(std::abs(*given.received - (named + 3600 + frames_[0].start_seconds)) < 0.1);
    QVERIFY2(status_->text().contains(QStringLiteral("by the start time given")),
             qPrintable(status_->text()));
  }

  // A transcript and a recording opened at once: one text in name order, each part after a
  // line naming its file, the recording's frames with their times, the CSV naming each source.
  void recordingAmongSeveralFiles() {
    QVERIFY(WriteBytes(dir_.filePath("a-log.txt"), QByteArray::fromStdString(kCustom + "\n")));
    QString error;
    QVERIFY2(window_->loadFiles({dir_.filePath("pass.wav"), dir_.filePath("a-log.txt")}, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(input_->toPlainText(), QStringLiteral("# file: a-log.txt\n") +
                                        QString::fromStdString(kCustom) +
                                        QStringLiteral("\n# file: pass.wav\n") + transcript_);
    QCOMPARE(window_->records().size(), 1 + frames_.size());
    QVERIFY(!window_->records()[0].received);
    QVERIFY(window_->records()[1].received);
    const std::vector<std::string> sources = window_->recordSources();
    QCOMPARE(sources.front(), std::string("a-log.txt"));
    QCOMPARE(sources.back(), std::string("pass.wav"));
  }

  // Static crashes blanked while a recording was decoded are named on the status line, as they
  // are while listening, alone or among several files; a clean recording says nothing of them.
  void staticIsNamedOnTheStatusLine() {
    zantik::cw::SynthesisOptions stormy;
    stormy.frames = 2;
    stormy.snr_db = 3;
    stormy.crash_rate = 1.5;
    stormy.seed = 5;
    QVERIFY(WriteWav(dir_.filePath("storm.wav"), zantik::cw::Synthesize(stormy).samples,
                     stormy.sample_rate));
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("storm.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QVERIFY2(status_->text().contains(QStringLiteral(", impulsive noise: blanking")),
             qPrintable(status_->text()));

    QVERIFY2(window_->loadFile(dir_.filePath("pass.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QVERIFY2(!status_->text().contains(QStringLiteral("impulsive")), qPrintable(status_->text()));

    QVERIFY2(window_->loadFiles({dir_.filePath("pass.wav"), dir_.filePath("storm.wav")}, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QVERIFY2(status_->text().contains(QStringLiteral("; impulsive noise: blanking in storm.wav")),
             qPrintable(status_->text()));
  }

  // The transcript takes the typed text's place as one edit, each frame carries the time it was
  // heard (into the CSV too), and the status line adds the tone and speed to the usual summary.
  void recordingReplacesTheTextAsOneEdit() {
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("pass.wav"), &error), qPrintable(error));
    QProgressDialog* progress = Progress();
    QVERIFY(progress);
    QCOMPARE(progress->windowModality(), Qt::WindowModal);
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));  // not until it is done

    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QVERIFY(!Progress());
    QCOMPARE(input_->toPlainText(), transcript_);
    const std::vector<TelemetryRecord> expected = Decode(transcript_);
    const std::vector<TelemetryRecord>& records = window_->records();
    QCOMPARE(records.size(), frames_.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      QCOMPARE(records[i].mode, expected[i].mode);
      QCOMPARE(records[i].value, expected[i].value);
      QCOMPARE(int(records[i].suspect), 0);
      QVERIFY(records[i].received);
      QVERIFY2(std::abs(*records[i].received - frames_[i].start_seconds) < 0.1,
               qPrintable(QString::number(*records[i].received)));
    }
    const QRegularExpressionMatch status =
        QRegularExpression(
            QStringLiteral("^2 frames read \u2014 pass\\.wav: (\\d+) Hz, (\\d+) WPM; its start is "
                           "not known"))
            .match(status_->text());
    QVERIFY2(status.hasMatch(), qPrintable(status_->text()));
    QVERIFY(std::abs(status.captured(1).toInt() - 712) <= 5);
    QCOMPARE(status.captured(2).toInt(), 20);

    // The CSV's last column, received, to a tenth of a second.
    QString exportError;
    QVERIFY2(window_->exportCsv(dir_.filePath("pass.csv"), &exportError), qPrintable(exportError));
    QFile csv(dir_.filePath("pass.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().trimmed().split('\n');
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0].trimmed().endsWith(",received"));
    for (int i = 1; i < rows.size(); ++i) {
      const double received = rows[i].trimmed().split(',').back().toDouble();
      QVERIFY2(std::abs(received - frames_[std::size_t(i - 1)].start_seconds) < 0.15, rows[i]);
    }

    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
    QVERIFY(window_->records().empty());
  }

  // The times stay with the frame lines through edits elsewhere, and go when another text is
  // pasted over the transcript, even the same text: it is a copy, not what was heard.
  void timesStayWithTheLinesHeard() {
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("pass.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(window_->records().size(), std::size_t(2));

    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(input_, QStringLiteral("CQ DE QZ0ZZ"));
    QTest::keyClick(input_, Qt::Key_Return);
    QCOMPARE(window_->records().size(), std::size_t(2));
    QVERIFY(window_->records()[0].received && window_->records()[1].received);
    QCOMPARE(window_->records()[0].line, std::size_t(2));

    QGuiApplication::clipboard()->setText(transcript_);
    QTest::keyClick(input_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input_, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(window_->records().size(), std::size_t(2));
    QVERIFY(!window_->records()[0].received && !window_->records()[1].received);
  }

  // Cancel (or Escape) leaves the box as it was and says so; nothing of that recording arrives
  // later, not even into the next one.
  void cancelLeavesTheTextAlone_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape") << true;
  }
  void cancelLeavesTheTextAlone() {
    QFETCH(bool, escape);
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("long.wav"), &error), qPrintable(error));
    QProgressDialog* progress = Progress();
    QVERIFY(progress);
    auto* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    if (escape) {
      QTest::keyClick(progress, Qt::Key_Escape);
    } else {
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
    QVERIFY(!window_->isDecoding());
    QVERIFY(!Progress());
    QCOMPARE(status_->text(), QStringLiteral("Decoding of long.wav cancelled"));
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));

    QVERIFY2(window_->loadFile(dir_.filePath("pass.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(input_->toPlainText(), transcript_);
  }

  // The recording's waterfall comes up with it. Where the search followed a louder station, a
  // click on the beacon's trace decodes the recording again with the tone set there: the text
  // and the records are the beacon's and the status line says the tone was set. A click outside
  // the beacon's band starts nothing; Search decodes again with the tone searched for.
  void clickOnTheWaterfallDecodesAgainAtTheTone() {
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("beside.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    zantik::ui::RecordingWaterfallWindow* shown = window_->recordingWaterfall();
    QVERIFY(shown && shown->isVisible());
    QVERIFY(shown->windowTitle().endsWith(QStringLiteral("beside.wav")));
    auto* view =
        shown->findChild<zantik::ui::RecordingWaterfallView*>(QStringLiteral("RecordingWaterfall"));
    auto* search = shown->findChild<QPushButton*>(QStringLiteral("SearchButton"));
    QVERIFY(view && search);
    QVERIFY(!search->isEnabled());  // the tone was searched for already
    // Closed, it comes back from the View menu.
    shown->close();
    auto* reopen = window_->findChild<QAction*>(QStringLiteral("MenuViewRecordingWaterfall"));
    QVERIFY(reopen && reopen->isEnabled());
    reopen->trigger();
    QVERIFY(shown->isVisible());
    const QString searched = input_->toPlainText();

    const double during = beside_frames_.front().start_seconds + 3;
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(during, 60));
    QVERIFY(!window_->isDecoding());
    auto* caption = shown->findChild<QLabel*>(QStringLiteral("RecordingWaterfallCaption"));
    QVERIFY2(caption->text().contains(QStringLiteral("between 150 and 2900 Hz")),
             qPrintable(caption->text()));

    QTest::mouseClick(view, Qt::LeftButton, {}, view->pointAt(during, 712));
    QVERIFY(window_->isDecoding());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    const std::vector<TelemetryRecord>& records = window_->records();
    QCOMPARE(records.size(), beside_frames_.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      QCOMPARE(records[i].value, Decode(QString::fromStdString(beside_frames_[i].text)).at(0).value);
      QVERIFY(records[i].received);
    }
    const QRegularExpressionMatch status =
        QRegularExpression(
            QStringLiteral("^2 frames read \u2014 beside\\.wav: (\\d+) Hz \\(set\\), 20 WPM; "))
            .match(status_->text());
    QVERIFY2(status.hasMatch(), qPrintable(status_->text()));
    QVERIFY(std::abs(status.captured(1).toInt() - 712) <= 25);
    QVERIFY(search->isEnabled());
    // The decoding before is one Ctrl+Z away.
    input_->setFocus();
    QTest::keyClick(input_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(input_->toPlainText(), searched);
    QTest::keyClick(input_, Qt::Key_Y, Qt::ControlModifier);

    QTest::mouseClick(search, Qt::LeftButton);
    QVERIFY(window_->isDecoding());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(input_->toPlainText(), searched);
    QVERIFY2(!status_->text().contains(QStringLiteral("(set)")), qPrintable(status_->text()));
    QVERIFY(!search->isEnabled());
  }

  // A recording is told by its first bytes, whatever its name says.
  void knownByContentNotName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("recording");
    QTest::newRow("recording named .txt") << "beacon.txt" << true;
    QTest::newRow("text named .wav") << "copy.wav" << false;
  }
  void knownByContentNotName() {
    QFETCH(QString, name);
    QFETCH(bool, recording);
    const QString path = dir_.filePath(name);
    if (recording) {
      QVERIFY(WriteWav(path, clean_wav_, 8000));
    } else {
      QVERIFY(WriteBytes(path, transcript_.toUtf8()));
    }
    QString error;
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    QCOMPARE(window_->isDecoding(), recording);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(input_->toPlainText(), transcript_);
    QCOMPARE(bool(window_->records().front().received), recording);
  }

  // A file that starts like a recording but cannot be read: the reason, naming the file, for
  // the caller's message box; no progress dialog, and the box as it was.
  void unreadableRecording_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("RIFF header cut short")
        << "cut.wav" << QByteArray("RIFF\x24\x10\0\0WAVEfmt ", 16);
    QTest::newRow("Ogg page of nothing")
        << "empty.ogg" << QByteArray("OggS\0\x02", 6).leftJustified(64, '\0');
  }
  void unreadableRecording() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = dir_.filePath(name);
    QVERIFY(WriteBytes(path, bytes));
    QString error;
    QVERIFY(!window_->loadFile(path, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot open \"%1\" as a recording: ").arg(name)),
             qPrintable(error));
    QVERIFY2(error.size() > name.size() + 40, qPrintable(error));  // and why
    QVERIFY(!window_->isDecoding());
    QVERIFY(!Progress());
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
  }

  // A recording cut short (a full disk, a recorder that died) shows what was heard before the
  // cut, in every container, and the status line says where it broke.
  void cutShortRecordingShowsWhatCameBefore_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("WAV") << "cut.wav" << (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    QTest::newRow("FLAC") << "cut.flac" << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  }
  void cutShortRecordingShowsWhatCameBefore() {
    QFETCH(QString, name);
    QFETCH(int, format);
    const QString path = dir_.filePath(name);
    QVERIFY(WriteWav(path, clean_wav_, 8000, format));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // In the second frame, long after the first.
    const double cut = frames_[1].start_seconds + 3;
    QVERIFY(file.resize(qint64(double(file.size()) * cut * 8000 / double(clean_wav_.size()))));
    file.close();

    QString error;
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QVERIFY2(input_->toPlainText().startsWith(QString::fromStdString(frames_[0].text)),
             qPrintable(input_->toPlainText()));
    QCOMPARE(window_->records().size(), std::size_t(1));
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral(" \u2014 %1: the recording breaks off after (\\d+)\\.\\d "
                                          "s; what came before it is decoded$")
                               .arg(QRegularExpression::escape(name)))
            .match(status_->text());
    QVERIFY2(said.hasMatch(), qPrintable(status_->text()));
    QVERIFY(std::abs(said.captured(1).toInt() - cut) <= 2);
  }

  // Recordings outside the rates decoded are refused before anything is read, saying why.
  void sampleRateOutsideTheDecodedOnesIsRefused() {
    const QString path = dir_.filePath("slow.wav");
    QVERIFY(WriteWav(path, std::vector<float>(4000, 0.0f), 1000));
    QString error;
    QVERIFY(!window_->loadFile(path, &error));
    QCOMPARE(error, QStringLiteral("Cannot open \"slow.wav\" as a recording: recorded at 1000 Hz; "
                                   "only recordings at 8000 to 192000 Hz are decoded."));
    QVERIFY(!window_->isDecoding());
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
  }

  // A recording with no CW in it has nothing to put in the text's place.
  void silenceLeavesTheTextAlone() {
    const QString path = dir_.filePath("silence.wav");
    QVERIFY(WriteWav(path, std::vector<float>(8000 * 5, 0.0f), 8000));
    QString error;
    QVERIFY2(window_->loadFile(path, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(input_->toPlainText(), QStringLiteral("typed by hand"));
    QCOMPARE(status_->text(), QStringLiteral("No CW heard in silence.wav"));
  }

  // zantik-decoder rec.wav: the decoding starts before the window is on screen; its progress
  // shows over the window once it is.
  void commandLineRecordingShowsProgressWithTheWindow() {
    delete window_;
    window_ = new MainWindow;
    zantik::ui::WindowArguments arguments;
    arguments.files = QStringList{dir_.filePath("pass.wav")};
    QVERIFY(zantik::ui::OpenFileArgument(window_, arguments).isEmpty());
    QVERIFY(window_->isDecoding());
    QVERIFY(!Progress());
    window_->show();
    QVERIFY(Progress());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isDecoding(), kDecodeTimeoutMs);
    QCOMPARE(window_->findChild<QPlainTextEdit*>(QStringLiteral("Text8"))->toPlainText(),
             transcript_);
  }

  // Closed or destroyed in the middle of a recording: the worker is stopped and waited for.
  void closingWhileDecoding_data() {
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("closed") << true;
    QTest::newRow("destroyed") << false;
  }
  void closingWhileDecoding() {
    QFETCH(bool, closeFirst);
    QString error;
    QVERIFY2(window_->loadFile(dir_.filePath("long.wav"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(Progress() && Progress()->value() > 0, kDecodeTimeoutMs);
    if (closeFirst) {
      QVERIFY(window_->close());
      QVERIFY(!window_->isDecoding());
      QVERIFY(!Progress());
    }
    delete window_;
    window_ = nullptr;
  }

  // The table behind the stamps: a frame line of the box that was heard gets what was heard of
  // it (its time, its unsure digits) while it stands as it came, wherever it stands and however
  // many lines hold the same text; an edited line gets nothing, a time line above it says when.
  void heardLinesStampFrameLines_data() {
    QTest::addColumn<QString>("text");
    // Where the three lines heard stand in the text (1-based; 0: not in it): the normal-mode
    // frame at 1.5 s, the custom-mode frame at 80 s, the same again at 140 s.
    QTest::addColumn<QList<int>>("heardAt");
    QTest::addColumn<QList<double>>("received");  // -1: none
    QTest::addColumn<QList<int>>("suspect");
    const QString normal = QString::fromStdString(kNormal);
    const QString custom = QString::fromStdString(kCustom);
    QTest::newRow("as heard") << normal + "\n" + custom << QList<int>{1, 2, 0}
                              << QList<double>{1.5, 80} << QList<int>{0x2, 0};
    QTest::newRow("among chatter, CR LF")
        << "73\r\n" + custom + "\r\n\r\n" + normal << QList<int>{4, 2, 0} << QList<double>{80, 1.5}
        << QList<int>{0, 0x2};
    QTest::newRow("edited digit")
        << QString(normal).replace("800 800 2", "800 801 2") + "\n" + custom << QList<int>{1, 2, 0}
        << QList<double>{-1, 80} << QList<int>{0, 0};
    // The operator's time line says when, in UTC; the unsure digit is still unsure.
    QTest::newRow("under a time line") << "# 1970-01-01T00:01:40Z\n" + normal
                                       << QList<int>{2, 0, 0} << QList<double>{100}
                                       << QList<int>{0x2};
    QTest::newRow("more copies than heard")
        << custom + "\n" + custom + "\n" + custom << QList<int>{0, 1, 2}
        << QList<double>{80, 140, -1} << QList<int>{0, 0, 0};
    QTest::newRow("the same text, each copy its own time")
        << custom + "\n" + custom << QList<int>{0, 2, 1} << QList<double>{140, 80}
        << QList<int>{0, 0};
  }
  void heardLinesStampFrameLines() {
    QFETCH(QString, text);
    QFETCH(QList<int>, heardAt);
    QFETCH(QList<double>, received);
    QFETCH(QList<int>, suspect);
    // The C of the bus current "0CD" was unsure.
    const TranscriptLine heard[] = {Heard(kNormal, 1.5, {kNormal.find("0CD") + 1}),
                                    Heard(kCustom, 80), Heard(kCustom, 140)};
    std::vector<zantik::live::TelemetryDocument::HeardAt> lines;
    for (qsizetype i = 0; i < heardAt.size(); ++i) {
      if (heardAt[i] > 0) lines.push_back({std::size_t(heardAt[i]), AsRead(heard[i])});
    }
    zantik::live::TelemetryDocument document;
    document.ExpectHeard(std::move(lines));
    const QByteArray bytes = text.toUtf8();
    document.SetText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const std::vector<TelemetryRecord>& records = document.records();
    QCOMPARE(int(records.size()), received.size());
    QCOMPARE(document.counts().unsure,
             std::size_t(std::count_if(suspect.begin(), suspect.end(),
                                       [](int bits) { return bits != 0; })));
    for (qsizetype i = 0; i < received.size(); ++i) {
      const TelemetryRecord& r = records[std::size_t(i)];
      QCOMPARE(r.received.value_or(-1), received[i]);
      QCOMPARE(int(r.suspect), suspect[i]);
    }
  }

 private:
  // The progress dialog while it is up.
  QProgressDialog* Progress() const {
    for (auto* dialog :
         window_->findChildren<QProgressDialog*>(QStringLiteral("DecodingProgress"))) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  QTemporaryDir dir_;
  std::vector<zantik::cw::KeyedFrame> frames_;
  std::vector<zantik::cw::KeyedFrame> beside_frames_;
  std::vector<float> clean_wav_;
  QString transcript_;
  MainWindow* window_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QLineEdit* status_ = nullptr;
};

QTEST_MAIN(RecordingTest)
#include "recording_test.moc"
