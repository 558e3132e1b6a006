#pragma once
// App settings that the project's files reference with @appsetting('Name') (or the
// braced and double-quoted forms) but that local.settings.json does not define.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct MissingSetting {
  std::string name;
  // Workflow folder names and project file names, byte order, each once.
  std::vector<std::string> referenced_by;
  bool operator==(const MissingSetting&) const = default;
};

// The names of every single-quoted reference in text order, then of every double-quoted
// one; repeats kept.
std::vector<std::string> extract_appsetting_names(std::string_view text);

// Scans <project>/*/workflow.json, then connections.json, parameters.json and host.json,
// against the names in `Values` of local.settings.json. Sorted by name (byte order).
// Never fails: what cannot be read is not scanned.
std::vector<MissingSetting> find_missing_app_settings(const std::filesystem::path& root);

}  // namespace corvane
