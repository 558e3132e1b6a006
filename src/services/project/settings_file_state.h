#pragma once
// Whether the project's local.settings.json can be read as a settings document at all.
#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// Why the project's local.settings.json can't be read: the read's error, "not valid
// UTF-8" or "not valid JSON (…)"; none when it reads as JSON, or when there is none.
std::optional<std::string> unreadable_settings_reason(const std::filesystem::path& workspace);

}  // namespace corvane
