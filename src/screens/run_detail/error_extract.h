#pragma once
// The best text to show for a failed action: from its own document, or from the console
// lines of the local host that name it.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/utils.h"
#include "core/json.h"

namespace corvane::screens::run_detail {

using ConsoleErrors = std::unordered_map<std::string, std::string>;

// The action's message, else its code, with the runtime's bare "NotSpecified" explained.
std::optional<std::string> action_error_message(const Json& action);
// The text between the first two apostrophes after `marker`.
std::optional<std::string> extract_quoted_name(std::string_view line, std::string_view marker);
// Action name → the error text of the newest console line that names it.
ConsoleErrors extract_console_errors(const std::vector<LogEntry>& entries);

}  // namespace corvane::screens::run_detail
