#pragma once
// The "Telemetry" frame: one row per channel (option button, value box, unit), the satellite
// time as days and clock, when the frame was received, and the frame mode of the record shown.

#include <QGroupBox>
#include <QString>
#include <array>
#include <span>

#include "zantik/beacon_decoder.h"
#include "zantik/channel_table.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace zantik::ui {

class RecordView : public QGroupBox {
  Q_OBJECT

 public:
  explicit RecordView(QWidget* parent = nullptr);

  // Writes the channel captions onto the option buttons and the units onto the unit labels, and
  // gives every value box the room its widest text needs.
  void InitChannelCaptions();

  // Fills the boxes from one record; nullptr (no record) empties every box and the mode label.
  // Channels the record does not carry stay empty. A value read from a field that is not all
  // hexadecimal digits shows in dark red, its tool tip naming the field text; `unreadable` holds
  // the record's suspect fields. Other suspect values of a frame from a recording were heard
  // with low confidence, and their tool tip says so.
  void ShowRecord(const TelemetryRecord* record, std::span<const UnreadableField> unreadable = {});

  // Selects a channel's option button as the operator would; when it was not selected yet this
  // highlights its value box and emits channelChosen.
  void selectChannel(int channel);
  int selectedChannel() const;  // -1 before the first choice

  // "Bus Current [mA]", or "Shunt Info" for a channel without unit: built from what the row
  // shows, without trailing spaces.
  QString channelTitle(int channel) const;

  QRadioButton* optionButton(int channel) const { return options_[Index(channel)]; }
  QLineEdit* valueBox(int channel) const { return value_boxes_[Index(channel)]; }
  QLineEdit* uptimeBox() const { return uptime_box_; }
  // When the shown frame was received; empty for a frame without a time.
  QLineEdit* receivedBox() const { return received_box_; }
  QLabel* modeLabel() const { return mode_label_; }

 signals:
  // The operator (or the program) chose the channel to chart.
  void channelChosen(int channel);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  static std::size_t Index(int channel) { return static_cast<std::size_t>(channel); }
  void HighlightValueBox(int channel);
  // Colours the boxes and the mode label for the palette in use (ThemeColours).
  void ApplyTheme();
  void FitValueBoxes();

  std::array<QRadioButton*, kChannelCount> options_{};
  std::array<QLineEdit*, kChannelCount> value_boxes_{};
  std::array<QLabel*, kChannelCount> unit_labels_{};
  QLineEdit* uptime_box_ = nullptr;
  QLineEdit* received_box_ = nullptr;
  QLabel* mode_label_ = nullptr;
  QButtonGroup* option_group_ = nullptr;
};

}  // namespace zantik::ui
