#pragma once
// Getting a project ready for `func start`: package.json, connections.json for local
// use (with its committed copy kept for the stop), empty settings filled with local
// defaults, and warnings about what can't be repaired here.
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/log_level.h"
#include "core/json.h"

namespace corvane {

// One report line of the preparation, at its console level.
struct PrepareLine {
  std::string text;
  LogLevel level = LogLevel::Info;
  bool operator==(const PrepareLine&) const = default;
};

// The package.json written when a project has none (71 bytes).
inline constexpr const char* kDefaultPackageJson =
    "{\n  \"name\": \"logic-apps\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {}\n}\n";

// Blocking; never stops the start: every finding is a line.
std::vector<PrepareLine> prepare_project_for_func(const std::filesystem::path& project_dir);

// Workflow folders whose triggers use a managed-identity connection whose endpoint
// setting points at 127.0.0.1 or localhost. Takes a workspace root or project folder.
std::set<std::string> find_local_msi_connections(const std::filesystem::path& root);

}  // namespace corvane
