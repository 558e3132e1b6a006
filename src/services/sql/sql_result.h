#pragma once
// Result rows of the SQL script runner as one plain text, and reading that text back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

// date and time without offset (datetime, datetime2, smalldatetime)
struct SqlDateTime {
  int year = 1900, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanosecond = 0;
  bool operator==(const SqlDateTime&) const = default;
};
// uniqueidentifier, in its hyphenated lower-case form
struct SqlUuid {
  std::string text;
  bool operator==(const SqlUuid&) const = default;
};
// binary, varbinary, image
struct SqlBytes {
  std::string data;
  bool operator==(const SqlBytes&) const = default;
};
// decimal, numeric, date, time, datetimeoffset, xml, sql_variant and the like
struct SqlUnsupported {
  bool operator==(const SqlUnsupported&) const = default;
};

// One column value as the client delivers it; monostate is NULL of any type.
using SqlValue = std::variant<std::monostate, std::string, std::int64_t, std::int32_t, std::int16_t, std::uint8_t,
                              double, float, bool, SqlDateTime, SqlUuid, SqlBytes, SqlUnsupported>;
using SqlRow = std::vector<SqlValue>;

// One result set as text: its column names and each row's cell texts.
struct SqlResultTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  bool operator==(const SqlResultTable&) const = default;
};

// The text of one value ("NULL" for NULL; "<unsupported type>" for kinds without one).
std::string sql_cell_text(const SqlRow& row, std::size_t column);

// Every column's text joined by " | ", then "\n".
std::string sql_row_line(const SqlRow& row);

// True for the runner's own lines: empty, "Command(s) completed successfully.", and
// the parenthesised row-count, already-exists and auto-created-schema notes.
bool is_sql_status_line(std::string_view line);

// The number of lines of `text` that are not status lines.
std::size_t count_sql_data_rows(std::string_view text);

}  // namespace corvane
