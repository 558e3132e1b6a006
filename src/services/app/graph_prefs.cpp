#include "services/app/graph_prefs.h"

namespace corvane {

GraphPrefs graph_prefs_for_workspace(const AppConfig& cfg, const std::string& workspace) {
  auto it = cfg.graph_prefs.find(workspace);
  return it == cfg.graph_prefs.end() ? GraphPrefs{} : it->second;
}

GraphPrefs graph_prefs_entry(std::string_view selected_chain, const std::set<std::string>& excluded_nodes) {
  GraphPrefs p;
  if (selected_chain != kAllChains) p.selected_chain = std::string(selected_chain);
  p.excluded_nodes = excluded_nodes;
  return p;
}

std::string selected_chain_text(const GraphPrefs& prefs) {
  return prefs.selected_chain.value_or(std::string(kAllChains));
}

void save_graph_prefs(const std::string& workspace, std::string_view selected_chain,
                      const std::set<std::string>& excluded_nodes) {
  update_app_config(
      [&](AppConfig& cfg) { cfg.graph_prefs[workspace] = graph_prefs_entry(selected_chain, excluded_nodes); });
}

VisibleGraph visible_graph(const GraphData& graph, const GraphPrefs& prefs) {
  return visible_graph(graph, selected_chain_text(prefs), prefs.excluded_nodes);
}

}  // namespace corvane
