#include "record_view.h"

#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

#include "theme_colours.h"
#include "ui_style.h"
#include "value_text.h"

namespace zantik::ui {
namespace {

constexpr int kOptionHeight = 255;
// Between an option button's caption and the value box beside it.
constexpr int kOptionGap = 6;  // pixels
constexpr int kValueHeight = 285;
constexpr int kLabelHeight = 255;

// A read-only value box. The boxes are narrow, so the text gets all the room inside the frame.
QLineEdit* MakeValueBox(QWidget* parent, const QString& name, bool rightAligned) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::ClickFocus);  // the tab chain runs through the option buttons
  box->setAcceptDrops(false);           // a file dropped here opens like anywhere in the window
  box->setTextMargins(-1, 0, -1, 0);
  // The rows stand closer than the boxes are high, so each box's lower edge lies under the next
  // row: the text sits at the top, where it is never covered.
  box->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  return box;
}

// The box's mark of a doubtful value, kept so that a change of theme can colour it again.
const char* const kSuspectProperty = "zantikSuspect";

// Dark red text for a value read from a field with a copy error, the usual text otherwise; both
// as the theme has them.
void MarkSuspect(QLineEdit* box, bool suspect, const ThemeColours& colours) {
  box->setProperty(kSuspectProperty, suspect);
  QPalette palette = box->palette();
  const QColor text = suspect ? colours.suspectText : colours.valueText;
  if (palette.color(QPalette::Text) == text) return;
  palette.setColor(QPalette::Text, text);
  box->setPalette(palette);
}

// What a box needs besides its text: its frame, its margins and the room QLineEdit keeps for the
// cursor, as it works them out when painting.
int BoxChrome(const QLineEdit* box) {
  QStyleOptionFrame option;
  option.initFrom(box);
  option.rect = box->rect();
  option.lineWidth =
      box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
  option.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
  const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
  const QMargins margins = box->textMargins();
  constexpr int kLineEditMargin = 2;  // QLineEdit's own, each side
  constexpr int kCursorRoom = 1;
  return box->rect().width() - contents.width() + margins.left() + margins.right() +
         2 * kLineEditMargin + kCursorRoom;
}

// The widest texts a channel's box can be asked to show: the extremes of its field, negative
// ones with their sign, or the longest status texts.
QStringList WidestTexts(int channel, const QLocale& locale) {
  if (channel == kShuntInfoChannel || channel == kMissionSystemChannel) {
    QStringList texts{ValueText(channel, 15.0, locale)};  // "UNKNOWN (15)": one hex digit
    for (int code = 0; code < 8; ++code) texts << ValueText(channel, code, locale);
    return texts;
  }
  const ValueRange range = ChannelValueRange(channel);
  return {ValueText(channel, range.low, locale), ValueText(channel, range.high, locale)};
}

int WidestText(const QLineEdit* box, const QStringList& texts) {
  int widest = 0;
  for (const QString& text : texts) {
    widest = std::max(widest, box->fontMetrics().horizontalAdvance(text));
  }
  return widest + BoxChrome(box);
}

// Grows a box to the left until `texts` fit: its right edge, next to the unit, stays where the
// operator knows it. The option button beside it gives up what its caption does not use.
void GiveRoom(QLineEdit* box, QRadioButton* option, const QStringList& texts) {
  const int needed = WidestText(box, texts);
  QRect area = box->geometry();
  if (area.width() >= needed) return;
  area.setLeft(area.right() + 1 - needed);
  box->setGeometry(area);
  if (!option) return;
  QRect optionArea = option->geometry();
  if (optionArea.right() + kOptionGap >= area.left()) {
    optionArea.setRight(area.left() - kOptionGap - 1);
    option->setGeometry(optionArea);
  }
}

void SetBackground(QLineEdit* box, const QColor& colour) {
  QPalette palette = box->palette();
  if (palette.color(QPalette::Base) == colour) return;
  palette.setColor(QPalette::Base, colour);
  box->setPalette(palette);
}

}  // namespace

RecordView::RecordView(QWidget* parent) : QGroupBox(parent) {
  setObjectName(QStringLiteral("Frame2"));
  setTitle(QStringLiteral("Telemetry"));
  QFont titleFont = RowFont();
  titleFont.setBold(true);
  setFont(titleFont);

  option_group_ = new QButtonGroup(this);
  option_group_->setExclusive(true);

  for (const RecordRow& place : kRecordRows) {
    const int channel = place.channel;
    const QString index = QString::number(channel);

    auto* option = new QRadioButton(this);
    option->setObjectName(QStringLiteral("Option1(%1)").arg(index));
    option->setFont(RowFont());
    option->setGeometry(TwipsRect(place.option_left, place.top, place.option_width, kOptionHeight));
    option_group_->addButton(option, channel);

    auto* value = MakeValueBox(this, QStringLiteral("Text1(%1)").arg(index), place.right_aligned);
    value->setFont(RowFont());
    value->setGeometry(TwipsRect(place.value_left, place.top, place.value_width, kValueHeight));

    auto* unit = new QLabel(this);
    unit->setObjectName(QStringLiteral("Label2(%1)").arg(index));
    unit->setFont(RowFont());
    unit->setGeometry(TwipsRect(place.unit_left, place.top, place.unit_width, kLabelHeight));
    // The status boxes reach over their (empty) unit labels; clicks must still reach the box.
    unit->setAttribute(Qt::WA_TransparentForMouseEvents);

    options_[Index(channel)] = option;
    value_boxes_[Index(channel)] = value;
    unit_labels_[Index(channel)] = unit;
  }
  for (QLineEdit* value : value_boxes_) value->raise();

  uptime_box_ = MakeValueBox(this, QStringLiteral("Text1(15)"), true);
  uptime_box_->setFont(RowFont());
  uptime_box_->setGeometry(TwipsRect(7920, 1080, 1215, kValueHeight));
  uptime_box_->setAccessibleName(QStringLiteral("Uptime"));

  // On the frame-mode line, under the right column: the time the frame was heard. The rows
  // above are taken by the status boxes, which reach across into this column.
  auto* receivedCaption = new QLabel(QStringLiteral("Received"), this);
  receivedCaption->setObjectName(QStringLiteral("ReceivedCaption"));
  receivedCaption->setFont(RowFont());
  receivedCaption->setGeometry(TwipsRect(6600, 1920, 720, kLabelHeight));
  received_box_ = MakeValueBox(this, QStringLiteral("ReceivedBox"), true);
  received_box_->setFont(RowFont());
  received_box_->setGeometry(TwipsRect(7320, 1920, 2295, kValueHeight));
  received_box_->setAccessibleName(QStringLiteral("Received"));
  receivedCaption->setBuddy(received_box_);

  mode_label_ = new QLabel(this);
  mode_label_->setObjectName(QStringLiteral("Label1"));
  mode_label_->setFont(WindowFont());
  mode_label_->setGeometry(TwipsRect(120, 1920, 3375, kLabelHeight));
  // The label's text is what a screen reader reads; the description says what it is.
  mode_label_->setAccessibleDescription(QStringLiteral("Frame mode"));

  connect(option_group_, &QButtonGroup::idToggled, this, [this](int channel, bool checked) {
    // Follows the change to selected, so mouse, keyboard, assistive technology and the program
    // all choose a channel the same way.
    if (!checked) return;
    HighlightValueBox(channel);
    emit channelChosen(channel);
  });
  ApplyTheme();
}

void RecordView::InitChannelCaptions() {
  for (const ChannelSpec& row : ChannelTable) {
    const QString caption =
        QString::fromUtf8(row.caption.data(), static_cast<qsizetype>(row.caption.size()));
    options_[Index(row.index)]->setText(caption);
    unit_labels_[Index(row.index)]->setText(
        QString::fromUtf8(row.unit.data(), static_cast<qsizetype>(row.unit.size())));
    value_boxes_[Index(row.index)]->setAccessibleName(caption);
  }
  FitValueBoxes();
}

void RecordView::FitValueBoxes() {
  // The boxes were drawn for another face: in the fonts at hand a four-digit panel current such
  // as -4443.34 is wider than its box, and a box too narrow shows the end of its text, losing
  // the minus sign. Every box is made wide enough for the widest text of its channel.
  const QLocale locale;
  for (const RecordRow& place : kRecordRows) {
    GiveRoom(value_boxes_[Index(place.channel)], options_[Index(place.channel)],
             WidestTexts(place.channel, locale));
  }
  const ValueRange time = ChannelValueRange(kSatelliteTimeChannel);
  GiveRoom(uptime_box_, nullptr, {UptimeText(time.low), UptimeText(time.high)});
  GiveRoom(received_box_, nullptr,
           {ReceivedText(99999.9, false), ReceivedText(4102444799.9, true)});
}

void RecordView::ShowRecord(const TelemetryRecord* record,
                            std::span<const UnreadableField> unreadable) {
  const QLocale locale;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    QString text;
    if (record && record->Carries(channel)) {
      text = ValueText(channel, record->value[Index(channel)], locale);
    }
    QLineEdit* box = value_boxes_[Index(channel)];
    box->setText(text);
    QString why;
    if (record && record->Suspect(channel)) {
      // A frame with a time came from a recording: a digit the demodulator was unsure of.
      why = record->received ? QStringLiteral("Heard with low confidence: a digit may be wrong")
                             : QStringLiteral("Not read from hexadecimal digits");
      for (const UnreadableField& field : unreadable) {
        if (field.channel == channel) why = QString::fromStdString(field.Message());
      }
    }
    MarkSuspect(box, !why.isEmpty(), ThemeColours::For(palette()));
    box->setToolTip(why);
  }
  uptime_box_->setText(record && record->Carries(kSatelliteTimeChannel)
                           ? UptimeText(record->value[Index(kSatelliteTimeChannel)])
                           : QString());
  received_box_->setText(
      record && record->received
          ? ReceivedText(*record->received, record->received_clock == ReceivedClock::kUtc)
          : QString());
  if (record) {
    const std::string_view mode = KindOf(record->mode).mode_text;
    mode_label_->setText(QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())));
  } else {
    mode_label_->clear();
  }
}

void RecordView::selectChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) return;
  options_[Index(channel)]->setChecked(true);
}

int RecordView::selectedChannel() const { return option_group_->checkedId(); }

QString RecordView::channelTitle(int channel) const {
  if (channel < 0 || channel >= kChannelCount) return QString();
  QString caption = options_[Index(channel)]->text();
  while (caption.endsWith(QLatin1Char(' '))) caption.chop(1);
  const QString unit = unit_labels_[Index(channel)]->text();
  if (unit.isEmpty()) return caption;
  return QStringLiteral("%1 [%2]").arg(caption, unit);
}

void RecordView::HighlightValueBox(int channel) {
  const ThemeColours colours = ThemeColours::For(palette());
  for (int i = 0; i < kChannelCount; ++i) {
    SetBackground(value_boxes_[Index(i)],
                  i == channel ? colours.valueBoxHighlight : colours.valueBox);
  }
}

void RecordView::ApplyTheme() {
  const ThemeColours colours = ThemeColours::For(palette());
  HighlightValueBox(selectedChannel());
  for (QLineEdit* box : value_boxes_) {
    MarkSuspect(box, box->property(kSuspectProperty).toBool(), colours);
  }
  for (QLineEdit* box : {uptime_box_, received_box_}) {
    SetBackground(box, colours.valueBox);
    MarkSuspect(box, false, colours);
  }
  QPalette modePalette = mode_label_->palette();
  modePalette.setColor(QPalette::WindowText, colours.modeLabel);
  mode_label_->setPalette(modePalette);
}

void RecordView::changeEvent(QEvent* event) {
  QGroupBox::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    ApplyTheme();
  }
}

}  // namespace zantik::ui
