#pragma once
// Small text, time and identifier helpers the scenario model needs.
#include <chrono>
#include <string>
#include <string_view>

namespace corvane::scenario_detail {

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
// Full Unicode lower-casing (root locale).
std::string to_lower_unicode(std::string_view s);
bool is_valid_utf8(std::string_view s);
// The bytes as text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// A new random version 4 UUID, lower-case, 8-4-4-4-12.
std::string uuid_v4();
// RFC 3339 in UTC with the offset "+00:00"; the fraction only when not zero, with 3, 6
// or 9 digits, the fewest that hold it exactly.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point tp);

}  // namespace corvane::scenario_detail
