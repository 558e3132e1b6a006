#pragma once
// The repair behind the readiness gate's "Set up local files": local defaults and local
// replacements of cloud values written into local.settings.json in one update, and
// connections.local.json made sure of. Blocks; does file work only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/project/run_readiness.h"

namespace corvane {

struct ReadinessFixOutcome {
  std::vector<std::string> filled;      // settings given their local default, byte order
  std::vector<std::string> redirected;  // settings moved off their cloud value, byte order
  // One text per failed file step, in step order.
  std::vector<std::string> errors;
  // Problems that didn't stop a step (a .gitignore that couldn't be updated).
  std::vector<std::string> warnings;
  std::optional<std::string> connections_local_path;  // when that step succeeded
  // The settings step ran and wrote the file (false when there was nothing to write).
  bool settings_written = false;
  bool operator==(const ReadinessFixOutcome&) const = default;
};

// A setting both filled and redirected ends with its redirect value. Never fails as a
// whole: each failed step adds to `errors` and the other step still runs.
ReadinessFixOutcome apply_readiness_fixes(const std::filesystem::path& workspace, const ReadinessReport& report);

}  // namespace corvane
