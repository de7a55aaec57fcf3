#pragma once
// Inside the archive library: the SQLite connection of an Archive, its prepared statements, and the
// small helpers every query here uses. Not installed with the public headers.

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zantik/archive/archive.h"
#include "zantik/channel_table.h"

namespace zantik::archive {
namespace internal {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Leaves a prepared statement ready for its next use, whichever way the scope is left.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

inline int BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}
inline int BindOptional(sqlite3_stmt* statement, int index, std::optional<double> value) {
  return value ? sqlite3_bind_double(statement, index, *value)
               : sqlite3_bind_null(statement, index);
}
inline std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}
inline std::optional<double> ColumnOptional(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement, column);
}

// The frames table's columns of the channels, in channel order.
inline constexpr std::array<std::string_view, kChannelCount> kChannelColumns = [] {
  std::array<std::string_view, kChannelCount> columns{};
  for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = ChannelTable[c].column;
  return columns;
}();

// "bus_voltage, bus_current, ...": the channel columns for a statement's text.
std::string ChannelColumnList(std::string_view prefix = {});

// Why SQLite failed, in an operator's words ("the file or its folder is read-only").
std::string Reason(sqlite3* db, int code, std::chrono::milliseconds busy_timeout);

// Now, in UTC seconds since 1970-01-01.
double NowUtc();

// Runs statements that give no rows; the SQLite result code.
int Execute(sqlite3* db, const char* sql);

}  // namespace internal

struct Archive::Impl {
  ~Impl();

  // "<what> <path>: <reason>" for a failure of SQLite; `what` as "Cannot read the archive".
  std::string Failure(std::string_view what, int code) const;

  sqlite3* db = nullptr;
  std::string path;
  std::chrono::milliseconds busy_timeout{0};
  int version = 0;
  internal::Statement insert_frame;
  internal::Statement insert_share;
  internal::Statement list_share_targets;
  internal::Statement find_source;
  internal::Statement add_source;
  internal::Statement find_station;
  internal::Statement add_station;
  // Row ids of the sources and stations seen in this connection, by kind and location / callsign.
  std::unordered_map<std::string, std::int64_t> source_ids;
  std::unordered_map<std::string, std::int64_t> station_ids;
  // The share targets whose outboxes a frame stored goes to, as read at the start of a write.
  std::vector<std::string> share_targets;
};

}  // namespace zantik::archive
