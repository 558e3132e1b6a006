#include "services/app/graph_prefs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/json.h"
#include "support/test_support.h"

namespace corvane {
namespace fs = std::filesystem;
using testing::TempDir;

class GraphPrefsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_ = x;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  // The stored graph_prefs object, as written.
  Json stored() const {
    return Json::parse(testing::read_file(dir_ / "corvane/config.json")).value("graph_prefs", Json());
  }
  TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(GraphPrefsStore, NewWorkspaceWithNothingChangedStoresTheEmptyObject) {
  const GraphPrefs p = graph_prefs_for_workspace(load_app_config(), "/w/one");
  EXPECT_EQ(p, GraphPrefs{});
  EXPECT_EQ(selected_chain_text(p), "All");
  save_graph_prefs("/w/one", selected_chain_text(p), p.excluded_nodes);
  EXPECT_EQ(stored(), Json::parse(R"({"/w/one": {}})"));
}

TEST_F(GraphPrefsStore, ChoosingAChainAndHidingNodesRoundTrips) {
  save_graph_prefs("/w/one", "intake", {"audit", "ship"});
  EXPECT_EQ(stored(), Json::parse(R"({"/w/one": {"selected_chain": "intake", "excluded_nodes": ["audit", "ship"]}})"));
  const GraphPrefs p = graph_prefs_for_workspace(load_app_config(), "/w/one");
  EXPECT_EQ(selected_chain_text(p), "intake");
  EXPECT_EQ(p.excluded_nodes, (std::set<std::string>{"audit", "ship"}));

  // "All" and showing every node again drop both keys.
  save_graph_prefs("/w/one", "All", {});
  EXPECT_EQ(stored(), Json::parse(R"({"/w/one": {}})"));
}

TEST_F(GraphPrefsStore, PathsAreKeysExactlyAsWritten) {
  save_graph_prefs("/w/one", "a", {});
  save_graph_prefs("/w/one/", "b", {});
  const AppConfig cfg = load_app_config();
  EXPECT_EQ(graph_prefs_for_workspace(cfg, "/w/one").selected_chain, "a");
  EXPECT_EQ(graph_prefs_for_workspace(cfg, "/w/one/").selected_chain, "b");
  EXPECT_EQ(graph_prefs_for_workspace(cfg, "/w/ONE"), GraphPrefs{});
}

TEST_F(GraphPrefsStore, SavingKeepsTheOtherSettings) {
  AppConfig cfg;
  cfg.recent_dirs = {"/w/one"};
  cfg.last_payloads["/w/one"]["intake"] = "{}";
  save_app_config(cfg);
  save_graph_prefs("/w/one", "intake", {});
  const AppConfig after = load_app_config();
  EXPECT_EQ(after.recent_dirs, cfg.recent_dirs);
  EXPECT_EQ(after.last_payloads, cfg.last_payloads);
}

TEST(GraphPrefsEntry, ARootNamedAllIsStoredAsNoSelection) {
  EXPECT_EQ(graph_prefs_entry("All", {}).selected_chain, std::nullopt);
  EXPECT_EQ(graph_prefs_entry("all", {}).selected_chain, "all");
  EXPECT_EQ(selected_chain_text(graph_prefs_entry("All", {})), "All");
}

TEST(GraphPrefsFilter, StoredPrefsFilterTheGraph) {
  GraphData data;
  for (const char* id : {"A", "B", "C", "D"}) data.nodes.push_back({id, std::string("{\"id\":\"") + id + "\"}"});
  // The chain from A reaches B and C; D only leads into it.
  data.edges = {{"A", "B", "e1"}, {"B", "C", "e2"}, {"D", "C", "e3"}};
  data.chains = {{"A", 3}, {"D", 2}};

  auto ids = [](const VisibleGraph& v) {
    std::vector<std::string> out;
    for (auto* n : v.nodes) out.push_back(n->id);
    return out;
  };
  EXPECT_THAT(ids(visible_graph(data, GraphPrefs{})), ::testing::ElementsAre("A", "B", "C", "D"));
  const auto chain = visible_graph(data, GraphPrefs{"A", {"B"}});
  EXPECT_THAT(ids(chain), ::testing::ElementsAre("A", "C"));
  EXPECT_TRUE(chain.edges.empty());
  const auto stale = visible_graph(data, GraphPrefs{"gone", {"D"}});
  EXPECT_THAT(ids(stale), ::testing::ElementsAre("A", "B", "C"));
  ASSERT_EQ(stale.edges.size(), 2u);
  EXPECT_EQ(stale.edges[1]->json, "e2");
}

}  // namespace corvane
