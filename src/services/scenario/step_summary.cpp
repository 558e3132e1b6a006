#include "services/scenario/step_summary.h"

#include <fmt/format.h>

#include "core/text.h"

namespace corvane {

std::string step_summary(const Step& step) {
  return std::visit([](const auto& s) { return s.summary(); }, step);
}

std::string summarize_output(std::string_view text) {
  std::string_view first;
  std::size_t kept = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim(line);
    if (!trimmed.empty()) {
      if (kept++ == 0) first = trimmed;
    }
    start = end + 1;
  }
  if (kept == 0) return "ok";
  if (kept == 1) return std::string(first);
  return fmt::format("{} (+{} more lines)", first, kept - 1);
}

}  // namespace corvane
