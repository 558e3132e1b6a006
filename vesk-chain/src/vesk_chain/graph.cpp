#include "vesk_chain/graph.h"

#include <fmt/format.h>

#include <algorithm>

#include "vesk_chain/links.h"

namespace corvane {

int edge_label_rank(std::string_view label) {
  if (label.starts_with("queue:")) return 0;
  if (label == "EventGrid") return 1;
  if (label.starts_with("function:")) return 2;
  return 3;
}

ChainGraph build_adjacency(const std::vector<WorkflowInfo>& workflows, const std::vector<std::string>& manual_links) {
  ChainGraph g;
  std::map<std::string_view, std::vector<std::string_view>> queue_senders, queue_receivers;
  std::vector<std::string_view> publishers, subscribers;
  for (const WorkflowInfo& wf : workflows) {
    g.node_names.insert(wf.name);
    for (const auto& [kind, detail] : wf.sends) {
      if (kind == "queue") queue_senders[detail].push_back(wf.name);
      else if (kind == "eventgrid") publishers.push_back(wf.name);
    }
    for (const auto& [kind, detail] : wf.triggers) {
      if (kind == "eventgrid") subscribers.push_back(wf.name);
      else if (kind == "queue") queue_receivers[detail].push_back(wf.name);
    }
  }
  auto add = [&g](std::string_view source, std::string_view target, std::string_view label) {
    g.adjacency[std::string(source)].push_back(ChainEdge{std::string(target), std::string(label)});
  };

  for (const auto& [queue, senders] : queue_senders) {
    auto receivers = queue_receivers.find(queue);
    if (receivers == queue_receivers.end()) continue;
    const std::string label = fmt::format("queue:{}", queue);
    for (std::string_view s : senders) {
      for (std::string_view r : receivers->second) {
        if (s != r) add(s, r, label);
      }
    }
  }
  // Topics are not compared: every publisher reaches every subscriber.
  for (std::string_view p : publishers) {
    for (std::string_view s : subscribers) {
      if (p != s) add(p, s, "EventGrid");
    }
  }
  for (const WorkflowInfo& wf : workflows) {
    for (const auto& [kind, target] : wf.invokes) {
      if (g.node_names.contains(target)) add(wf.name, target, kind);
    }
  }
  for (const std::string& line : manual_links) {
    const ChainLinkParts parts = split_chain_link(line);
    if (parts.ok) add(parts.source, parts.target, parts.label);
  }

  for (auto& [source, edges] : g.adjacency) {
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  }
  return g;
}

std::vector<FlatEdge> flatten_edges(const ChainGraph& graph) {
  std::vector<FlatEdge> out;
  for (const auto& [source, edges] : graph.adjacency) {
    for (const ChainEdge& e : edges) out.push_back(FlatEdge{source, e.target, e.label});
  }
  return out;
}

void walk_chain(const ChainGraph& graph, const std::string& workflow, const std::string& via,
                std::vector<ChainStep>& steps, std::set<std::string>& visited) {
  if (!visited.insert(workflow).second) return;
  steps.push_back(ChainStep{workflow, via});
  auto it = graph.adjacency.find(workflow);
  if (it == graph.adjacency.end()) return;

  std::vector<const ChainEdge*> order;
  order.reserve(it->second.size());
  for (const ChainEdge& e : it->second) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const ChainEdge* a, const ChainEdge* b) {
    const int ra = edge_label_rank(a->label), rb = edge_label_rank(b->label);
    if (ra != rb) return ra < rb;
    return a->target < b->target;
  });
  for (const ChainEdge* e : order) walk_chain(graph, e->target, e->label, steps, visited);
}

std::vector<Chain> find_chains(const ChainGraph& graph) {
  std::set<std::string_view> targets;
  for (const auto& [source, edges] : graph.adjacency) {
    for (const ChainEdge& e : edges) targets.insert(e.target);
  }
  std::vector<Chain> chains;
  for (const std::string& name : graph.node_names) {  // a std::set: ascending
    if (targets.contains(name)) continue;
    Chain c;
    std::set<std::string> visited;
    walk_chain(graph, name, std::string(), c.steps, visited);
    chains.push_back(std::move(c));
  }
  std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) {
    if (a.steps.size() != b.steps.size()) return a.steps.size() > b.steps.size();
    return a.steps.front().workflow < b.steps.front().workflow;
  });

  // A chain whose walk after its root is the tail of a longer chain is shown
  // as an extra root of that one.
  std::vector<bool> merged(chains.size(), false);
  for (std::size_t ci = 0; ci < chains.size(); ++ci) {
    const auto& cs = chains[ci].steps;
    if (cs.size() < 2) continue;
    const std::size_t tail = cs.size() - 1;
    for (std::size_t hi = 0; hi < chains.size(); ++hi) {
      const auto& hs = chains[hi].steps;
      if (hi == ci || merged[hi] || hs.size() <= cs.size()) continue;
      const std::size_t offset = hs.size() - tail;
      bool same = true;
      for (std::size_t k = 0; k < tail && same; ++k) same = hs[offset + k].workflow == cs[1 + k].workflow;
      if (same) {
        chains[hi].extra_roots.push_back(cs.front().workflow);
        merged[ci] = true;
        break;
      }
    }
  }
  std::vector<Chain> out;
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (!merged[i]) out.push_back(std::move(chains[i]));
  }
  return out;
}

}  // namespace corvane
