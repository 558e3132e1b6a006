#include "core/diag.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/datetime.h"

namespace corvane {

bool diag_admits(DiagLevel level, std::string_view target) {
  return level == DiagLevel::Error &&
         (target == kSqlClientTarget || target.starts_with(std::string(kSqlClientTarget) + "::"));
}

void diag(DiagLevel level, std::string_view target, std::string_view text) {
  if (!diag_admits(level, target)) return;
  static std::mutex m;
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = !(no_color && *no_color);
  const std::string line = fmt::format("{} {}ERROR{} {}: {}\n", format_local_time("%Y-%m-%dT%H:%M:%S"),
                                       colour ? "\x1b[31m" : "", colour ? "\x1b[0m" : "", target, text);
  std::lock_guard lock(m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corvane
