#pragma once
// Diagnostic records on the process console. The filter admits only error records
// of the SQL Server client library; everything else is dropped.
#include <string_view>

namespace corvane {

enum class DiagLevel { Error, Warn, Info, Debug };

// The target under which the SQL Server client library reports.
inline constexpr std::string_view kSqlClientTarget = "sql_client";

// Writes the record to standard output when the filter admits it.
void diag(DiagLevel level, std::string_view target, std::string_view text);
// Whether a record would be written.
bool diag_admits(DiagLevel level, std::string_view target);

}  // namespace corvane
