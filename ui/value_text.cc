#include "value_text.h"

#include <cmath>

#include "zantik/channel_table.h"
#include "zantik/uptime.h"

namespace zantik::ui {

QString NumberText(double value, int decimals, const QLocale& locale) {
  QLocale plain = locale;
  // Grouping would turn 10718.7 into "10,718.7", which reads like two numbers in a small box.
  plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
  QString text = plain.toString(value, 'f', decimals);
  // -0.001 would read "-0.00": a sign on a shown zero only makes the operator look twice.
  const QString sign = plain.negativeSign();
  if (text.startsWith(sign)) {
    QString digits = text.mid(sign.size());
    digits.remove(plain.zeroDigit()).remove(plain.decimalPoint());
    if (digits.isEmpty()) text.remove(0, sign.size());
  }
  return text;
}

QString ValueText(int channel, double value, const QLocale& locale) {
  if (channel == kShuntInfoChannel || channel == kMissionSystemChannel) {
    if (const auto status = StatusText(channel, value)) {
      return QString::fromUtf8(status->data(), static_cast<qsizetype>(status->size()));
    }
    // Codes come from one hexadecimal digit, so they are whole numbers; show anything else as is.
    const QString code = value == std::trunc(value) && std::abs(value) < 1e15
                             ? QString::number(static_cast<qint64>(value))
                             : locale.toString(value);
    return QStringLiteral("UNKNOWN (%1)").arg(code);
  }
  if (channel == kSatelliteTimeChannel) return NumberText(value, 1, locale);
  return NumberText(value, 2, locale);
}

QString UptimeText(double seconds) {
  const auto whole = UptimeSeconds(seconds);
  if (!whole) return QString();
  return QString::fromStdString(FormatUptime(*whole));
}

}  // namespace zantik::ui
