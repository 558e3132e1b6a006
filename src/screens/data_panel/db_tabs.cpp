#include "screens/data_panel/db_tabs.h"

#include <fmt/format.h>

#include "screens/data_panel/cosmos_tab.h"
#include "screens/data_panel/maps_tab.h"
#include "screens/data_panel/sql_tab.h"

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

Element mount_sql_tab(const DbTabInputs& t) {
  return component(SqlTab, SqlTabProps{t.in.sql_connections, t.sql_settings}, "SqlTab");
}

Element mount_cosmos_tab(const DbTabInputs& t) {
  return component(CosmosTab, CosmosTabProps{t.in.cosmos_connections, t.cosmos_settings}, "CosmosTab");
}

Element mount_sb_tab(const DbTabInputs& t) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& q : t.in.sb_queue_refs) rows.emplace_back(q.queue, q.queue);
  const std::string heading =
      t.in.sb_namespace.empty() ? std::string("Service Bus") : fmt::format("Service Bus — {}", t.in.sb_namespace);
  return pending_list("servicebus", heading, std::move(rows));
}

Element mount_blob_tab(const DbTabInputs& t) {
  return pending_list("blob", "Blob storage", names_of(t.in.blob_connections));
}

Element mount_sftp_tab(const DbTabInputs& t) { return pending_list("sftp", "SFTP", names_of(t.in.sftp_connections)); }

Element mount_maps_tab(const DbTabInputs& t) {
  return component(MapsTab, MapsTabProps{t.in.workspace}, "MapsTab");
}

}  // namespace corvane::screens
