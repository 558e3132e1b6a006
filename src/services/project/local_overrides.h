#pragma once
// The check run when a workspace is opened: settings that a mock server which did not stop
// cleanly left pointing at itself are put back, managed-API connection URLs are checked to
// keep their API management form, and connections.local.json is created or validated.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane {

// Something that keeps the project from running locally: what, why, and what to do.
struct BlockingProblem {
  std::string title;
  std::string why;
  std::string fix;
  bool operator==(const BlockingProblem&) const = default;
};

struct OverridesReport {
  std::vector<BlockingProblem> problems;   // in the order the checks found them
  std::vector<std::string> restored;       // settings put back from a stopped mock server (sorted)
  std::vector<std::string> unrecoverable;  // settings of local.settings.json no source had a value for (sorted)
  std::size_t cleared = 0;                 // leftover "__mock_original__" keys removed
  std::vector<std::string> notices;        // "Created {} (gitignored)"
  std::vector<std::string> warnings;       // what went wrong without blocking (an unreadable .gitignore)
};

// What repairing one settings file did.
struct MockRepair {
  std::vector<std::string> repaired;
  std::vector<std::string> unrecoverable;
  std::size_t removed_keys = 0;
  bool operator==(const MockRepair&) const = default;
};

// Repairs the workspace's settings and reports what blocks a local run. Never fails.
OverridesReport check_local_overrides(const std::filesystem::path& workspace);

// Repairs the project's local.settings.json, then the mock server's copy of it in
// .vesk-cache. Only the live file's unrecoverable names are kept, and a copy that can't
// be read or repaired leaves the live file's result as it is: the copy blocks nothing.
std::expected<MockRepair, std::string> repair_mock_leftovers(const std::filesystem::path& project_dir);

// Puts back, in the settings file at `path`, every value pointing at the mock server and
// removes the "__mock_original__" keys; writes the file only when something changed.
std::expected<MockRepair, std::string> repair_mock_settings_file(const std::filesystem::path& path,
                                                                 const std::filesystem::path& project_dir);

// The value the mock server kept for `name` under "__mock_original__{name}", following
// keys that were themselves redirected (up to 16 lookups).
std::optional<std::string> find_mock_original(const Json& values, const std::string& name);

// "{key} = {value}" for every "*_connectionUrl" setting (any case) whose value is
// neither on the managed-API domain nor on its hub domain.
std::vector<std::string> list_redirected_managed_api_urls(const Json& values);

}  // namespace corvane
