// Map discovery and the usage index over fixture workspaces and the sample corpus.
#include <gmock/gmock.h>
#include "support/unprivileged.h"
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "services/maps_check/map_files.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::vector<MapFile> scan(const fs::path& root) {
  std::vector<MapFile> out;
  scan_map_files(root, root, 0, out);
  std::sort(out.begin(), out.end(), [](const MapFile& a, const MapFile& b) { return a.rel_path < b.rel_path; });
  return out;
}

std::vector<std::string> rel_paths(const std::vector<MapFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.rel_path);
  return out;
}

TEST(MapFiles, FixtureWorkspaceListsMapsAndTheirUsers) {
  fs::path root = testing::fixture("maps-workspace");
  auto files = scan(root);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "CustomerToCrm");
  EXPECT_EQ(files[0].rel_path, "Artifacts/Maps/CustomerToCrm.xslt");
  EXPECT_EQ(files[0].kind, MapKind::Xslt);
  EXPECT_EQ(files[1].name, "Legacy");
  EXPECT_EQ(files[1].kind, MapKind::Xslt);
  EXPECT_EQ(files[2].name, "OrderToInvoice");
  EXPECT_EQ(files[2].kind, MapKind::Liquid);
  EXPECT_EQ(files[2].path, (root / "Artifacts/Maps/OrderToInvoice.liquid").string());

  MapUsageIndex index = build_map_usage_index(root);
  // Listing order is the file system's; both users are there, each once.
  EXPECT_THAT(index["OrderToInvoice"], UnorderedElementsAre("wf-orders", "wf-billing"));
  EXPECT_THAT(index["Unknown"], ElementsAre("wf-billing"));
  EXPECT_FALSE(index.contains("CustomerToCrm"));  // XSLT actions are not examined
  EXPECT_FALSE(index.contains("@parameters('map')"));
  EXPECT_EQ(index.size(), 2u);
}

TEST(MapFiles, AMapNamedWithOrWithoutItsLiquidSuffixIsTheSameMap) {
  testing::TempDir t;
  auto workflow = [&](const std::string& folder, const std::vector<std::string>& maps) {
    Json actions = Json::object();
    for (std::size_t i = 0; i < maps.size(); ++i)
      actions["T" + std::to_string(i)] = {{"type", "Liquid"}, {"inputs", {{"map", {{"name", maps[i]}}}}}};
    testing::write_file(t / folder / "workflow.json", Json{{"definition", {{"actions", actions}}}}.dump());
  };
  workflow("wf-suffix", {"CustomerMap.liquid"});
  workflow("wf-plain", {"CustomerMap"});
  workflow("wf-both", {"CustomerMap", "CustomerMap.LIQUID"});
  workflow("wf-dotted", {"Order.Invoice.liquid", ".liquid"});
  MapUsageIndex index = build_map_usage_index(t.path());
  EXPECT_THAT(index["CustomerMap"], UnorderedElementsAre("wf-suffix", "wf-plain", "wf-both"));
  EXPECT_THAT(index["Order.Invoice"], ElementsAre("wf-dotted"));
  // A name that is only the suffix names no file stem: it stays as written.
  EXPECT_THAT(index[".liquid"], ElementsAre("wf-dotted"));
  EXPECT_FALSE(index.contains("CustomerMap.liquid"));
}

TEST(MapFiles, CorpusXsltMapIsFound) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  fs::path root = testing::corpus("logicappunit-samples");
  ASSERT_TRUE(fs::is_directory(root)) << root;
  auto files = scan(root);
  auto it = std::find_if(files.begin(), files.end(),
                         [](const MapFile& f) { return f.name == "CustomerCampaignToCampaignRequest"; });
  ASSERT_NE(it, files.end());
  EXPECT_EQ(it->kind, MapKind::Xslt);
  EXPECT_EQ(it->rel_path, "Artifacts/Maps/CustomerCampaignToCampaignRequest.xslt");
  EXPECT_TRUE(build_map_usage_index(root).empty());
}

TEST(MapFiles, ExtensionsDotNamesSkippedFoldersAndDepth) {
  testing::TempDir t;
  const fs::path r = t.path();
  for (const char* f : {"Map.LIQUID", "map.xslt", "sub/map.XSL", "map.liquid.bak", "map", ".liquid",
                        "Order.Invoice.liquid", ".git/a.liquid", ".vesk-cache/b.liquid", "x/node_modules/c.liquid",
                        "Node_Modules/d.liquid", "a/b/c/d/e/f/six.liquid", "a/b/c/d/e/f/g/seven.liquid"})
    testing::write_file(r / f, "x");
  auto files = scan(r);
  EXPECT_THAT(rel_paths(files), ElementsAre("Map.LIQUID", "Node_Modules/d.liquid", "Order.Invoice.liquid",
                                            "a/b/c/d/e/f/six.liquid", "map.xslt", "sub/map.XSL"));
  EXPECT_EQ(files[0].name, "Map");
  EXPECT_EQ(files[0].kind, MapKind::Liquid);
  EXPECT_EQ(files[2].name, "Order.Invoice");
  EXPECT_EQ(files[5].kind, MapKind::Xslt);
}

TEST(MapFiles, UnreadableFoldersLoseOnlyTheirOwnRecords) {
  testing::as_unprivileged([&] {
    testing::TempDir t;
    testing::write_file(t / "open/a.liquid", "x");
    testing::write_file(t / "closed/b.liquid", "x");
    fs::permissions(t / "closed", fs::perms::none);
    EXPECT_THAT(rel_paths(scan(t.path())), ElementsAre("open/a.liquid"));
  });
}

TEST(MapFiles, EmptyMissingRootAndLinkCycle) {
  testing::TempDir t;
  EXPECT_TRUE(scan(t.path()).empty());
  EXPECT_TRUE(scan(t / "missing").empty());
  EXPECT_TRUE(build_map_usage_index(t / "missing").empty());
  // A folder link back to the root ends at the depth limit.
  testing::write_file(t / "m.liquid", "x");
  fs::create_directory_symlink(t.path(), t / "loop");
  auto files = scan(t.path());
  EXPECT_EQ(files.size(), 7u);  // the root and six levels through the link
}

TEST(MapFiles, FileOutsideTheRootKeepsItsFileName) {
  testing::TempDir t;
  testing::write_file(t / "other/x.liquid", "x");
  std::vector<MapFile> out;
  scan_map_files(t / "root", t / "other", 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rel_path, "x.liquid");
}

TEST(MapFiles, LiquidMapNames) {
  EXPECT_TRUE(liquid_map_names("not json").empty());
  EXPECT_TRUE(liquid_map_names(R"({"definition":{}})").empty());
  // Actions may be an array of action objects; a name is taken once, in the order met.
  EXPECT_THAT(liquid_map_names(R"({"definition":{"actions":[
      {"A":{"type":"Liquid","inputs":{"map":{"name":"B"}}}},
      {"C":{"type":"Liquid","inputs":{"map":{"name":7},"integrationAccount":{"map":{"name":"D"}}}},
       "E":{"type":"Liquid","inputs":{"map":{"name":"B"}}},
       "F":{"type":"Liquid","inputs":{"map":{"name":"@x"},"integrationAccount":{"map":{"name":"@y"}}}}}]}})"),
              ElementsAre("B", "D"));
}

}  // namespace
}  // namespace corvane
