#pragma once
// The directed graph of which workflow leads to which, and the chains that
// start at the workflows nothing leads to.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_chain/scan.h"

namespace corvane {

struct ChainEdge {
  std::string target;
  std::string label;  // "queue:<name>", "EventGrid", "invoke", or a manual link's label
  auto operator<=>(const ChainEdge&) const = default;
};

struct ChainGraph {
  // Outgoing edges per source, sorted by (target, label) without repeats; only
  // sources with at least one edge have an entry.
  std::map<std::string, std::vector<ChainEdge>> adjacency;
  std::set<std::string> node_names;  // every scanned workflow
};

// (source, target, label) as views into a ChainGraph.
struct FlatEdge {
  std::string_view source;
  std::string_view target;
  std::string_view label;
  bool operator==(const FlatEdge&) const = default;
};

struct ChainStep {
  std::string workflow;
  std::string via;  // label of the edge the walk came by; empty for the root
  bool operator==(const ChainStep&) const = default;
};

struct Chain {
  std::vector<ChainStep> steps;          // walk order; the first is the root
  std::vector<std::string> extra_roots;  // roots of shorter chains merged into this one
  bool operator==(const Chain&) const = default;
};

ChainGraph build_adjacency(const std::vector<WorkflowInfo>& workflows, const std::vector<std::string>& manual_links);
// Every edge, source by source; callers must not rely on the order of the sources.
std::vector<FlatEdge> flatten_edges(const ChainGraph& graph);
std::vector<Chain> find_chains(const ChainGraph& graph);
// Depth-first, pre-order; a workflow already in `visited` ends that branch.
void walk_chain(const ChainGraph& graph, const std::string& workflow, const std::string& via,
                std::vector<ChainStep>& steps, std::set<std::string>& visited);
// Order of a workflow's outgoing edges in a walk: queue 0, EventGrid 1, function 2, others 3.
int edge_label_rank(std::string_view label);

}  // namespace corvane
