#pragma once
// The data panel's six tabs as the panel mounts them. Each mount function builds its tab
// from what the panel hands over; a tab is plugged in by making its function return the
// tab's component.
#include <optional>
#include <string>
#include <utility>

#include "screens/side_panels/side_panels.h"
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

ui::Element mount_sql_tab(const DataPanelTabInputs& t);
ui::Element mount_cosmos_tab(const DataPanelTabInputs& t);
ui::Element mount_sb_tab(const DataPanelTabInputs& t);
ui::Element mount_blob_tab(const DataPanelTabInputs& t);
ui::Element mount_sftp_tab(const DataPanelTabInputs& t);
ui::Element mount_maps_tab(const DataPanelTabInputs& t);

}  // namespace corvane::screens
