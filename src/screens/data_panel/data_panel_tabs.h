#pragma once
// The data panel's tabs: one record each in the table of data_panel_tabs.cpp, from which
// the panel makes its chips and its panes.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "screens/data_panel/data_panel_inputs.h"
#include "services/project/edit_stores.h"
#include "ui/component.h"

namespace corvane::screens {

// The panel's one message line: the text and whether it is an error.
using PanelStatus = std::optional<std::pair<std::string, bool>>;

// The panel's inputs and its own signals; a tab that writes a signal writes the panel's.
struct DataPanelTabInputs {
  const DataPanelInputs& in;
  ui::Signal<std::string> active_tab;
  ui::Signal<PanelStatus> panel_status;
  ui::Signal<std::optional<std::string>> azure_subscription;
  ui::Signal<SettingStore> sql_settings;
  ui::Signal<SettingStore> blob_settings;
  ui::Signal<std::string> webjobs_storage;
  ui::Signal<SettingStore> cosmos_settings;
};

// One tab. `key` names its chip's tab and its pane (data-tab); the chip reads
// "<icon> <title>"; `pane` is its place in the panel's body, whose order is not the
// chips'; `mount` makes the tab's component, handing it the connections and signals it
// takes. Every part must be given, at compile time.
struct DataPanelTab {
  using Mount = ui::Element (*)(const DataPanelTabInputs&);
  consteval DataPanelTab(std::string_view key_, std::string_view icon_, std::string_view title_, std::size_t pane_,
                         Mount mount_)
      : key(key_), icon(icon_), title(title_), pane(pane_), mount(mount_) {
    if (key.empty() || icon.empty() || title.empty() || !mount) throw "a data-panel tab needs all of its parts";
  }
  std::string_view key;
  std::string_view icon;
  std::string_view title;
  std::size_t pane;
  Mount mount;
  std::string label() const;
};

// The tabs in chip order.
std::span<const DataPanelTab> data_panel_tabs();

}  // namespace corvane::screens
