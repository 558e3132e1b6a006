#pragma once
// The directed graph of which workflow leads to which, and the chains that
// start at the workflows nothing leads to.
#include <cstdint>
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

// The same chains on ids into `names`, their steps in one array: what a caller that only
// needs each chain's root, length and members reads without a string per step.
struct ChainWalks {
  std::vector<std::string_view> names;   // every workflow and link end; views into the graph
  std::vector<std::uint32_t> step_ids;   // the steps of every chain, chain after chain
  std::vector<std::string_view> labels;  // every edge's label, after an empty one for the roots
  std::vector<std::uint32_t> step_via;   // beside step_ids: the label the walk came by, in `labels`
  struct Item {
    std::uint32_t begin = 0, end = 0;        // the chain's steps: step_ids[begin .. end)
    std::vector<std::uint32_t> extra_roots;  // ids of the roots of shorter chains merged into this one
  };
  std::vector<Item> chains;  // in the order of find_chains
};
// Views into `graph`, which must outlive the result.
ChainWalks walk_chains(const ChainGraph& graph);
// Order of a workflow's outgoing edges in a walk: queue 0, EventGrid 1, function 2, others 3.
int edge_label_rank(std::string_view label);

}  // namespace corvane
