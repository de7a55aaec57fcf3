#pragma once
// What the record view and the chart write for the operator: numbers with the regional decimal
// separator, status codes spelled out, the satellite time as days and clock.

#include <QLocale>
#include <QString>

namespace zantik::ui {

// A channel value as its box shows it: "0.00" for physical values, "0.0" for the satellite time,
// the status text for the two status channels ("UNKNOWN (9)" for a code without one).
QString ValueText(int channel, double value, const QLocale& locale = QLocale());

// "0.00"-style number: at least one integer digit, `decimals` decimals, no grouping. Only the
// decimal separator is the locale's; digits stay 0-9 and the minus sign an ASCII "-". A value
// that rounds to zero shows no minus sign.
QString NumberText(double value, int decimals, const QLocale& locale = QLocale());

// The locale's decimal separator without the direction marks some locales wrap around it: "," for
// de_DE, U+066B for ar_EG, "." where the locale has none of its own.
QString DecimalSeparator(const QLocale& locale = QLocale());

// When a frame was received: "2026-12-13 10:20:31.4 UTC" for UTC seconds since 1970, or
// "754.2 s into the recording" for a recording whose start is not known.
QString ReceivedText(double seconds, bool utc);

// "0d 02:58:39" for a satellite time in seconds; empty when it has no whole-second reading.
QString UptimeText(double seconds);

}  // namespace zantik::ui
