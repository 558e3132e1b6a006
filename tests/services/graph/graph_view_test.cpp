#include "services/graph/graph_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "core/json.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string node(const std::string& id) {
  return fmt::format(R"({{ "id": "{}", "trigger": "", "group": "generic" }})", id);
}
std::string edge(const std::string& s, const std::string& t) {
  return fmt::format(R"({{ "source": "{}", "target": "{}", "label": "invoke", "kind": "invoke" }})", s, t);
}

std::shared_ptr<const GraphData> sample() {
  auto g = std::make_shared<GraphData>();
  for (const char* id : {"A", "B", "C", "D", "E"}) g->nodes.push_back({id, node(id)});
  g->edges = {{"A", "B", edge("A", "B")}, {"B", "C", edge("B", "C")}, {"D", "E", edge("D", "E")}};
  g->chains = {{"A", 3}, {"D", 2}};
  return g;
}

// The node ids and edge ends of a script, read back from its two arrays.
std::pair<std::vector<std::string>, std::vector<std::string>> drawn(const std::string& js) {
  auto array = [&](const std::string& name) {
    const std::string start = "const " + name + " = ";
    auto at = js.find(start) + start.size();
    return Json::parse(js.substr(at, js.find(";\n", at) - at));
  };
  std::vector<std::string> nodes, edges;
  for (const Json& n : array("NODES")) nodes.push_back(n.at("id"));
  for (const Json& e : array("EDGES"))
    edges.push_back(e.at("source").get<std::string>() + ">" + e.at("target").get<std::string>());
  return {nodes, edges};
}

TEST(GraphViewScript, ChainSelectionAndHiddenNodes) {
  struct Case {
    std::string chain;
    std::set<std::string> hidden;
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
  };
  const Case cases[] = {
      {"All", {}, {"A", "B", "C", "D", "E"}, {"A>B", "B>C", "D>E"}},
      {"All", {"B", "D", "E"}, {"A", "C"}, {}},
      {"A", {}, {"A", "B", "C"}, {"A>B", "B>C"}},
      {"A", {"C"}, {"A", "B"}, {"A>B"}},
      {"gone", {"E"}, {"A", "B", "C", "D"}, {"A>B", "B>C"}},
      {"D", {"D", "E"}, {}, {}},
  };
  for (const Case& c : cases) {
    const std::string js = render_graph_view({c.chain, sample(), c.hidden, false});
    auto [nodes, edges] = drawn(js);
    EXPECT_EQ(nodes, c.nodes) << c.chain;
    EXPECT_EQ(edges, c.edges) << c.chain;
  }
  EXPECT_THAT(render_graph_view({"D", sample(), {"D", "E"}, false}),
              HasSubstr("const NODES = [];\n  const EDGES = [];"));
}

TEST(GraphViewScript, PaletteFollowsTheTheme) {
  const GraphPalette& dark = graph_palette(false);
  const GraphPalette& light = graph_palette(true);
  EXPECT_EQ(dark.bg, "#0d1117");
  EXPECT_EQ(light.bg, "#ffffff");
  EXPECT_EQ(dark.edge_other, "#888");
  EXPECT_EQ(light.edge_label, "#656d76");
  const std::string d = render_graph_view({"All", sample(), {}, false});
  const std::string l = render_graph_view({"All", sample(), {}, true});
  EXPECT_THAT(d, HasSubstr(R"("queue":"#f0c040")"));
  EXPECT_THAT(l, HasSubstr(R"("queue":"#b08800")"));
  for (const auto* js : {&d, &l}) {
    EXPECT_THAT(*js, HasSubstr(R"x("broken":"rgba(248,81,73,0.25)")x"));
    EXPECT_THAT(*js, HasSubstr(R"("broken":"#f85149")"));
  }
  EXPECT_EQ(group_stroke(dark, "http"), "#3fb950");
  EXPECT_EQ(group_stroke(dark, "broken"), dark.generic_stroke);
  EXPECT_EQ(group_stroke(light, ""), light.generic_stroke);
}

TEST(GraphViewScript, LoadsOnlyTheProgramsOwnD3) {
  const std::string js = render_graph_view({"All", sample(), {}, false});
  EXPECT_THAT(js, HasSubstr("'a/d3.js'"));
  EXPECT_THAT(js, Not(HasSubstr("https:")));
  EXPECT_THAT(js, Not(HasSubstr("cdn")));
  EXPECT_THAT(js, Not(HasSubstr("innerHTML")));
}

// The real projects of the shared corpus: every node and edge text is JSON, and the
// script carries exactly them.
TEST(GraphViewScript, CorpusProjects) {
  CORVANE_SKIP_WITHOUT_CORPUS("");
  const fs::path corpus = testing::corpus("");
  int projects = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_directory()) continue;
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    auto data = build_chain_graph(entry.path());
    if (!data) continue;
    ++projects;
    auto g = std::make_shared<const GraphData>(std::move(*data));
    for (const GraphNode& n : g->nodes) EXPECT_EQ(Json::parse(n.json).at("id"), n.id);
    for (const GraphEdge& e : g->edges) EXPECT_EQ(Json::parse(e.json).at("target"), e.target);
    auto [nodes, edges] = drawn(render_graph_view({"All", g, {}, false}));
    EXPECT_EQ(nodes.size(), g->nodes.size());
    EXPECT_EQ(edges.size(), g->edges.size());
    for (const ChainInfo& c : g->chains) {
      auto [chain_nodes, _] = drawn(render_graph_view({c.name, g, {}, true}));
      EXPECT_EQ(std::set<std::string>(chain_nodes.begin(), chain_nodes.end()), corvane::chain_nodes(*g, c.name))
          << c.name;
    }
  }
  EXPECT_GE(projects, 1);
}

}  // namespace
}  // namespace corvane
