#pragma once
// Cutting a T-SQL script into the batches between its GO lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SqlBatch {
  std::string text;          // trimmed, never empty
  std::uint32_t start_line;  // 1-based line of the batch's first non-white-space character
  bool operator==(const SqlBatch&) const = default;
};

// The batches of `script` in order. A GO inside a string literal, a quoted or bracketed
// identifier or a comment never separates; "GO n" separates once. Cannot fail.
std::vector<SqlBatch> split_sql_batches(std::string_view script);

}  // namespace corvane
