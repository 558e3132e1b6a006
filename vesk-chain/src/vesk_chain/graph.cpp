#include "vesk_chain/graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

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

namespace {

// Every walk once, on integer ids: each workflow's edges put in walk order once for all
// roots, a stamp per root instead of a visited set, the steps of all chains in one array.
struct Walker {
  std::vector<std::string_view> names;  // by id
  struct Out {
    std::uint32_t target;
    std::string_view label;
  };
  std::vector<std::uint32_t> out_begin;  // edges of id i: out[out_begin[i] .. out_begin[i + 1])
  std::vector<Out> out;
  std::vector<std::uint32_t> roots;

  explicit Walker(const ChainGraph& graph) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(graph.node_names.size() + graph.adjacency.size());
    auto id_of = [&](std::string_view n) {
      auto [it, added] = ids.try_emplace(n, static_cast<std::uint32_t>(names.size()));
      if (added) names.push_back(n);
      return it->second;
    };
    for (const std::string& n : graph.node_names) id_of(n);
    std::size_t edges_total = 0;
    for (const auto& [source, edges] : graph.adjacency) {
      id_of(source);
      for (const ChainEdge& e : edges) id_of(e.target);
      edges_total += edges.size();
    }
    std::vector<bool> targeted(names.size(), false);
    out_begin.assign(names.size() + 1, 0);
    for (const auto& [source, edges] : graph.adjacency) out_begin[ids.at(source) + 1] = edges.size();
    for (std::size_t i = 1; i < out_begin.size(); ++i) out_begin[i] += out_begin[i - 1];
    out.resize(edges_total);
    std::vector<const ChainEdge*> order;
    for (const auto& [source, edges] : graph.adjacency) {
      const std::uint32_t b = out_begin[ids.at(source)];
      // The edges come sorted by (target, label); a stable sort by (rank, target) keeps that.
      order.clear();
      for (const ChainEdge& e : edges) order.push_back(&e);
      std::stable_sort(order.begin(), order.end(), [](const ChainEdge* x, const ChainEdge* y) {
        const int rx = edge_label_rank(x->label), ry = edge_label_rank(y->label);
        if (rx != ry) return rx < ry;
        return x->target < y->target;
      });
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t t = ids.at(order[k]->target);
        targeted[t] = true;
        out[b + k] = Out{t, order[k]->label};
      }
    }
    // The roots in name order: node_names is sorted.
    for (const std::string& name : graph.node_names) {
      const std::uint32_t id = ids.at(name);
      if (!targeted[id]) roots.push_back(id);
    }
  }
};

}  // namespace

ChainWalks walk_chains(const ChainGraph& graph) {
  Walker w(graph);
  ChainWalks r;
  r.names = w.names;
  r.labels.reserve(w.out.size() + 1);
  r.labels.emplace_back();
  for (const Walker::Out& e : w.out) r.labels.push_back(e.label);
  struct Span {
    std::uint32_t begin, end;
  };
  std::vector<Span> spans;
  spans.reserve(w.roots.size());
  std::vector<std::uint32_t> stamp(w.names.size(), 0);
  struct Frame {
    std::uint32_t node, next;
  };
  std::vector<Frame> stack;
  std::uint32_t epoch = 0;
  for (const std::uint32_t root : w.roots) {
    ++epoch;
    const auto begin = static_cast<std::uint32_t>(r.step_ids.size());
    stamp[root] = epoch;
    r.step_ids.push_back(root);
    r.step_via.push_back(0);
    stack.push_back({root, w.out_begin[root]});
    // Depth first, pre-order: a workflow already walked from this root ends that branch.
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == w.out_begin[f.node + 1]) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t edge = f.next++;
      const std::uint32_t target = w.out[edge].target;
      if (stamp[target] == epoch) continue;
      stamp[target] = epoch;
      r.step_ids.push_back(target);
      r.step_via.push_back(edge + 1);
      stack.push_back({target, w.out_begin[target]});
    }
    spans.push_back({begin, static_cast<std::uint32_t>(r.step_ids.size())});
  }

  // Longest first, then by root; the roots come ascending, so a stable sort by length is enough.
  std::vector<std::uint32_t> order(spans.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&spans](std::uint32_t a, std::uint32_t b) {
    return spans[a].end - spans[a].begin > spans[b].end - spans[b].begin;
  });

  // A chain whose walk after its root is the tail of a longer chain is shown as an extra
  // root of that one. Tails are compared by a polynomial hash of their ids first (prefix
  // sums over the step array, so any tail's hash is two reads), then step by step.
  constexpr std::uint64_t kBase = 0x100000001b3ull;
  std::vector<std::uint64_t> prefix(r.step_ids.size() + 1, 0);  // hash of steps [chain begin, i)
  std::size_t longest = 0;
  for (const Span& s : spans) {
    longest = std::max<std::size_t>(longest, s.end - s.begin);
    std::uint64_t h = 0;
    for (std::uint32_t i = s.begin; i < s.end; ++i) prefix[i + 1] = h = h * kBase + r.step_ids[i] + 1;
  }
  std::vector<std::uint64_t> power(longest + 1, 1);
  for (std::size_t i = 1; i < power.size(); ++i) power[i] = power[i - 1] * kBase;
  // Hash of steps [from, to) of a chain starting at `begin`.
  auto hash = [&](std::uint32_t begin, std::uint32_t from, std::uint32_t to) {
    const std::uint64_t before = from == begin ? 0 : prefix[from];
    return prefix[to] - before * power[to - from];
  };

  // Each chain's last step, in chain order: a longer chain whose last step differs can't
  // end with the tail, and the comparison of two numbers side by side is the cheapest test.
  std::vector<std::uint32_t> last(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) last[k] = r.step_ids[spans[order[k]].end - 1];

  std::vector<bool> merged(order.size(), false);
  std::vector<std::vector<std::uint32_t>> extra(order.size());
  std::size_t longer = 0;  // order[0 .. longer) are the chains longer than the current one
  for (std::size_t ci = 0; ci < order.size(); ++ci) {
    const Span cs = spans[order[ci]];
    const std::uint32_t size = cs.end - cs.begin;
    while (longer < order.size() && spans[order[longer]].end - spans[order[longer]].begin > size) ++longer;
    if (size < 2) continue;
    const std::uint32_t tail = size - 1;
    const std::uint64_t want = hash(cs.begin, cs.begin + 1, cs.end);
    for (std::size_t hi = 0; hi < longer; ++hi) {
      if (last[hi] != last[ci] || merged[hi]) continue;
      const Span hs = spans[order[hi]];
      if (hash(hs.begin, hs.end - tail, hs.end) != want) continue;
      if (!std::equal(r.step_ids.begin() + cs.begin + 1, r.step_ids.begin() + cs.end,
                      r.step_ids.begin() + (hs.end - tail)))
        continue;
      extra[hi].push_back(r.step_ids[cs.begin]);
      merged[ci] = true;
      break;
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (merged[i]) continue;
    const Span s = spans[order[i]];
    r.chains.push_back(ChainWalks::Item{s.begin, s.end, std::move(extra[i])});
  }
  return r;
}

std::vector<Chain> find_chains(const ChainGraph& graph) {
  const ChainWalks walks = walk_chains(graph);
  std::vector<Chain> out;
  out.reserve(walks.chains.size());
  for (const ChainWalks::Item& item : walks.chains) {
    Chain c;
    c.steps.reserve(item.end - item.begin);
    for (std::uint32_t i = item.begin; i < item.end; ++i)
      c.steps.push_back(
          ChainStep{std::string(walks.names[walks.step_ids[i]]), std::string(walks.labels[walks.step_via[i]])});
    for (const std::uint32_t root : item.extra_roots) c.extra_roots.emplace_back(walks.names[root]);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace corvane
