#include "common/durations.h"

#include <chrono>

#include "core/datetime.h"

namespace corvane {

std::optional<std::int64_t> duration_ms_between(const std::optional<std::string>& start,
                                                const std::optional<std::string>& end) {
  if (!start || !end) return std::nullopt;
  auto a = parse_rfc3339(*start);
  auto b = parse_rfc3339(*end);
  if (!a || !b) return std::nullopt;
  // duration_cast truncates toward zero, both ways.
  return std::chrono::duration_cast<std::chrono::milliseconds>(*b - *a).count();
}

}  // namespace corvane
