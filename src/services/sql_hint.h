#pragma once
// SQL object names as workflows and SQL errors write them.
#include <string>
#include <string_view>

namespace corvane {

// `text` with every "[" and "]" removed; all other characters, blanks included, kept in order.
std::string strip_sql_brackets(std::string_view text);

}  // namespace corvane
