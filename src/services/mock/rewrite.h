#pragma once
// Points the URL settings of local.settings.json at the running mock server and puts
// them back when it stops.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "common/utils.h"

namespace corvane {

struct MockContract;

// One entry of `Values` that a rewrite changed: what it held before (none when the
// rewrite added it) and what the rewrite wrote.
struct MockSettingChange {
  std::string key;
  std::optional<Json> before;
  Json after;
};

struct MockSettingsRedirect {
  std::filesystem::path backup;  // <project>/.vesk-cache/local.settings.json.original
  std::size_t count = 0;         // settings this rewrite pointed at this server
  std::size_t pointing = 0;      // settings that hold a mock address after it
  std::vector<MockSettingChange> changes;
};

// Redirects every url-kind setting, and every setting the start-up localisation pointed
// at the mock base, to "http://localhost:{port}/__mock__/{name}" (keeping its old value
// under "__mock_original__{name}") and points every other value that
// already holds a "/__mock__/" address at `port`. A pristine copy of a file that isn't
// redirected yet goes to the backup first.
std::expected<MockSettingsRedirect, WorkspaceError> rewrite_settings_to_mock(const std::filesystem::path& project_dir,
                                                                             const MockContract& contract,
                                                                             std::uint16_t port);

// Puts back the entries of `changes` that still hold what the rewrite wrote (others were
// edited meanwhile and stay as they are); gives how many entries it put back.
std::expected<std::size_t, WorkspaceError> restore_settings_backup(const std::filesystem::path& project_dir,
                                                                   const std::vector<MockSettingChange>& changes);

// The value with the port of its "http://host:port" origin set to `port`; none when the
// value holds no "/__mock__/" address of that form or already names that port.
std::optional<std::string> retarget_mock_address(const std::string& value, std::uint16_t port);

}  // namespace corvane
