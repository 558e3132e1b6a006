#pragma once
// The two slide-in side panels of the project window (the Azure panel's and the data
// panel's slots), the "🔌 Connectors" toggle, and the loads that fill the data panel's
// lists in MainContext from the project's files.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "screens/data_panel/data_panel_inputs.h"
#include "screens/main_screen.h"
#include "ui/component.h"

namespace corvane::screens {

// Whether a write fills the SFTP list. The start-up gathering has no SFTP step: its write
// keeps the list a data-panel load may already have put on show.
enum class SftpList { Write, Keep };
// Writes a gathering into the data-panel members of MainContext, one after another, in
// member order; with SftpList::Keep the SFTP member is left as it is.
void write_data_panel_connections(const MainContext& ctx, DataPanelConnections c, SftpList sftp = SftpList::Write);

// Gathers every list of the data panel (SFTP included) on the blocking pool and writes
// them; a failed worker writes the empty record. Nothing is logged.
rt::awaitable<void> reload_data_panel_connections(std::string workspace,
                                                  std::shared_ptr<const MainScreenServices> services, MainContext ctx);

// The blob storage mode (unknown when its scan fails), then the blob connections (empty
// when that scan fails).
rt::awaitable<void> reload_blob_storage_state(std::string workspace, std::shared_ptr<const MainScreenServices> services,
                                              MainContext ctx);

// The data panel's notice after a save: the message as a warning line, then a reload.
void handle_connections_changed(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                                std::shared_ptr<const MainScreenServices> services, const std::string& message);

// Flips the data panel; opening it closes the Azure panel and reloads the lists.
void toggle_data_panel(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                       std::shared_ptr<const MainScreenServices> services);

// The Azure panel's report of a pulled workflow: one success line, then the workflow
// list read again (from the host while it runs, else from the project's folders).
void handle_workflow_pulled(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                            const std::string& name);

// The link dialog's report of a link: its summary as one success line, then the setup
// state detected again, so the setup banners follow the settings the link filled in.
void handle_linked(const MainContext& ctx, const TaskSpawner& spawn, const std::string& workspace,
                   std::shared_ptr<const MainScreenServices> services, const std::string& summary);

// Flips the Azure panel; opening it closes the data panel.
void toggle_azure_panel(const MainContext& ctx);

// The slot of the link dialog, shown while MainContext.link_dialog_open holds.
ui::Element link_dialog_slot(const std::string& workspace);

// The scans the side panels run: the screen's services where they provide one, else the
// real scans.
std::shared_ptr<const MainScreenServices> side_panel_services(ui::Scope& cx);

struct PanelTogglesProps {
  std::string workspace;
  bool operator==(const PanelTogglesProps&) const = default;
};
// The toggles of the toolbar's panel group.
ui::Element PanelToggles(ui::Scope& cx, const PanelTogglesProps& props);
inline ui::Element panel_toggles(std::string workspace) {
  return ui::component(PanelToggles, PanelTogglesProps{std::move(workspace)}, "PanelToggles");
}

// The data-panel members of MainContext as one record, read at a render: the way back of
// write_data_panel_connections.
DataPanelConnections read_data_panel_connections(const MainContext& ctx);

// What the data panel is given, read from MainContext at each render.
DataPanelInputs data_panel_inputs(const MainContext& ctx, const std::string& workspace);

// The two slots, "az-panel-slot" and "db-panel-slot", each with class "open" while its
// panel is open, and the panels that stay mounted in them.
ui::Element side_panel_slots(const MainContext& ctx, const std::string& workspace);

}  // namespace corvane::screens
