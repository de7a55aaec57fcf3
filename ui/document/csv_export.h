#pragma once
// File > Export CSV...: the records as zantik-decode writes them from standard input, so that an
// export and `zantik-decode - < log.txt` on the same text are the same file, byte for byte. Naming
// the file and writing it are apart from the dialog, so each can be checked without one.

#include <QDate>
#include <QString>
#include <string>
#include <vector>

#include "zantik/beacon_decoder.h"

namespace zantik::ui {

// "zantik_DDMMYYYY.csv": the name the dialog offers, after the day like the screenshots.
QString DefaultExportName(const QDate& date);

// The path with ".csv" appended unless it already ends so (in any case).
QString WithCsvSuffix(const QString& path);

// Writes the CSV header and one row per record through a temporary file that replaces nothing
// until it is complete. On failure no file is left and *error (if given) names the file and says
// why.
// `sources` names where each record came from (the source column); without it every row says
// "-", as zantik-decode does for standard input.
bool ExportCsv(const std::vector<TelemetryRecord>& records, const QString& path, QString* error,
               const std::vector<std::string>& sources = {});

}  // namespace zantik::ui
