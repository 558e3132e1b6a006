#pragma once
// The mock contract's view of the project's configuration: the app settings of
// local.settings.json with their kinds, the parameters of parameters.json that forward
// an app setting, and the resolution of reference expressions in URL templates.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "services/mock/contract.h"
#include "common/utils.h"

namespace corvane {

struct ContractSettings {
  std::map<std::string, MockAppSetting> app_settings;
  std::map<std::string, std::string> parameter_links;  // parameter name → app setting name
};

// Reads the project's settings and parameter links. A settings file that is missing,
// unreadable or not JSON is the missing-settings case; parameters.json may be absent.
std::expected<ContractSettings, WorkspaceError> load_contract_settings(const std::filesystem::path& project_dir);

SettingKind classify_setting(std::string_view name, std::string_view raw_value);

// The text with every braced parameters and appsetting reference replaced by the value
// it stands for; none when one of them can't be resolved or an "@{" is left over.
// `used` (when given) receives the names of the app settings whose values went in.
std::optional<std::string> resolve_setting_references(const ContractSettings& settings, std::string_view text,
                                                      std::vector<std::string>* used = nullptr);

// The app setting that a URL template starts with: a leading appsetting reference, or a
// leading parameters reference linked to one (braces optional). Also gives the length
// of that reference in the template.
std::optional<std::pair<std::string, std::size_t>> leading_setting_reference(const ContractSettings& settings,
                                                                             std::string_view url_template);

// The whole file parsed as one JSON value; an error text when it can't be read or parsed.
std::expected<Json, std::string> read_json_file(const std::filesystem::path& path);

}  // namespace corvane
