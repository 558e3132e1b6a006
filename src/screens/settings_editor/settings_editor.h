#pragma once
// The Settings view of the project window: the editor of the `Values` of the project's
// local.settings.json (rows grouped by kind, secrets masked, filter, add, remove, Save),
// the list of app settings the project references but does not define, and the Azure
// context of the workspace (tenant, subscription, Service Bus namespace), which lives in
// the workspace's link in config.json. Three comparison tabs host other panels.
//
// Properties:
//   workspace   the workspace root folder: the key of its link in config.json and the
//               folder under which the project's local.settings.json is found
//
// The editor reads the file once, after its first render; edits stay in the rows until
// "💾 Save", which rereads the file and writes the rows into it without losing what the
// rows do not show (other members, untouched non-text values, names written since).
// Every Azure CLI call runs on the blocking pool; its answer reaches the view through
// the view's signals.
#include <string>
#include <utility>
#include <vector>

#include "services/project/missing_settings.h"
#include "ui/component.h"

namespace corvane::screens {

// Setting name → text value, in insertion order, each name once.
using SettingsMap = std::vector<std::pair<std::string, std::string>>;

// Replaces the value of `name` in place, or appends the pair.
void set_setting(SettingsMap& map, const std::string& name, std::string value);
// Removes `name`; the others keep their order.
void remove_setting(SettingsMap& map, const std::string& name);

struct SettingsEditorProps {
  std::string workspace;
  bool operator==(const SettingsEditorProps&) const = default;
};
ui::Element SettingsEditor(ui::Scope& cx, const SettingsEditorProps& props);
inline ui::Element settings_editor(SettingsEditorProps props) {
  return ui::component(SettingsEditor, std::move(props), "SettingsEditor");
}

// The add-a-setting row under the groups. `on_added` is told the name added.
struct AddKeyRowProps {
  ui::Signal<SettingsMap> values;
  ui::Callback<std::string> on_added;
  bool operator==(const AddKeyRowProps&) const = default;
};
ui::Element AddKeyRow(ui::Scope& cx, const AddKeyRowProps& props);

// The referenced-but-missing app settings, with "Auto-stub all" and "↻ Refresh".
struct MissingSettingsPanelProps {
  std::string workspace;
  bool operator==(const MissingSettingsPanelProps&) const = default;
};
ui::Element MissingSettingsPanel(ui::Scope& cx, const MissingSettingsPanelProps& props);

}  // namespace corvane::screens
