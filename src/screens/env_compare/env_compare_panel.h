#pragma once
// The "⊞ Compare Environments" tab of the Settings view: the Values of local.settings.json
// beside the variable groups of an Azure DevOps project and the application settings of
// the workspace's deployed site, one row per key with Local as the reference. Sub-tabs
// show the App Configuration comparison and the security comparison, which shares this
// panel's variable groups and group columns.
//
// Properties:
//   workspace_dir  the workspace folder: the key of its link in config.json and the folder
//                  whose git remote `origin` names the DevOps project
//   local_values   the editor's signal of the settings rows (unsaved edits included); read,
//                  never written
//
// Every remote call (git, the Azure CLI) runs on the blocking pool in a task of the panel;
// nothing is saved, and leaving the tab drops all of it. Values of secret-looking keys,
// and values that carry a key, password or signature, are masked until the row is revealed.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/env_compare/env_compare.h"
#include "ui/component.h"

namespace corvane::screens {

// The state of the Function App settings load.
struct AppSettingsFetch {
  enum State { Idle, Loading, Error, Loaded };
  State state = Idle;
  std::string error;       // Error: the failure's diagnostic text
  SettingValues settings;  // Loaded
  bool operator==(const AppSettingsFetch&) const = default;
};

// The identifiers of the columns in `checked_columns`. Group columns carry a prefix, so
// that a group named "local" or "azure" has a check box of its own.
inline constexpr std::string_view kLocalColumnId = "local";
inline constexpr std::string_view kAzureColumnId = "azure";
std::string group_column_id(std::string_view group_name);

// One added group column: its values are those of the first fetched group of that name,
// none when no fetched group has it.
struct CompareColumn {
  std::string name;
  std::optional<SettingValues> values;
  bool operator==(const CompareColumn&) const = default;
};

std::vector<CompareColumn> build_compare_columns(const std::vector<std::string>& group_columns,
                                                 const std::vector<VariableGroup>& var_groups);
// Every key of Local, the loaded Azure settings and the columns with values, in byte order.
std::vector<std::string> collect_row_keys(const SettingValues& local, const SettingValues* azure,
                                          const std::vector<CompareColumn>& columns);
// Whether a row shows under the key filter (`lower_filter`, already lower-cased) and, when
// `diff_in_force`, the difference filter over the checked columns.
bool row_passes_filter(std::string_view key, std::string_view lower_filter, bool diff_in_force,
                       const std::set<std::string>& checked, const SettingValues& local, const SettingValues* azure,
                       const std::vector<CompareColumn>& columns);
// Whether a column with values disagrees with Local on `key`.
bool row_has_diff(std::string_view key, const SettingValues& local, const SettingValues* azure,
                  const std::vector<CompareColumn>& columns);
// Whether the row's values are masked until revealed: a secret-looking key, or a value in
// any column that carries a secret.
bool is_secret_row(std::string_view key, const SettingValues& local, const SettingValues* azure,
                   const std::vector<CompareColumn>& columns);

struct EnvComparePanelProps {
  std::string workspace_dir;
  ui::Signal<SettingValues> local_values;
  bool operator==(const EnvComparePanelProps&) const = default;
};
ui::Element EnvComparePanel(ui::Scope& cx, const EnvComparePanelProps& props);
inline ui::Element env_compare_panel(EnvComparePanelProps props) {
  return ui::component(EnvComparePanel, std::move(props), "EnvComparePanel");
}

// The content of the "🔐 Security" sub-tab, handed this panel's own signals of the fetched
// variable groups and of the added group columns, so that both panels share one set of
// environments.
ui::Element mount_security_compare(ui::Signal<std::vector<VariableGroup>> var_groups,
                                   ui::Signal<std::vector<std::string>> group_columns);

}  // namespace corvane::screens
