#pragma once
// The "🗂 App Configuration" sub-tab of the environment comparison: the App Configuration
// stores the settings refer to, as tabs, and for the selected store one column per label
// whose key-values are listed through the Azure CLI. Values that look secret (by key or
// by value) are masked until their row is revealed.
//
// Properties:
//   values  the settings rows of local.settings.json (unsaved edits included); read on
//           every render, never written
#include <string>
#include <utility>
#include <vector>

#include "services/azure_cli/resources.h"
#include "ui/component.h"

namespace corvane::screens {

// The load state of one label column.
struct AppConfigLoadState {
  enum State { Idle, Loading, Loaded, Failed };
  State state = Idle;
  AppConfigKeyValues values;  // Loaded
  std::string error;          // Failed: the failure's diagnostic text
  bool operator==(const AppConfigLoadState&) const = default;
};

struct AppConfigPanelProps {
  ui::Signal<std::vector<std::pair<std::string, std::string>>> values;
  bool operator==(const AppConfigPanelProps&) const = default;
};
ui::Element AppConfigPanel(ui::Scope& cx, const AppConfigPanelProps& props);
inline ui::Element app_config_panel(AppConfigPanelProps props) {
  return ui::component(AppConfigPanel, std::move(props), "AppConfigPanel");
}

}  // namespace corvane::screens
