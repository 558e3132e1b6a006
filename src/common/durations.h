#pragma once
// Time between two instants that the management API reports as RFC 3339 texts.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// end − start in whole milliseconds, truncated toward zero and not clamped; none when
// either text is absent or is not an RFC 3339 date-time with a UTC offset.
std::optional<std::int64_t> duration_ms_between(const std::optional<std::string>& start,
                                                const std::optional<std::string>& end);

}  // namespace corvane
