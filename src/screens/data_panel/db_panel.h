#pragma once
// The project window's data panel, "🔌 Connectors": the connector tabs behind a row of
// chips, the panel's status line, the connections.local.json summary and the Save that
// writes the tabs' edited settings into local.settings.json.
#include <functional>

#include "screens/data_panel/db_tabs.h"
#include "screens/side_panels/side_panels.h"
#include "ui/component.h"

namespace corvane::screens {

// Tab keys with their chip labels, in chip order.
struct DbTabChip {
  const char* key;
  const char* label;
};
inline constexpr DbTabChip kDbTabChips[] = {{"blob", "🗄 Blob"}, {"sb", "📨 Service Bus"}, {"sql", "🛢 SQL"},
                                            {"cosmos", "🌌 Cosmos"}, {"sftp", "📡 SFTP"},     {"maps", "🔄 Maps"}};

// Provided above the panel by a test host: called once, at the panel's first render,
// with the panel's signals.
struct DbPanelProbe {
  std::function<void(const DbTabInputs&)> on_mount;
};

// Writes the stores into the Values of the workspace's local.settings.json; the status
// line's text on failure.
std::expected<void, std::string> save_edit_stores(const std::string& workspace, const EditStores& stores);

ui::Element DbPanel(ui::Scope& cx, const DataPanelInputs& in);
inline ui::Element db_panel(DataPanelInputs in) { return ui::component(DbPanel, std::move(in), "DbPanel"); }

}  // namespace corvane::screens
