#include "csv_export.h"

#include <QDir>
#include <QSaveFile>
#include <string>

#include "zantik/record_export.h"

namespace zantik::ui {
namespace {

// What zantik-decode writes in the source column for standard input.
constexpr std::string_view kSource = "-";

// Rows are handed to the file in blocks of about this size: a long pass is written without
// holding all of its text twice.
constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

QString DefaultExportName(const QDate& date) {
  return QStringLiteral("zantik_%1.csv").arg(date.toString(QStringLiteral("ddMMyyyy")));
}

QString WithCsvSuffix(const QString& path) {
  if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) return path;
  return path + QStringLiteral(".csv");
}

bool ExportCsv(const std::vector<TelemetryRecord>& records, const QString& path, QString* error,
               const std::vector<std::string>& sources) {
  QSaveFile file(path);
  const auto fail = [&](const QString& reason) {
    if (error != nullptr) {
      *error = QStringLiteral("The CSV file %1 could not be written: %2")
                   .arg(QDir::toNativeSeparators(path), reason);
    }
    file.cancelWriting();
    return false;
  };
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());

  std::string block;
  block.reserve(kBlockBytes + 1024);
  const auto handOver = [&] {
    const bool written = file.write(block.data(), qint64(block.size())) == qint64(block.size());
    block.clear();
    return written;
  };
  AppendHeader(ExportFormat::kCsv, &block);
  for (std::size_t i = 0; i < records.size(); ++i) {
    AppendRow(ExportFormat::kCsv, i + 1, i < sources.size() ? sources[i] : kSource, records[i],
              &block);
    if (block.size() >= kBlockBytes && !handOver()) return fail(file.errorString());
  }
  if (!handOver()) return fail(file.errorString());
  if (!file.commit()) return fail(file.errorString());
  return true;
}

}  // namespace zantik::ui
