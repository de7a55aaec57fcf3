#include "recording_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "open_progress.h"
#include "recording_job.h"
#include "tone_text.h"
#include "value_text.h"
#include "zantik/cw/audio_source.h"
#include "zantik/cw/recording_start.h"

namespace zantik::ui {
namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The source's reason without its own "cannot read 'PATH': ", which the message box says in the
// words the text files use.
QString Reason(const std::string& error, const std::string& path) {
  const std::string prefix = "cannot read '" + path + "': ";
  const std::string reason = error.starts_with(prefix) ? error.substr(prefix.size()) : error;
  return QString::fromStdString(reason);
}

}  // namespace

QString HeardRecording::Transcript() const {
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(lines.size()));
  for (const live::ReceivedLine& line : lines) texts << QString::fromStdString(line.text);
  return texts.join(QLatin1Char('\n'));
}

double HeardRecording::ToneHz() const {
  std::vector<double> tones;
  for (const live::ReceivedLine& line : lines) tones.push_back(line.heard->tone_hz);
  return Median(std::move(tones));
}

double HeardRecording::Wpm() const {
  std::vector<double> speeds;
  for (const live::ReceivedLine& line : lines) speeds.push_back(line.heard->wpm);
  return Median(std::move(speeds));
}

bool IsRecordingFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;  // the text path says why
  std::array<char, 12> start{};
  const qint64 n = file.read(start.data(), qint64(start.size()));
  return n > 0 && cw::LooksLikeAudio(std::as_bytes(std::span(start.data(), std::size_t(n))));
}

RecordingLoader::RecordingLoader(const QString& path, QWidget* window, std::optional<double> start,
                                 std::optional<double> toneHz)
    : QObject(window), window_(window) {
  heard_.path = path;
  heard_.fileName = QFileInfo(path).fileName();
  heard_.setToneHz = toneHz;
  path_ = QFile::encodeName(path).toStdString();
  // What the file says comes first; the operator's time is for a file that says nothing.
  if (const std::optional<cw::RecordingStart> said = cw::RecordingStartOf(path_)) {
    heard_.start = said->utc;
    heard_.startFrom = QString::fromUtf8(said->where.data(), qsizetype(said->where.size()));
  } else if (start) {
    heard_.start = start;
    heard_.startFrom = QStringLiteral("the start time given");
  }
  auto source = std::make_unique<cw::AudioFileSource>(path_);
  if (!source->ok()) {
    QString reason = Reason(source->error(), path_);
    if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
    error_ = QStringLiteral("Cannot open \"%1\" as a recording: %2").arg(heard_.fileName, reason);
    return;
  }
  length_known_ = source->frames() > 0;
  job_ = std::make_unique<RecordingJob>(std::move(source), toneHz, heard_.start);
  job_->moveToThread(&thread_);
  connect(&thread_, &QThread::started, job_.get(), &RecordingJob::run);
  // Queued: the job emits on the worker thread, these run on the window's.
  connect(job_.get(), &RecordingJob::lineHeard, this, &RecordingLoader::OnLine);
  connect(job_.get(), &RecordingJob::progressed, this, &RecordingLoader::OnProgress);
  connect(job_.get(), &RecordingJob::finished, this, &RecordingLoader::OnFinished);
}

RecordingLoader::~RecordingLoader() { Stop(); }

void RecordingLoader::setArchive(ArchiveKeeper* archive) {
  if (!job_ || state_ != State::kIdle) return;
  job_->setArchive(archive, archive::FileSource(archive::SourceKind::kRecording, path_));
}

void RecordingLoader::start() {
  if (!ok() || state_ != State::kIdle) return;
  state_ = State::kRunning;

  bar_ = new QProgressBar;
  progress_ = MakeOpenProgress(window_, QStringLiteral("DecodingProgress"), LabelText(), bar_);
  // Without a length from the file's header the bar just shows that something is going on.
  bar_->setRange(0, length_known_ ? 100 : 0);
  bar_->setValue(0);
  // Cancel and the dialog's close button land here through canceled; Escape rejects the dialog,
  // which hides it without a word of canceled.
  connect(progress_, &QProgressDialog::canceled, this, &RecordingLoader::cancel);
  connect(progress_, &QProgressDialog::rejected, this, &RecordingLoader::cancel);

  thread_.start();
  showProgress();
}

void RecordingLoader::showProgress() {
  if (state_ != State::kRunning || !progress_ || !window_->isVisible()) return;
  if (!progress_->isVisible()) progress_->open();
}

void RecordingLoader::cancel() {
  if (state_ != State::kRunning) return;
  Stop();
  emit cancelled(heard_.fileName);
}

void RecordingLoader::OnLine(const live::ReceivedLine& line) {
  if (state_ != State::kRunning) return;
  heard_.lines.push_back(line);
  if (progress_) progress_->setLabelText(LabelText());
}

void RecordingLoader::OnProgress(int percent) {
  if (state_ != State::kRunning || !bar_) return;
  bar_->setValue(percent);
}

void RecordingLoader::OnFinished() {
  if (state_ != State::kRunning) return;
  Stop();
  // The worker has ended: what it kept is the window's.
  heard_.waterfall = job_->waterfall();
  heard_.impulsiveNoise = job_->impulsiveNoise();
  if (const std::optional<cw::BreakOff>& breakOff = job_->breakOff()) {
    heard_.breakOff = QString::fromStdString(cw::BreakOffText(
        heard_.fileName.toStdString(), *breakOff, DecimalSeparator().toStdString()));
  }
  emit decoded(heard_);
}

void RecordingLoader::Stop() {
  state_ = State::kDone;
  if (job_) job_->cancel();
  thread_.quit();
  thread_.wait();
  if (progress_) {
    // Closing would count as Cancel; the state already says this decoding is over.
    progress_->disconnect(this);
    progress_->deleteLater();
    progress_->hide();
  }
}

QString RecordingLoader::LabelText() const {
  const std::size_t n = heard_.lines.size();
  QString text = QStringLiteral("Decoding %1").arg(heard_.fileName);
  if (heard_.setToneHz) text += QStringLiteral(" at ") + ToneText(*heard_.setToneHz, true);
  if (n == 1) return text + QStringLiteral(": 1 line heard");
  if (n > 1) return text + QStringLiteral(": %1 lines heard").arg(n);
  return text + QStringLiteral("...");
}

}  // namespace zantik::ui
