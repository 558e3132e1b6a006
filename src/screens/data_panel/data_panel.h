#pragma once
// The project window's data panel, "🔌 Connectors": the connector tabs (data_panel_tabs.h)
// behind a row of chips, the panel's status line, the connections.local.json summary and the Save that
// writes the tabs' edited settings into local.settings.json.
#include <functional>

#include "screens/data_panel/data_panel_tabs.h"
#include "screens/data_panel/data_panel_inputs.h"
#include "ui/component.h"

namespace corvane::screens {

// Provided above the panel by a test host: called once, at the panel's first render,
// with the panel's signals.
struct DataPanelProbe {
  std::function<void(const DataPanelTabInputs&)> on_mount;
};

// Writes the stores into the Values of the workspace's local.settings.json; the status
// line's text on failure.
std::expected<void, std::string> save_edit_stores(const std::string& workspace, const EditStores& stores);

ui::Element DataPanel(ui::Scope& cx, const DataPanelInputs& in);
inline ui::Element data_panel(DataPanelInputs in) { return ui::component(DataPanel, std::move(in), "DataPanel"); }

}  // namespace corvane::screens
