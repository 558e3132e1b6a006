#include "screens/data_panel/data_panel_tabs.h"

#include <fmt/format.h>

#include <array>

#include "screens/data_panel/blob_tab.h"
#include "screens/data_panel/cosmos_tab.h"
#include "screens/data_panel/maps_tab.h"
#include "screens/data_panel/sb_tab.h"
#include "screens/data_panel/sftp_tab.h"
#include "screens/data_panel/sql_tab.h"

namespace corvane::screens {

using namespace ui;

namespace {

// The tabs, in chip order: key, icon, title, place among the panes, and the component
// with what it is handed.
constexpr DataPanelTab kTabs[] = {
    {"blob", "🗄", "Blob", 3,
     [](const DataPanelTabInputs& t) {
       return component(BlobTab,
                        BlobTabProps{t.in.workspace, t.webjobs_storage, t.in.open, t.active_tab, t.panel_status,
                                     t.in.storage_running},
                        "BlobTab");
     }},
    {"sb", "📨", "Service Bus", 2,
     [](const DataPanelTabInputs& t) {
       return component(SbTab,
                        SbTabProps{t.in.connections.sb_queue_refs, t.in.connections.sb_namespace, t.in.workspace,
                                   t.azure_subscription, t.in.open, t.active_tab, t.panel_status},
                        "SbTab");
     }},
    {"sql", "🛢", "SQL", 0,
     [](const DataPanelTabInputs& t) {
       return component(SqlTab, SqlTabProps{t.in.connections.sql_connections, t.sql_settings}, "SqlTab");
     }},
    {"cosmos", "🌌", "Cosmos", 1,
     [](const DataPanelTabInputs& t) {
       return component(CosmosTab, CosmosTabProps{t.in.connections.cosmos_connections, t.cosmos_settings}, "CosmosTab");
     }},
    {"sftp", "📡", "SFTP", 4,
     [](const DataPanelTabInputs& t) {
       return component(SftpTab, SftpTabProps{t.in.connections.sftp_connections}, "SftpTab");
     }},
    {"maps", "🔄", "Maps", 5,
     [](const DataPanelTabInputs& t) { return component(MapsTab, MapsTabProps{t.in.workspace}, "MapsTab"); }},
};

// Each key once, and each place among the panes taken by exactly one tab.
consteval bool keys_and_panes_are_unique() {
  constexpr std::size_t n = std::size(kTabs);
  std::array<bool, n> pane_taken{};
  for (std::size_t i = 0; i < n; ++i) {
    if (kTabs[i].pane >= n || pane_taken[kTabs[i].pane]) return false;
    pane_taken[kTabs[i].pane] = true;
    for (std::size_t j = 0; j < i; ++j)
      if (kTabs[j].key == kTabs[i].key) return false;
  }
  return true;
}
static_assert(keys_and_panes_are_unique(), "two data-panel tabs share a key or a place among the panes");

}  // namespace

std::string DataPanelTab::label() const { return fmt::format("{} {}", icon, title); }

std::span<const DataPanelTab> data_panel_tabs() { return kTabs; }

}  // namespace corvane::screens
