#pragma once
// The "🔐 Security" sub-tab of the environment comparison: one column per added variable
// group, the security settings of the Cosmos DB account and the Key Vault that each
// environment uses, one row per parameter.
//
// Properties (the comparison panel's own signals, read and never written):
//   groups        the fetched variable groups
//   added_groups  the names of the groups added as columns, in the order of adding
//
// A column's Azure target is inferred from its group's variables unless the user set one
// in the target editor. As soon as a target is complete its posture is fetched in a task
// of the panel, whose CLI calls run one after another on the blocking pool; a column whose
// target changes is fetched again, so its header and values always describe one target.
// Configured targets live only in the panel and are gone with it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/env_compare/security_posture.h"
#include "ui/component.h"

namespace corvane::screens {

// What fetches one environment's posture on the blocking pool; empty: the Azure CLI
// (fetch_security_posture). Tests hand in their own.
struct PostureFetcher {
  std::function<EnvSecurityPosture(const std::string&, const SecurityTarget&)> fn;
  bool operator==(const PostureFetcher&) const { return true; }
};

struct SecurityComparePanelProps {
  ui::Signal<std::vector<VariableGroup>> groups;
  ui::Signal<std::vector<std::string>> added_groups;
  PostureFetcher fetch{};
  bool operator==(const SecurityComparePanelProps&) const = default;
};
ui::Element SecurityComparePanel(ui::Scope& cx, const SecurityComparePanelProps& props);
inline ui::Element security_compare_panel(SecurityComparePanelProps props) {
  return ui::component(SecurityComparePanel, std::move(props), "SecurityComparePanel");
}

// One column per added name that a group has (the first group of that name); names
// without a group give no column.
std::vector<VariableGroup> security_columns(const std::vector<VariableGroup>& groups,
                                            const std::vector<std::string>& added_groups);

// The class that colours a cell's value.
std::string value_css_class(std::string_view value);
// "cosmos: {}" and/or "kv: {}" joined by " · ", or "—" when the target names neither.
std::string target_summary(const SecurityTarget& target);

// One row of the table: its label and one text per column.
struct SecurityRow {
  std::string label;
  std::vector<std::string> values;
  bool operator==(const SecurityRow&) const = default;
};
// The rows for the columns' postures (none for a column whose posture has not arrived):
// the Cosmos rows when some posture has or was read for a Cosmos account, the Key Vault
// rows likewise; "…" for a column without posture, "—" for a posture without the half.
std::vector<SecurityRow> build_security_rows(const std::vector<const EnvSecurityPosture*>& postures);
// Whether the values other than "…" are not all the same; fewer than two never differ.
bool row_differs(const SecurityRow& row);

// The message shown when every started fetch has failed.
inline constexpr std::string_view kAllFetchesFailedText =
    "Security posture could not be fetched — see Fetch errors above.";

}  // namespace corvane::screens
