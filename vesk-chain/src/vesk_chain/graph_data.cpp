#include "vesk_chain/graph_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/json.h"
#include "core/utf8.h"
#include "vesk_chain/graph.h"
#include "vesk_chain/links.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The content of a JSON string literal for `s`, without the quotation marks.
std::string json_escape(std::string_view s) {
  std::string quoted = json_compact(Json(std::string(s)));
  return quoted.substr(1, quoted.size() - 2);
}

// The Logic Apps project folder of a workspace root.
fs::path project_dir_of(const fs::path& root) {
  std::error_code ec;
  for (const char* sub : {"logic_apps", "logic-apps"}) {
    if (fs::symlink_status(root / sub, ec).type() != fs::file_type::not_found && !ec) return root / sub;
  }
  return root;
}

std::string node_object(std::string_view id, std::string_view trigger, std::string_view group) {
  return fmt::format(R"({{ "id": "{}", "trigger": "{}", "group": "{}" }})", json_escape(id), json_escape(trigger),
                     json_escape(group));
}

std::string broken_node_object(std::string_view id) {
  return fmt::format(
      R"({{ "id": "{}", "trigger": "⚠ workflow.json is invalid JSON — fix it to restore this node's chain links", "group": "broken" }})",
      json_escape(id));
}

std::string edge_object(std::string_view source, std::string_view target, std::string_view label) {
  return fmt::format(R"({{ "source": "{}", "target": "{}", "label": "{}", "kind": "{}" }})", json_escape(source),
                     json_escape(target), json_escape(label), json_escape(edge_kind(label)));
}

}  // namespace

std::string node_trigger_text(const WorkflowInfo* workflow) {
  std::string out;
  if (workflow == nullptr) return out;
  for (const auto& [kind, detail] : workflow->triggers) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}:{}", kind, detail);
  }
  return out;
}

std::string_view node_group(std::string_view trigger_text) {
  for (std::string_view g : {"http", "queue", "blob", "recurrence"}) {
    if (trigger_text.find(g) != std::string_view::npos) return g;
  }
  return "generic";
}

std::string_view edge_kind(std::string_view label) {
  if (label.starts_with("queue:")) return "queue";
  if (label == "invoke") return "invoke";
  if (label == "EventGrid") return "eventgrid";
  if (label.starts_with("function:")) return "function";
  return "other";
}

std::vector<std::string> broken_workflow_folders(const fs::path& project_dir, const std::set<std::string>& scanned) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(project_dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!fs::is_directory(it->path(), e2) || !fs::is_regular_file(it->path() / "workflow.json", e2)) continue;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || scanned.contains(name)) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<GraphData> build_chain_graph(const fs::path& root) {
  const fs::path project = project_dir_of(root);
  const std::vector<WorkflowInfo> workflows = scan_workflows(project);
  if (workflows.empty()) return std::nullopt;

  std::set<std::string> scanned;
  std::vector<std::string> names;
  std::map<std::string_view, const WorkflowInfo*> by_name;  // the first workflow of each name
  for (const WorkflowInfo& wf : workflows) {
    scanned.insert(wf.name);
    names.push_back(wf.name);
    by_name.emplace(wf.name, &wf);
  }
  const std::vector<std::string> broken = broken_workflow_folders(project, scanned);

  ChainLinks links = load_chain_links(project);
  std::vector<std::string> messages = std::move(links.messages);
  for (std::string& m : validate_chain_links(links.links, names)) messages.push_back(std::move(m));
  for (const std::string& m : messages) fmt::print(stderr, "[vesk-chain links] {}\n", m);

  const ChainGraph graph = build_adjacency(workflows, links.links);
  const std::vector<FlatEdge> edges = flatten_edges(graph);
  const ChainWalks walks = walk_chains(graph);

  GraphData data;
  for (const ChainWalks::Item& c : walks.chains) {
    if (c.end - c.begin < 2) continue;
    data.chains.push_back(ChainInfo{std::string(walks.names[walks.step_ids[c.begin]]), c.end - c.begin});
  }

  std::set<std::string_view> node_names(scanned.begin(), scanned.end());
  for (const FlatEdge& e : edges) {
    node_names.insert(e.source);
    node_names.insert(e.target);
  }
  data.nodes.reserve(node_names.size() + broken.size());
  for (std::string_view name : node_names) {
    auto it = by_name.find(name);
    const std::string trigger = node_trigger_text(it == by_name.end() ? nullptr : it->second);
    data.nodes.push_back(GraphNode{std::string(name), node_object(name, trigger, node_group(trigger))});
  }
  for (const std::string& name : broken) data.nodes.push_back(GraphNode{name, broken_node_object(name)});

  data.edges.reserve(edges.size());
  for (const FlatEdge& e : edges) {
    data.edges.push_back(
        GraphEdge{std::string(e.source), std::string(e.target), edge_object(e.source, e.target, e.label)});
  }
  return data;
}

std::set<std::string> chain_nodes(const GraphData& graph, std::string_view chain) {
  std::set<std::string> out;
  const auto root =
      std::find_if(graph.chains.begin(), graph.chains.end(), [chain](const ChainInfo& c) { return c.name == chain; });
  if (root == graph.chains.end()) return out;
  std::unordered_map<std::string_view, std::vector<std::string_view>> next;
  for (const GraphEdge& e : graph.edges) next[e.source].push_back(e.target);
  std::unordered_set<std::string_view> seen{root->name};
  std::vector<std::string_view> todo{root->name};
  while (!todo.empty()) {
    const std::string_view at = todo.back();
    todo.pop_back();
    if (auto it = next.find(at); it != next.end())
      for (std::string_view t : it->second)
        if (seen.insert(t).second) todo.push_back(t);
  }
  for (std::string_view n : seen) out.emplace(n);
  return out;
}

VisibleGraph visible_graph(const GraphData& graph, std::string_view selected_chain,
                           const std::set<std::string>& excluded_nodes) {
  std::optional<std::set<std::string>> chain;
  if (selected_chain != kAllChains) {
    for (const ChainInfo& c : graph.chains) {
      if (c.name == selected_chain) {
        chain = chain_nodes(graph, selected_chain);
        break;
      }
    }
  }
  std::unordered_set<std::string_view> shown;
  VisibleGraph out;
  for (const GraphNode& n : graph.nodes) {
    if (chain && !chain->contains(n.id)) continue;
    if (excluded_nodes.contains(n.id)) continue;
    shown.insert(n.id);
    out.nodes.push_back(&n);
  }
  for (const GraphEdge& e : graph.edges) {
    if (shown.contains(e.source) && shown.contains(e.target)) out.edges.push_back(&e);
  }
  return out;
}

}  // namespace corvane
