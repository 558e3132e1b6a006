#pragma once
// Finding the real value of a setting that a mock server which did not stop cleanly left
// pointing at itself: from the project's settings files, the settings files beside it, the
// JSON files of `config` folders, a related connection string, or a fixed local value.
// Only reads files; every failure only makes a source yield nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvane {

// The value a "*_triggerUrl" setting gets when no source has one: the mock server's
// address for that setting on its preferred port.
std::string mock_trigger_url_placeholder(std::string_view name);

// The real value of `name` from the first source that has a usable one (a string that,
// trimmed, is not empty and does not contain "/__mock__/"); none when no source has one.
std::optional<std::string> recover_setting_value(const std::filesystem::path& project_dir, std::string_view name);

// The usable value of `name` in the JSON file `file`: under `Values` when it has that
// member, else at the top level.
std::optional<std::string> read_clean_setting(const std::filesystem::path& file, std::string_view name);

// A copy of `Values` of the project's local.settings.json, member order kept; none when
// the file is absent, unreadable or not JSON, or `Values` is not an object.
std::optional<Json> read_settings_values(const std::filesystem::path& project_dir);

// The project's "local.settings.*.json" files other than local.settings.json, in listing order.
std::vector<std::filesystem::path> list_sibling_settings_files(const std::filesystem::path& project_dir);

// Where a file ranks among environments by its name: local 0, ci/dev 1, stg/staging/test 2,
// prod 4, anything else 3; with the lower-cased name that breaks ties.
std::pair<int, std::string> env_file_rank(const std::filesystem::path& file);

}  // namespace corvane
