#pragma once
// Form1, the decoder's window: the beacon text box, the record view, the chart, the record
// counter and scroll bar. Every change of the text decodes the whole text afresh; the status line
// then says how many frames were read and how many lines with a frame header were not.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <vector>

#include "heard_lines.h"
#include "zantik/beacon_decoder.h"
#include "zantik/settings.h"

class QAction;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace zantik::ui {

class ChannelChart;
class RecordView;
class RecordingLoader;
struct HeardRecording;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Applies conf.ini: the screenshot file-name prefix and whether screenshots are offered.
  void applySettings(const Settings& settings);
  void setImagePath(const QString& path) { imagePath_ = path; }
  QString imagePath() const { return imagePath_; }
  // Offers screenshots or not: the "S" button, File > Copy Screenshot and its Ctrl+Shift+C.
  void setScreenshotButtonVisible(bool visible);
  // The area below the menu bar: what a screenshot shows.
  QWidget* clientArea() const { return centralWidget(); }
  // The grey status line beside the screenshot button.
  void setStatusText(const QString& text);

  // Reads a beacon log into the input box, replacing its text (undoable, like any edit). A file
  // that starts like an audio container is a recording instead: it is opened here and decoded on
  // a worker thread under a progress dialog, and its transcript replaces the text when done (the
  // status line then says so, or that it was cancelled). On failure the box stays as it was and
  // *error tells the operator why.
  bool loadFile(const QString& path, QString* error);
  // loadFile, with a message box on failure.
  void openFile(const QString& path);
  // The message box of a log that could not be opened; blocks until closed.
  void showOpenError(const QString& error);
  // A recording is being decoded.
  bool isDecoding() const { return !recording_.isNull(); }

  // Writes every record to a CSV file as zantik-decode does, and says so on the status line. On
  // failure nothing is written and *error names the file and the reason.
  bool exportCsv(const QString& path, QString* error);

  const std::vector<TelemetryRecord>& records() const { return records_; }
  // Why each line that holds a frame header was not read, from the last decoding of the text.
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  // The fields of those records that were not all hexadecimal digits, in record order.
  const std::vector<UnreadableField>& unreadableFields() const { return unreadableFields_; }

 public slots:
  // The change handling of the input box: decode the box's text as zantik-decode would read it
  // (see BoxText), then show the record at the scroll bar's position and chart TX1 Temp.
  void refreshFromInput();
  // The "S" button: saves the client area as a PNG named after today's date.
  void takeScreenshot();
  // Ctrl+Shift+C: the same picture, to the clipboard. Both do nothing while screenshots are not
  // offered.
  void copyScreenshot();
  // Edit > Break Lines at Frame Headers (Ctrl+B): a line break before every frame header that
  // does not start its line, as one undoable edit. Returns how many were inserted.
  int breakLinesAtFrameHeaders();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A recording still being decoded is dropped: its worker stops and is waited for.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildControls();
  void SetTabOrder();
  void ShowRecordAt(int position);
  void ShowChannelChart(int channel);
  void UpdateCounter();
  void ClearInput();
  void ChooseFileToOpen();
  // File > Export CSV...: asks for a file name, then exportCsv() with a message box on failure.
  void ChooseExportFile();
  void CentreOnScreen();
  // The whole text replaced as one edit: a single change handling, and one Ctrl+Z brings the
  // old text back.
  void ReplaceText(const QString& text);
  bool StartRecording(const QString& path, QString* error);
  void StopRecording();
  void ShowRecording(const HeardRecording& recording);
  // The local file a drag carries, if it carries exactly that.
  static QString DraggedFile(const QMimeData* mime);

  std::vector<TelemetryRecord> records_;
  std::vector<Diagnostic> diagnostics_;
  std::vector<UnreadableField> unreadableFields_;
  HeardLines heardLines_;
  QPointer<RecordingLoader> recording_;  // while one is decoded
  QString imagePath_;
  bool screenshotsOffered_ = true;
  QString exportFolder_;  // where the last export went: the dialog starts there next time

  QPlainTextEdit* inputBox_ = nullptr;
  QAction* copyScreenshotAction_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* breakLinesAction_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  RecordView* recordView_ = nullptr;
  ChannelChart* chart_ = nullptr;
  QPushButton* screenshotButton_ = nullptr;
  QLineEdit* statusLine_ = nullptr;
  QLineEdit* recordCounter_ = nullptr;
  QScrollBar* recordSlider_ = nullptr;
};

}  // namespace zantik::ui
