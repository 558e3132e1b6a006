#include "screens/data_panel/db_tabs.h"

#include <fmt/format.h>

#include "screens/data_panel/blob_tab.h"
#include "screens/data_panel/maps_tab.h"
#include "screens/data_panel/sb_tab.h"
#include "screens/data_panel/sftp_tab.h"

namespace corvane::screens {

using namespace ui;

namespace {

// What a tab's pane shows until the tab is there: the gathered connections by name,
// without a setting value or secret.
Element pending_list(const char* kind, const std::string& heading,
                     std::vector<std::pair<std::string, std::string>> rows) {
  const std::string title = fmt::format("{} ({})", heading, rows.size());
  std::vector<Element> items;
  for (auto& [key, text] : rows) items.push_back(li().key(key).cls("db-pending-item")(text));
  return div().cls("db-pending-list").attr("data-kind", kind)(div().cls("db-pending-heading")(title),
                                                             ul()(std::move(items)));
}

template <class T>
std::vector<std::pair<std::string, std::string>> names_of(const std::vector<T>& list) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& c : list) rows.emplace_back(c.name, c.name);
  return rows;
}

}  // namespace

Element mount_sql_tab(const DbTabInputs& t) { return pending_list("sql", "SQL", names_of(t.in.sql_connections)); }

Element mount_cosmos_tab(const DbTabInputs& t) {
  return pending_list("cosmos", "Cosmos DB", names_of(t.in.cosmos_connections));
}

Element mount_sb_tab(const DbTabInputs& t) {
  return component(SbTab,
                   SbTabProps{t.in.sb_queue_refs, t.in.sb_namespace, t.in.workspace, t.azure_subscription, t.in.open,
                              t.active_tab, t.panel_status},
                   "SbTab");
}

Element mount_blob_tab(const DbTabInputs& t) {
  return component(BlobTab,
                   BlobTabProps{t.in.workspace, t.webjobs_storage, t.in.open, t.active_tab, t.panel_status,
                                t.in.storage_running},
                   "BlobTab");
}

Element mount_sftp_tab(const DbTabInputs& t) {
  return component(SftpTab, SftpTabProps{t.in.sftp_connections}, "SftpTab");
}

Element mount_maps_tab(const DbTabInputs& t) {
  return component(MapsTab, MapsTabProps{t.in.workspace}, "MapsTab");
}

}  // namespace corvane::screens
