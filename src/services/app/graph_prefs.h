#pragma once
// The Graph view's per-workspace preferences (selected chain, hidden nodes),
// kept in the `graph_prefs` map of config.json.
#include <set>
#include <string>
#include <string_view>

#include "services/app/app_config.h"
#include "vesk_chain/graph_data.h"

namespace corvane {

// A copy of the entry stored under exactly `workspace`; the empty prefs when there is none.
GraphPrefs graph_prefs_for_workspace(const AppConfig& cfg, const std::string& workspace);
// The entry for the view's state: the selection "All" is stored as no selection.
GraphPrefs graph_prefs_entry(std::string_view selected_chain, const std::set<std::string>& excluded_nodes);
// The view's selection text for stored prefs: the stored name, or "All".
std::string selected_chain_text(const GraphPrefs& prefs);
// Reads config.json afresh, replaces the workspace's entry and saves; the outcome is not reported.
// Blocking: run it on the blocking pool.
void save_graph_prefs(const std::string& workspace, std::string_view selected_chain,
                      const std::set<std::string>& excluded_nodes);
// The nodes and edges that stored prefs leave visible.
VisibleGraph visible_graph(const GraphData& graph, const GraphPrefs& prefs);

}  // namespace corvane
