#pragma once
// Small text helpers private to the chain library.
#include <string>
#include <string_view>

namespace corvane::chain_text {

// True when `s` is well-formed UTF-8.
bool is_utf8(std::string_view s);
// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// `s` without Unicode white space at either end (`s` must be UTF-8).
std::string_view trim(std::string_view s);
// The content of a JSON string literal for `s`: '"' and '\' escaped, control
// characters as short escapes or \u00XX, everything else as it is.
std::string json_escape(std::string_view s);
// One whole line to the process's standard error stream.
void write_stderr(std::string_view line);

}  // namespace corvane::chain_text
