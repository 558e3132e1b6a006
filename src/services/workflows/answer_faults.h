#pragma once
// What was wrong with a host answer that came but could not be read.
#include <optional>
#include <string_view>

namespace corvane {

// From the error the management API readers give: "not valid JSON", "nested too deep",
// "too large" or "of an unexpected shape"; none when the failure was getting an answer
// at all (no connection, a time-out, an error status).
std::optional<std::string_view> unreadable_answer_kind(std::string_view error);

}  // namespace corvane
