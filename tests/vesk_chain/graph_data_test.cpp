#include "vesk_chain/graph_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "chain_test_support.h"
#include "core/json.h"
#include "vesk_chain/links.h"

namespace corvane {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

// "source->target:label/kind" of every edge, read back from its JSON text.
std::vector<std::string> edge_lines(const std::vector<GraphEdge>& edges) {
  std::vector<std::string> out;
  for (const GraphEdge& e : edges) {
    const Json j = Json::parse(e.json);
    EXPECT_EQ(j.at("source"), e.source);
    EXPECT_EQ(j.at("target"), e.target);
    out.push_back(fmt::format("{}->{}:{}/{}", j.at("source").get<std::string>(), j.at("target").get<std::string>(),
                              j.at("label").get<std::string>(), j.at("kind").get<std::string>()));
  }
  return out;
}

// "id=group" of every node, read back from its JSON text.
std::vector<std::string> node_groups(const std::vector<GraphNode>& nodes) {
  std::vector<std::string> out;
  for (const GraphNode& n : nodes) {
    const Json j = Json::parse(n.json);
    EXPECT_EQ(j.at("id"), n.id);
    out.push_back(n.id + "=" + j.at("group").get<std::string>());
  }
  return out;
}

std::vector<std::string> ids(const std::vector<const GraphNode*>& nodes) {
  std::vector<std::string> out;
  for (const GraphNode* n : nodes) out.push_back(n->id);
  return out;
}

std::vector<std::string> edge_ends(const std::vector<const GraphEdge*>& edges) {
  std::vector<std::string> out;
  for (const GraphEdge* e : edges) out.push_back(e->source + "->" + e->target);
  return out;
}

}  // namespace

TEST(NodeTexts, TriggerTextGroupAndEdgeKind) {
  WorkflowInfo both{"w", {{"http", "POST"}, {"recurrence", "Day"}}, {}, {}};
  EXPECT_EQ(node_trigger_text(&both), "http:POST, recurrence:Day");
  EXPECT_EQ(node_trigger_text(nullptr), "");
  const std::pair<const char*, const char*> groups[] = {{"http:POST, recurrence:Day", "http"},
                                                        {"queue:http-in", "http"},
                                                        {"queue:orders", "queue"},
                                                        {"blob:conn:path", "blob"},
                                                        {"recurrence:Week", "recurrence"},
                                                        {"eventgrid:subscription", "generic"},
                                                        {"", "generic"}};
  for (auto [text, group] : groups) EXPECT_EQ(node_group(text), group) << text;
  const std::pair<const char*, const char*> kinds[] = {{"queue:orders", "queue"},
                                                       {"invoke", "invoke"},
                                                       {"EventGrid", "eventgrid"},
                                                       {"function:x", "function"},
                                                       {"manual", "other"},
                                                       {"Invoke", "other"},
                                                       {"", "other"}};
  for (auto [label, kind] : kinds) EXPECT_EQ(edge_kind(label), kind) << label;
}

class ChainGraphBuild : public testing::TempHome {};

TEST_F(ChainGraphBuild, FixtureWorkspace) {
  const fs::path root = testing::fixture("chain-workspace");
  const fs::path project = root / "logic_apps";
  ::testing::internal::CaptureStderr();
  auto data = build_chain_graph(root);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);

  EXPECT_THAT(edge_lines(data->edges),
              UnorderedElementsAre("intake->process:queue:orders/queue", "intake->audit:EventGrid/eventgrid",
                                   "process->ship:queue:shipments/queue", "report->ship:invoke/invoke",
                                   "ship->archive:manual/other", "archive->broken:cleanup/other"));

  // Workflow and link nodes first (the link endpoint "broken" among them), then the broken folder.
  ASSERT_EQ(data->nodes.size(), 8u);
  std::vector<GraphNode> leading(data->nodes.begin(), data->nodes.end() - 1);
  EXPECT_THAT(node_groups(leading), UnorderedElementsAre("intake=http", "process=queue", "ship=queue", "audit=generic",
                                                         "report=recurrence", "archive=blob", "broken=generic"));
  EXPECT_EQ(
      data->nodes.back().json,
      R"({ "id": "broken", "trigger": "⚠ workflow.json is invalid JSON — fix it to restore this node's chain links", "group": "broken" })");
  for (const GraphNode& n : data->nodes) {
    if (n.id == "archive") {
      EXPECT_EQ(n.json, R"({ "id": "archive", "trigger": "blob:azureBlob:archive", "group": "blob" })");
    }
  }

  ASSERT_EQ(data->chains.size(), 2u);
  EXPECT_EQ(data->chains[0], (ChainInfo{"intake", 6}));
  EXPECT_EQ(data->chains[1], (ChainInfo{"report", 4}));
  EXPECT_EQ(chain_nodes(*data, "intake"),
            (std::set<std::string>{"intake", "process", "ship", "archive", "broken", "audit"}));
  EXPECT_EQ(chain_nodes(*data, "report"), (std::set<std::string>{"report", "ship", "archive", "broken"}));
  EXPECT_THAT(chain_nodes(*data, "ship"), IsEmpty());  // no chain starts there

  // Diagnostics go to standard error only: the broken definition, the
  // one-time migration of the older file, and the link to a broken folder.
  EXPECT_THAT(err, HasSubstr("  ⚠ Could not parse " + (project / "broken" / "workflow.json").string() + "\n"));
  EXPECT_THAT(err,
              HasSubstr("[vesk-chain links] Migrated repo " + (project / ".vesk-chain").string() + " to tool home " +
                        chain_links_path(project).string() + " — the repo copy can be deleted.\n"));
  EXPECT_THAT(err,
              HasSubstr("[vesk-chain links] Link references unknown workflow 'broken': archive->broken:cleanup\n"));

  // The second build reads the migrated file and says nothing about it.
  ::testing::internal::CaptureStderr();
  auto again = build_chain_graph(root);
  const std::string err2 = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->edges.size(), 6u);
  EXPECT_THAT(err2, ::testing::Not(HasSubstr("Migrated")));
}

TEST_F(ChainGraphBuild, FixtureFilteredByChainAndHiddenNodes) {
  ::testing::internal::CaptureStderr();
  auto data = build_chain_graph(testing::fixture("chain-workspace"));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);

  auto all = visible_graph(*data, kAllChains, {});
  EXPECT_EQ(all.nodes.size(), data->nodes.size());
  EXPECT_EQ(all.edges.size(), data->edges.size());

  // Only the chain's nodes; "broken" twice, as the node list holds it twice.
  auto report = visible_graph(*data, "report", {"archive"});
  EXPECT_THAT(ids(report.nodes), UnorderedElementsAre("report", "ship", "broken", "broken"));
  EXPECT_THAT(edge_ends(report.edges), ElementsAre("report->ship"));

  auto hidden = visible_graph(*data, "All", {"intake", "no-longer-a-node"});
  EXPECT_EQ(hidden.nodes.size(), data->nodes.size() - 1);
  EXPECT_THAT(edge_ends(hidden.edges),
              UnorderedElementsAre("process->ship", "report->ship", "ship->archive", "archive->broken"));

  // A chain that no longer exists shows everything that is not hidden.
  auto stale = visible_graph(*data, "gone", {"audit"});
  EXPECT_EQ(stale.nodes.size(), data->nodes.size() - 1);
  EXPECT_EQ(stale.edges.size(), data->edges.size() - 1);

  auto empty = visible_graph(*data, "report", {"report", "ship", "archive", "broken"});
  EXPECT_THAT(empty.nodes, IsEmpty());
  EXPECT_THAT(empty.edges, IsEmpty());

  // Node order follows the graph data.
  std::vector<std::string> order;
  for (const GraphNode& n : data->nodes) {
    if (n.id != "intake") order.push_back(n.id);
  }
  EXPECT_EQ(ids(hidden.nodes), order);
}

TEST_F(ChainGraphBuild, CorpusSamples) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  const fs::path corpus = testing::corpus("logicappunit-samples");
  ::testing::internal::CaptureStderr();
  auto data = build_chain_graph(corpus);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);
  EXPECT_EQ(err, "");
  EXPECT_EQ(data->nodes.size(), 13u);
  std::map<std::string, std::string> groups;
  for (const GraphNode& n : data->nodes) groups[n.id] = Json::parse(n.json).at("group").get<std::string>();
  EXPECT_EQ(groups["invoke-workflow"], "blob");
  EXPECT_EQ(groups["built-in-connector-workflow"], "queue");
  EXPECT_EQ(groups["http-chunking-workflow"], "recurrence");
  EXPECT_EQ(groups["http-workflow"], "http");
  // invoke-workflow calls "managed-api-connector-test-workflow", which is no
  // workflow of this project, so the call gives no edge and no chain forms.
  EXPECT_THAT(data->edges, IsEmpty());
  EXPECT_THAT(data->chains, IsEmpty());
  EXPECT_FALSE(fs::exists(chains_dir()));  // no older links file, nothing written
}

TEST_F(ChainGraphBuild, CorpusChildWorkflowCallBecomesAnEdgeWhenTheChildIsInTheProject) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  const fs::path corpus = testing::corpus("logicappunit-samples");
  const fs::path copy = work_ / "samples";
  fs::copy(corpus, copy, fs::copy_options::recursive);
  fs::rename(copy / "managed-api-connector-workflow", copy / "managed-api-connector-test-workflow");

  auto data = build_chain_graph(copy);
  ASSERT_TRUE(data);
  EXPECT_THAT(edge_lines(data->edges),
              ElementsAre("invoke-workflow->managed-api-connector-test-workflow:invoke/invoke"));
  ASSERT_EQ(data->chains.size(), 1u);
  EXPECT_EQ(data->chains[0], (ChainInfo{"invoke-workflow", 2}));
  EXPECT_EQ(chain_nodes(*data, "invoke-workflow"),
            (std::set<std::string>{"invoke-workflow", "managed-api-connector-test-workflow"}));
  EXPECT_EQ(data->nodes.size(), 13u);
}

TEST_F(ChainGraphBuild, NoResultWithoutReadableWorkflows) {
  EXPECT_FALSE(build_chain_graph(work_.path()));

  testing::write_file(work_ / "logic-apps/only/workflow.json", "not json");
  testing::write_file(work_ / "logic-apps/.vesk-chain", "only->x");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(build_chain_graph(work_.path()));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("  ⚠ Could not parse "));
  EXPECT_FALSE(fs::exists(chains_dir()));  // the links file is not touched
}

TEST_F(ChainGraphBuild, NamesThatNeedEscapingStayValidJson) {
  const fs::path project = work_ / "logic_apps";
  testing::write_file(
      project / "say \"hi\"\\x/workflow.json",
      R"({"triggers": {"t": {"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "q\"\\\n"},
                         "serviceProviderConfiguration": {"operationId": "receiveQueueMessages"}}}}})");
  testing::write_file(project / "plain/workflow.json", R"({"triggers": {}})");
  ASSERT_TRUE(write_chain_links(project, "plain -> say \"hi\"\\x : tab\there \"quoted\"\n"));

  auto data = build_chain_graph(work_.path());
  ASSERT_TRUE(data);
  bool seen = false;
  for (const GraphNode& n : data->nodes) {
    const Json j = Json::parse(n.json);
    if (n.id == "say \"hi\"\\x") {
      seen = true;
      EXPECT_EQ(j.at("id"), "say \"hi\"\\x");
      EXPECT_EQ(j.at("trigger"), "queue:q\"\\\n");
      EXPECT_EQ(j.at("group"), "queue");
      EXPECT_THAT(n.json, HasSubstr(R"(\n)"));
    }
  }
  EXPECT_TRUE(seen);
  ASSERT_EQ(data->edges.size(), 1u);
  const Json e = Json::parse(data->edges[0].json);
  EXPECT_EQ(e.at("label"), "tab\there \"quoted\"");
  EXPECT_EQ(e.at("kind"), "other");
}

}  // namespace corvane
