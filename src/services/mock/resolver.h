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
  std::map<std::string, std::string> parameter_links;   // parameter name → app setting name
  std::map<std::string, std::string> parameter_values;  // parameter name → its text value
};

// Why a URL template has no resolved form. `setting` names the app setting at fault when
// the fault lies in the setting's own value (it refers to itself, nests too deep or grows
// too large), so that a caller can report it once however many calls use it.
struct UnresolvedUrl {
  std::string reason;
  std::optional<std::string> setting;
};

// How far a setting's references are followed, and how long an expanded value may grow.
inline constexpr std::size_t kMaxReferenceDepth = 8;
inline constexpr std::size_t kMaxExpandedBytes = 64 * 1024;

// Reads the project's settings and parameter links. A settings file that is missing,
// unreadable or not JSON is the missing-settings case; parameters.json may be absent.
std::expected<ContractSettings, WorkspaceError> load_contract_settings(const std::filesystem::path& project_dir);

SettingKind classify_setting(std::string_view name, std::string_view raw_value);

// The template with every appsetting and parameters reference (braced, inside a concat or
// as the whole expression) replaced by the value it stands for, the references inside
// those values followed too. What only the run knows (items(), variables(), body(), …)
// stays as its "@{…}" expression, standing for one path segment. `used` (when given)
// receives the names of the app settings whose values went in, each once.
std::expected<std::string, UnresolvedUrl> resolve_url_template(const ContractSettings& settings, std::string_view text,
                                                               std::vector<std::string>* used = nullptr);

// resolve_url_template without the reason.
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
