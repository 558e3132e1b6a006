#include "screens/data_panel/data_panel_tabs.h"

#include "screens/data_panel/blob_tab.h"
#include "screens/data_panel/cosmos_tab.h"
#include "screens/data_panel/maps_tab.h"
#include "screens/data_panel/sb_tab.h"
#include "screens/data_panel/sftp_tab.h"
#include "screens/data_panel/sql_tab.h"

namespace corvane::screens {

using namespace ui;

Element mount_sql_tab(const DataPanelTabInputs& t) {
  return component(SqlTab, SqlTabProps{t.in.connections.sql_connections, t.sql_settings}, "SqlTab");
}

Element mount_cosmos_tab(const DataPanelTabInputs& t) {
  return component(CosmosTab, CosmosTabProps{t.in.connections.cosmos_connections, t.cosmos_settings}, "CosmosTab");
}

Element mount_sb_tab(const DataPanelTabInputs& t) {
  return component(SbTab,
                   SbTabProps{t.in.connections.sb_queue_refs, t.in.connections.sb_namespace, t.in.workspace,
                              t.azure_subscription, t.in.open, t.active_tab, t.panel_status},
                   "SbTab");
}

Element mount_blob_tab(const DataPanelTabInputs& t) {
  return component(
      BlobTab,
      BlobTabProps{t.in.workspace, t.webjobs_storage, t.in.open, t.active_tab, t.panel_status, t.in.storage_running},
      "BlobTab");
}

Element mount_sftp_tab(const DataPanelTabInputs& t) {
  return component(SftpTab, SftpTabProps{t.in.connections.sftp_connections}, "SftpTab");
}

Element mount_maps_tab(const DataPanelTabInputs& t) {
  return component(MapsTab, MapsTabProps{t.in.workspace}, "MapsTab");
}

}  // namespace corvane::screens
