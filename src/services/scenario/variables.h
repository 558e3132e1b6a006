#pragma once
// Scenario variables: the built-ins made afresh for every step, the replacement of
// "{{ name }}" markers in texts, JSON values and whole steps, and step paths resolved
// against the run's root folder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "services/scenario/step.h"

namespace corvane {

// Variable name to value, ordered by name; names are case-sensitive.
using VariableMap = TextMap;

// NOW_UTC, NOW_CET_HH:mm, NOW_CET_HHmm, TODAY_YYYYMMDD and GUID for this moment.
VariableMap builtin_scenario_vars();
// The same for a given instant (the GUID is still new and random).
VariableMap builtin_scenario_vars_at(std::chrono::system_clock::time_point now);

// The last Sunday of `month` (1 to 11) of `year` at 01:00:00 UTC: when Central
// European summer time starts (March) and ends (October).
std::chrono::sys_time<std::chrono::nanoseconds> last_sunday_at_one(std::int32_t year, unsigned month);

// `text` with every marker whose trimmed name is in `vars` replaced by its value; other
// markers and an unclosed "{{" stay as written. Inserted values are not searched again.
std::string substitute_vars_in_text(std::string_view text, const VariableMap& vars);
// Replaces markers in every string of `value` at any depth; member names are kept.
void substitute_json_strings(Json& value, const VariableMap& vars);
// A copy of `step` with markers replaced in its text fields.
std::expected<Step, std::string> substitute_step_vars(const Step& step, const VariableMap& vars);

// The path a step names: an absolute path as written, a relative one joined onto the
// root folder. A relative path that climbs out of the root folder is refused.
std::expected<std::string, std::string> resolve_scenario_path(std::string_view root, std::string_view path);

}  // namespace corvane
