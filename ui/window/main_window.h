#pragma once
// Form1, the decoder's window: the beacon text box, the record view, the chart, the record
// counter and scroll bar, all views of one telemetry document. An edit of the operator's has the
// whole text read afresh; lines heard or followed go in as the receiver read them. The status
// line then says how many frames were read and how many lines with a frame header were not.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "large_text_view.h"
#include "station.h"
#include "window_settings.h"
#include "zantik/beacon_decoder.h"
#include "zantik/live/telemetry_document.h"
#include "zantik/settings.h"

class QAction;
class QAudioDevice;
class QLineEdit;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTimer;

namespace zantik::ui {

class ArchiveKeeper;
class ChannelChart;
class HistoryWindow;
class RecordView;
class RecordingLoader;
class RecordingWaterfallWindow;
struct HeardRecording;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  // Listening and following end here too when the window goes without being closed (the
  // program ended from outside): the line under way is kept, while the window can still take it.
  ~MainWindow() override;

  // Applies conf.ini: the screenshot file-name prefix and whether screenshots are offered.
  void applySettings(const Settings& settings);
  void setImagePath(const QString& path) { image_path_ = path; }
  QString imagePath() const { return image_path_; }
  // Offers screenshots or not: the "S" button, File > Copy Screenshot and its Ctrl+Shift+C.
  void setScreenshotButtonVisible(bool visible);
  // The area below the menu bar: what a screenshot shows. On a screen too small for it, it
  // scrolls inside the window (see BuildControls).
  QWidget* clientArea() const { return client_; }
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
  // Several files at once (File > Open, a drop, the command line): read in name order into one
  // text, each after a line "# file: NAME", recordings decoded one after another, so that the
  // chart shows all of them. One that cannot be read leaves the box as it was and *error says
  // why. One file is loadFile. A FIFO (a CW decoder writing into a named pipe) is followed like
  // a growing log, alone.
  bool loadFiles(const QStringList& paths, QString* error);
  void openFiles(const QStringList& paths);
  // When recordings that do not say it began (UTC seconds since 1970), as the open dialog's
  // Options give it; without it their frames are timed in seconds from their start.
  void setRecordingStart(std::optional<double> utc) { recording_start_ = utc; }
  // The source column of each record in an export: the file its line came from, or the stream.
  std::vector<std::string> recordSources() const;
  // The message box of a log that could not be opened; blocks until closed.
  void showOpenError(const QString& error);
  // A recording is being decoded.
  bool isDecoding() const { return !recording_.isNull() || opening_.has_value(); }
  // Decodes the last recording opened again, with the beacon's tone set at `toneHz` (where the
  // operator pointed on its waterfall) or, without it, searched for; its transcript then
  // replaces the text as when it was opened. False, with *error saying why, when no recording
  // was opened or the tone is outside the beacon's band.
  bool decodeRecordingAgain(std::optional<double> toneHz, QString* error);
  // View > Recording Waterfall: the last recording decoded, whole; null before the first.
  RecordingWaterfallWindow* recordingWaterfall() const { return waterfall_window_; }

  // Writes every record to a CSV file as zantik-decode does, and says so on the status line. On
  // failure nothing is written and *error names the file and the reason.
  bool exportCsv(const QString& path, QString* error);

  // Listening (File > Listen...) and following a growing log (File > Follow Log...), one at a
  // time: each line heard or read is appended to the box as soon as it is complete (the box
  // keeps showing its end unless the operator scrolled up), and to the day's transcript file
  // after its UTC time; its frame gets that time as `received`. Starting one ends the other.
  Station* station() const { return station_; }
  // Lines the station hands on: appended to the box on lines of their own, with the frames the
  // receiver read in them (not read again), lines heard or read live keeping when they were
  // received.
  void appendHeardLines(const QList<live::ReceivedLine>& lines);
  bool isListening() const;
  // UDP audio on 127.0.0.1:`port` at 48 kHz, or wherever and at whatever rate is given.
  bool startListeningUdp(quint16 port, QString* error);
  bool startListeningUdp(const QString& address, quint16 port, int sampleRate, QString* error);
  bool startListeningAudio(const QAudioDevice& device, QString* error);
  // The line under way is finished and kept; the text stays.
  void stopListening();
  bool isFollowing() const;
  // What the log holds now is appended to the box as it stands (those lines are not heard now:
  // they get no time and are not written to the transcript file); then every line it gains.
  bool followLog(const QString& path, QString* error);
  void stopFollowing();
  // The day's transcript file lines go to now.
  QString transcriptPath() const;
  // The file the last live line went to; empty before the first.
  QString transcriptFileWritten() const;

  // The telemetry archive: every frame heard or followed, and every frame of a recording opened,
  // goes there as it comes; text only by addToArchive(). Why frames cannot be stored, and how
  // sharing goes when it is on, stand on the status line.
  ArchiveKeeper* archive() const { return archive_; }
  // File > Add to Archive: the frames of the text, but those heard or followed here (stored as
  // they came), as from the file opened or as pasted text; the status line says how it went.
  // False, saying so, when the text holds no such frame.
  bool addToArchive();
  // File > History...: the History window, made on first use, shown and raised.
  HistoryWindow* showHistory();
  HistoryWindow* historyWindow() const { return history_window_; }
  // What the window remembers between runs (window.ini beside station.ini): read at start,
  // written as choices change and when the window closes.
  const WindowSettings& windowSettings() const { return settings_; }
  // The size, place and chart, the Listen and History windows' choices and the dialogs' folders
  // as they are now.
  void saveWindowSettings();
  // View > Reset Window Layout and Settings: everything remembered is forgotten, and the window
  // and its Listen and History windows are as at the first start. The text stays.
  void resetWindowSettings();
  // File > Open Recent: the files opened last, newest first.
  QStringList recentFiles() const { return recent_files_; }
  // Opens one of them as File > Open would. One that is no longer there is taken off the list,
  // and *error says so.
  bool openRecentFile(const QString& path, QString* error);
  void clearRecentFiles();

  // What the status line says of the text, without what it adds of the archive.
  const QString& statusText() const { return status_text_; }

  // The telemetry of the text: what the box, the record view, the chart and the status line show.
  const live::TelemetryDocument& document() const { return document_; }
  const std::vector<TelemetryRecord>& records() const { return document_.records(); }
  // Why each line that holds a frame header was not read, from the last decoding of the text.
  const std::vector<Diagnostic>& diagnostics() const { return document_.diagnostics(); }
  // The fields of those records that were not all hexadecimal digits, in record order.
  const std::vector<UnreadableField>& unreadableFields() const {
    return document_.unreadable_fields();
  }

  // A text of more characters than this (opened, or grown by lines heard or followed) is shown
  // read-only in a view that holds it once, instead of in the box.
  void setLargeTextCharacters(qsizetype characters) { large_text_characters_ = characters; }
  bool showsLargeText() const { return large_; }
  LargeTextView* largeTextView() const { return large_view_; }

 public slots:
  // Shows the record at a position (1-based) as the scroll bar would; other positions do nothing.
  void showRecord(int position);

  // Reads the box's text afresh as zantik-decode would read it (see BoxText), then shows the
  // record at the scroll bar's position and charts TX1 Temp (or the channel charted when the
  // window was last closed), as after any change of the text.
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
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A recording still being decoded is dropped: its worker stops and is waited for. Listening
  // and following end cleanly: the line under way is kept.
  void closeEvent(QCloseEvent* event) override;

 signals:
  void listeningChanged(bool listening);

 private:
  void BuildMenus();
  // Colours the text box, the large text view and the bottom lines for the palette in use
  // (ThemeColours); each widget's other roles follow the window's palette.
  void ApplyTheme();
  // The window's first size: the layout's, within the screen's free area.
  void FitToScreen();
  void BuildControls();
  void SetTabOrder();
  // Places the controls for the client area's size.
  void LayOutControls();
  void ShowRecordAt(int position);
  // The records, the status line, the counter and the record view after a decoding.
  void ShowDecoded();
  // The box's text changed at `position`: the document learns which lines the edit replaced,
  // then reads the text, or takes the lines appended as the receiver read them.
  void NoteEdit(int position, int removed, int added);
  void ReadText();
  // The text, too large for the box, goes to the large text view: the box's own text, read
  // already, that outgrew it (`fromBox`), or a text that takes the place of the box's.
  void ShowLargeText(std::string text, bool fromBox);
  // Back to the box, as it was; the document forgets the large text's lines.
  void LeaveLargeText();
  // Ctrl+Z in the large view: back to what the box held before the large text came.
  void UndoLargeText();
  int BreakLargeText();
  void AppendToLargeText(const QString& lines);
  // The 1-based line of the text, in either view.
  std::string LineText(std::size_t line) const;
  std::size_t LineCount() const;
  void AppendToDocument(int firstBlock);
  // The change handling of the box: the views show the document.
  void ShowChange();
  void ShowText();
  void ShowAppended(int firstBlock);
  void ShowRecordOfLine(std::size_t line);
  void MarkShownLine(const TelemetryRecord* record);
  void ShowChannelChart(int channel);
  void UpdateCounter();
  void ClearInput();
  void ChooseFileToOpen();
  // File > Export CSV...: asks for a file name, then exportCsv() with a message box on failure.
  void ChooseExportFile();
  void CentreOnScreen();
  // The size and place remembered, the chart's channel and axis, the tone set, the folders.
  void RestoreWindowSettings();
  FolderChoices Folders() const;
  // Files opened: first in File > Open Recent, and their folder is where File > Open starts.
  void RememberOpened(const QStringList& paths);
  void ShowRecentFiles();
  // The whole text replaced as one edit: a single change handling, and one Ctrl+Z brings the
  // old text back.
  void ReplaceText(QString text);
  // The same for a text as the large text view holds it (BoxTextOf).
  void ReplaceLines(std::string lines);
  bool StartRecording(const QString& path, QString* error, std::optional<double> toneHz = {});
  void ShowRecordingWaterfall();
  void StopRecording();
  void ShowRecording(const HeardRecording& recording);
  // The local files a drag carries, if it carries only such files.
  static QStringList DraggedFiles(const QMimeData* mime);
  // Several files being opened: the text so far and the lines of the recordings among them.
  struct Opening {
    QStringList queue;  // still to read, in name order
    QStringList names;
    QString text;
    std::vector<live::TelemetryDocument::HeardAt> heard;  // the recordings' lines in the text
    QStringList undated;                                  // recordings whose start is not known
    QStringList brokeOff;   // where recordings broke off before their end
    QStringList impulsive;  // recordings where static crashes or clicks were blanked
    QStringList notes;      // what the box could not show of text files (NUL bytes)
  };
  void ContinueOpening();
  void FinishOpening();
  // The status line's word on a recording's start.
  static QString StartNote(const HeardRecording& recording);
  // Where the text from here on came from: a file opened, or the stream listened to.
  void MarkSource(const QString& source, bool fromStart);

  // File > Add to Archive, History... and Station...; the archive's word on the status line.
  void BuildArchiveActions(QMenu* fileMenu);
  void ChooseStationSettings();
  void ShowStatusLine();

  // What the window shows of listening, as the station starts and stops it.
  void ListeningStarted(bool endedFollowing);
  void ListeningStopped();
  void FollowingEnded();
  void OnStationNote(const QString& note);
  // Appends lines at the end of the box as one edit, on lines of their own.
  void AppendToBox(const QString& lines);
  void ChooseLogToFollow();
  // The status line while listening or following: what and how, then the decoding's summary.
  void ShowLiveStatus();
  QString LiveStatus() const;

  live::TelemetryDocument document_;
  int block_count_ = 1;                  // the box's lines before the edit under way
  int revision_ = -1;                    // the box's text revision the document last heard of
  int document_revision_ = -1;           // ... and the one it last read
  QPointer<RecordingLoader> recording_;  // while one is decoded
  QString recording_path_;               // the last recording decoded, for its waterfall
  RecordingWaterfallWindow* waterfall_window_ = nullptr;
  QAction* waterfall_action_ = nullptr;
  QString image_path_;
  bool screenshots_offered_ = true;
  WindowSettings settings_;
  QSize first_size_;  // the window's size at the first start
  QWidget* client_ = nullptr;
  int home_channel_ =
      kTx1TempChannel;  // charted after every change of the text: TX1 Temp, or as remembered
  QStringList recent_files_;
  QMenu* recent_menu_ = nullptr;
  QString export_folder_;  // where the last export went: the dialog starts there next time
  QString open_folder_;    // where the last file opened was
  QString follow_folder_;  // where the last log followed was
  QString opened_file_;    // the (first) file opened, for the export's name
  QString start_text_;     // the open dialog's start time as last typed
  std::optional<double> recording_start_;
  std::optional<Opening> opening_;
  // The first line (1-based) from which the text came from each source, in order.
  std::vector<std::pair<std::size_t, QString>> source_marks_;

  ArchiveKeeper* archive_ = nullptr;
  HistoryWindow* history_window_ = nullptr;
  QString status_text_;  // the status line's own text, before the archive's word

  Station* station_ = nullptr;
  QTimer* live_ticker_ = nullptr;  // the status line's tone and speed
  QString live_note_;              // the followed log was truncated, replaced or deleted
  qint64 live_note_until_ = 0;     // shown until then (ms since 1970)
  bool live_line_seen_ = false;    // since listening or following began
  QString last_summary_;           // what the last decoding of the text found
  bool appending_live_ = false;    // the change being decoded is a line heard or followed
  int appended_from_ = -1;         // ... and the first block it added
  const std::vector<live::ReceivedLine>* appended_ = nullptr;  // ... and what came in them
  QTimer* chart_timer_ = nullptr;  // the chart of lines appended, drawn at most twice a second
  bool chart_pending_ = false;     // lines came since the chart was last drawn

  QPlainTextEdit* input_box_ = nullptr;
  LargeTextView* large_view_ = nullptr;
  bool large_ = false;      // the text is in large_view_; the box is hidden
  bool quiet_box_ = false;  // the box is being emptied for the large view: nothing to read
  bool box_kept_ = false;   // the hidden box holds the text from before, for Ctrl+Z
  qsizetype large_text_characters_ = kLargeTextCharacters;
  QAction* copy_screenshot_action_ = nullptr;
  QAction* export_action_ = nullptr;
  QAction* break_lines_action_ = nullptr;
  QAction* follow_action_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  RecordView* record_view_ = nullptr;
  ChannelChart* chart_ = nullptr;
  QPushButton* screenshot_button_ = nullptr;
  QLineEdit* status_line_ = nullptr;
  QLineEdit* record_counter_ = nullptr;
  QScrollBar* record_slider_ = nullptr;
};

}  // namespace zantik::ui
