#include "vesk_chain/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "support/test_support.h"
#include "vesk_chain/links.h"

namespace corvane {
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

struct Flat {
  std::string source, target, label;
  bool operator==(const Flat&) const = default;
};
void PrintTo(const Flat& f, std::ostream* os) { *os << f.source << "->" << f.target << ":" << f.label; }

std::vector<Flat> edges_of(const ChainGraph& g) {
  std::vector<Flat> out;
  for (const FlatEdge& e : flatten_edges(g))
    out.push_back({std::string(e.source), std::string(e.target), std::string(e.label)});
  return out;
}

WorkflowInfo wf(std::string name, std::vector<LinkRecord> triggers = {}, std::vector<LinkRecord> sends = {},
                std::vector<LinkRecord> invokes = {}) {
  return WorkflowInfo{std::move(name), std::move(triggers), std::move(sends), std::move(invokes)};
}

// Scanned workflows named by `names`, linked only by manual lines.
ChainGraph manual(const std::vector<std::string>& names, const std::vector<std::string>& lines) {
  std::vector<WorkflowInfo> w;
  for (const auto& n : names) w.push_back(wf(n));
  return build_adjacency(w, lines);
}

// Each chain as "root:a,b,c" plus "+extra" for merged roots.
std::vector<std::string> chains_text(const ChainGraph& g) {
  std::vector<std::string> out;
  for (const Chain& c : find_chains(g)) {
    std::string s;
    for (const ChainStep& st : c.steps) s += (s.empty() ? "" : ",") + st.workflow;
    for (const auto& r : c.extra_roots) s += "+" + r;
    out.push_back(s);
  }
  return out;
}

// The chains as a walk from each root with a visited set of its own and a merge that
// compares every pair, the plain statement of what find_chains computes.
void reference_walk(const ChainGraph& graph, const std::string& workflow, const std::string& via,
                    std::vector<ChainStep>& steps, std::set<std::string>& visited) {
  if (!visited.insert(workflow).second) return;
  steps.push_back(ChainStep{workflow, via});
  auto it = graph.adjacency.find(workflow);
  if (it == graph.adjacency.end()) return;
  std::vector<ChainEdge> order = it->second;
  std::stable_sort(order.begin(), order.end(), [](const ChainEdge& a, const ChainEdge& b) {
    const int ra = edge_label_rank(a.label), rb = edge_label_rank(b.label);
    if (ra != rb) return ra < rb;
    return a.target < b.target;
  });
  for (const ChainEdge& e : order) reference_walk(graph, e.target, e.label, steps, visited);
}

std::vector<Chain> reference_chains(const ChainGraph& graph) {
  std::set<std::string> targets;
  for (const auto& [source, edges] : graph.adjacency) {
    for (const ChainEdge& e : edges) targets.insert(e.target);
  }
  std::vector<Chain> chains;
  for (const std::string& name : graph.node_names) {
    if (targets.contains(name)) continue;
    Chain c;
    std::set<std::string> visited;
    reference_walk(graph, name, "", c.steps, visited);
    chains.push_back(std::move(c));
  }
  std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) {
    if (a.steps.size() != b.steps.size()) return a.steps.size() > b.steps.size();
    return a.steps.front().workflow < b.steps.front().workflow;
  });
  std::vector<bool> merged(chains.size(), false);
  for (std::size_t ci = 0; ci < chains.size(); ++ci) {
    const auto& cs = chains[ci].steps;
    if (cs.size() < 2) continue;
    const std::size_t tail = cs.size() - 1;
    for (std::size_t hi = 0; hi < chains.size(); ++hi) {
      const auto& hs = chains[hi].steps;
      if (hi == ci || merged[hi] || hs.size() <= cs.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < tail && same; ++k) same = hs[hs.size() - tail + k].workflow == cs[1 + k].workflow;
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

// The graph of a project folder, as the Graph view builds it.
ChainGraph project_graph(const std::filesystem::path& project) {
  return build_adjacency(scan_workflows(project), load_chain_links(project).links);
}

}  // namespace

TEST(EdgeLabelRank, Table) {
  EXPECT_EQ(edge_label_rank("queue:orders"), 0);
  EXPECT_EQ(edge_label_rank("queue:"), 0);
  EXPECT_EQ(edge_label_rank("EventGrid"), 1);
  EXPECT_EQ(edge_label_rank("eventgrid"), 3);
  EXPECT_EQ(edge_label_rank("function:x"), 2);
  EXPECT_EQ(edge_label_rank("invoke"), 3);
  EXPECT_EQ(edge_label_rank("manual"), 3);
  EXPECT_EQ(edge_label_rank(""), 3);
}

TEST(BuildAdjacency, QueueEdgesSkipSelfAndRepeat) {
  auto g = build_adjacency({wf("A", {{"queue", "q"}}, {{"queue", "q"}, {"queue", "q"}}), wf("B", {{"queue", "q"}}),
                            wf("C", {{"queue", "q"}}), wf("D", {{"queue", "other"}})},
                           {});
  EXPECT_THAT(edges_of(g), UnorderedElementsAreArray({Flat{"A", "B", "queue:q"}, Flat{"A", "C", "queue:q"}}));
  EXPECT_EQ(g.node_names, (std::set<std::string>{"A", "B", "C", "D"}));
  EXPECT_FALSE(g.adjacency.contains("B"));
}

TEST(BuildAdjacency, EventGridLinksEveryPublisherToEveryOtherSubscriber) {
  auto g = build_adjacency({wf("P1", {}, {{"eventgrid", "EventGrid"}}), wf("P2", {}, {{"eventgrid", "EventGrid"}}),
                            wf("S1", {{"eventgrid", "subscription"}}),
                            wf("S2", {{"eventgrid", "subscription"}}, {{"eventgrid", "EventGrid"}})},
                           {});
  EXPECT_THAT(edges_of(g), UnorderedElementsAreArray({Flat{"P1", "S1", "EventGrid"}, Flat{"P1", "S2", "EventGrid"},
                                                      Flat{"P2", "S1", "EventGrid"}, Flat{"P2", "S2", "EventGrid"},
                                                      Flat{"S2", "S1", "EventGrid"}}));
}

TEST(BuildAdjacency, InvocationsOnlyOfScannedWorkflows) {
  auto g = build_adjacency(
      {wf("A", {}, {}, {{"invoke", "B"}, {"invoke", "ghost"}, {"function", "func:fn"}, {"invoke", "A"}}), wf("B")},
      {"A->ghost"});
  EXPECT_THAT(edges_of(g), UnorderedElementsAreArray(
                               {Flat{"A", "A", "invoke"}, Flat{"A", "B", "invoke"}, Flat{"A", "ghost", "manual"}}));
}

TEST(BuildAdjacency, ManualLines) {
  auto g =
      manual({"A", "B"}, {" A  ->  B ", "A->B:", "A->B:manual", "B->X: queue:orders ", "no arrow", "A->A", "B->C:a:b"});
  EXPECT_THAT(edges_of(g),
              UnorderedElementsAreArray({Flat{"A", "A", "manual"}, Flat{"A", "B", ""}, Flat{"A", "B", "manual"},
                                         Flat{"B", "C", "a:b"}, Flat{"B", "X", "queue:orders"}}));
  // Sorted by (target, label).
  ASSERT_EQ(g.adjacency.at("A").size(), 3u);
  EXPECT_EQ(g.adjacency.at("A")[1], (ChainEdge{"B", ""}));
}

TEST(FindChains, Cases) {
  struct Case {
    const char* what;
    std::vector<std::string> names, lines, expected;
  } cases[] = {
      {"two roots sharing a tail of equal length", {"A", "B", "C", "D"}, {"A->C", "B->C", "C->D"}, {"A,C,D", "B,C,D"}},
      {"shorter chain merged as extra root",
       {"A", "B", "C", "D", "X"},
       {"A->X", "X->C", "C->D", "B->C"},
       {"A,X,C,D+B"}},
      {"diamond visits D once", {"A", "B", "C", "D"}, {"A->B", "A->C", "B->D", "C->D"}, {"A,B,D,C"}},
      {"queue label before invoke whatever the names", {"A", "B", "C"}, {"A->B:invoke", "A->C:queue:q"}, {"A,C,B"}},
      {"rank then target",
       {"A", "B", "C", "D", "E"},
       {"A->E:EventGrid", "A->D:queue:z", "A->C:function:f", "A->B:zz"},
       {"A,D,E,C,B"}},
      {"cycle without root gives no chain", {"A", "B"}, {"A->B", "B->A"}, {}},
      {"self link makes no root", {"A", "B"}, {"A->A"}, {"B"}},
      {"single workflows sort after longer chains", {"Z", "B", "A", "Q"}, {"Z->Q"}, {"Z,Q", "A", "B"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chains_text(manual(c.names, c.lines)), c.expected) << c.what;
  }
}

TEST(FindChains, ViaLabels) {
  auto chains = find_chains(manual({"A", "B", "C"}, {"A->B:queue:q", "B->C"}));
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_THAT(chains[0].steps, ElementsAre(ChainStep{"A", ""}, ChainStep{"B", "queue:q"}, ChainStep{"C", "manual"}));
  EXPECT_THAT(chains[0].extra_roots, IsEmpty());
}

TEST(FindChains, CycleInsideAChainEndsTheWalk) {
  auto chains = find_chains(manual({"R", "A", "B"}, {"R->A", "A->B", "B->A"}));
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].steps.size(), 3u);
}

TEST(FindChains, SameAsTheReferenceWalkOnProjects) {
  const testing::TempDir home_dir;  // the fixture's older links file migrates into HOME
  const testing::ScopedEnv home("HOME", home_dir.path().string());
  struct Project {
    const char* what;
    std::filesystem::path dir;
  };
  std::vector<Project> projects = {{"chain fixture", testing::fixture("chain-workspace/logic_apps")}};
  if (testing::corpus_missing("logicappunit-samples").empty())
    projects.push_back({"corpus samples", testing::corpus("logicappunit-samples")});
  for (const Project& p : projects) {
    const ChainGraph g = project_graph(p.dir);
    EXPECT_FALSE(g.node_names.empty()) << p.what;
    EXPECT_EQ(find_chains(g), reference_chains(g)) << p.what;
  }
}

TEST(FindChains, SameAsTheReferenceWalkOnGeneratedGraphs) {
  // Cycles, self links, repeated pairs under other labels, links to names that are no
  // workflow, chains of equal length and shared tails: all in a few hundred small graphs.
  const char* labels[] = {"queue:a", "queue:b", "EventGrid", "function:f", "invoke", "manual", ""};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const int n = std::uniform_int_distribution<int>(1, 24)(rng);
    const int links = std::uniform_int_distribution<int>(0, 2 * n)(rng);
    const bool forward_only = round % 2 == 0;
    std::vector<std::string> names, lines;
    for (int i = 0; i < n; ++i) names.push_back(fmt::format("w{}", (i * 7) % n));
    for (int k = 0; k < links; ++k) {
      int a = std::uniform_int_distribution<int>(0, n - 1)(rng);
      int b = std::uniform_int_distribution<int>(0, n + 1)(rng);
      if (forward_only && b < n && b <= a) std::swap(a, b);
      if (forward_only && b < n && a == b) continue;
      const std::string label = labels[std::uniform_int_distribution<int>(0, 6)(rng)];
      lines.push_back(fmt::format("w{}->w{}{}", a, b, label.empty() ? "" : ":" + label));
    }
    const ChainGraph g = manual(names, lines);
    std::string text;
    for (const std::string& l : lines) text += l + " ";
    ASSERT_EQ(find_chains(g), reference_chains(g)) << "round " << round << ": " << text;
  }
}

}  // namespace corvane
