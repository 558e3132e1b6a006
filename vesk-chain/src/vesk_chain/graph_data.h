#pragma once
// What the Graph view draws: node and edge objects as JSON texts, keyed by
// workflow name, and the chains for the chain chips.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_chain/scan.h"

namespace corvane {

struct GraphNode {
  std::string id;
  std::string json;  // { "id": …, "trigger": …, "group": … }
  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  std::string source;
  std::string target;
  std::string json;  // { "source": …, "target": …, "label": …, "kind": … }
  bool operator==(const GraphEdge&) const = default;
};

struct ChainInfo {
  std::string name;       // the root workflow
  std::size_t steps = 0;  // the workflows the chain walks through, root included; at least 2
  bool operator==(const ChainInfo&) const = default;
};

struct GraphData {
  std::vector<GraphNode> nodes;  // workflow and link nodes, then broken folders
  std::vector<GraphEdge> edges;
  std::vector<ChainInfo> chains;  // chains of more than one step, in chain order
};

// The selection that shows every node.
inline constexpr std::string_view kAllChains = "All";

// The graph of the workspace at `root`; nullopt when it has no readable workflow.
// Blocking: reads the project and may write the links file once (migration).
// Problems of the links file go to standard error as "[vesk-chain links] …".
std::optional<GraphData> build_chain_graph(const std::filesystem::path& root);

// "kind:detail" of each trigger, joined by ", ".
std::string node_trigger_text(const WorkflowInfo* workflow);
// "http", "queue", "blob", "recurrence" or "generic", by what the trigger text contains.
std::string_view node_group(std::string_view trigger_text);
// "queue", "invoke", "eventgrid", "function" or "other", from an edge label.
std::string_view edge_kind(std::string_view label);
// Sub-folders with a workflow.json file whose name is not among `scanned`.
std::vector<std::string> broken_workflow_folders(const std::filesystem::path& project_dir,
                                                 const std::set<std::string>& scanned);

// The workflows of the chain whose root is `chain`: every one its edges reach from the
// root, the root included; empty when no chain has that root. Found when asked: kept
// for every chain, they would add up to far more than the workflows.
std::set<std::string> chain_nodes(const GraphData& graph, std::string_view chain);

// The nodes and edges to draw for a chain selection and a set of hidden ids.
struct VisibleGraph {
  std::vector<const GraphNode*> nodes;  // in the order of GraphData::nodes
  std::vector<const GraphEdge*> edges;  // both ends visible, in the order of GraphData::edges
};
// `selected_chain` "All", or a name that no chain has, shows every node.
VisibleGraph visible_graph(const GraphData& graph, std::string_view selected_chain,
                           const std::set<std::string>& excluded_nodes);

}  // namespace corvane
