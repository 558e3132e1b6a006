/*
 * Checks how a setting's value is found again from files in and around a project, and how those
 * files are ranked, listed and read. Apart from the ranking test, which touches no files, the
 * tests build a throwaway project folder, write small JSON files into it and compare what a lookup
 * returns, with nullopt meaning no usable value. Together they fix a search order: sibling
 * settings files, then the project's config folder, then the one beside the project. Values cut
 * from a related connection string and fixed local addresses have their own tests.
 */
#include "services/project/setting_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

// The temp folder plays the workspace and logic_apps the project inside it, so a test can also
// place files one level above the project. Keep dir declared before project, which is built from
// it.
struct RecoveryProject {
  TempDir dir;
  fs::path project = dir / "logic_apps";
  RecoveryProject() { fs::create_directories(project); }
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories((project / rel).parent_path());
    write_file(project / rel, text);
  }
};

}  // namespace

TEST(EnvFileRank, RanksByNameOnly) {
  struct Case {
    const char* path;
    int rank;
    const char* name;
  };
  // Lower ranks are preferred. A local.settings name gets 0 even when it names prod, and an
  // unknown name gets 3, still ahead of prod at 4. The last row has a folder called dev, which
  // must not count.
  const std::vector<Case> cases = {
      {"/x/local.settings.prod.json", 0, "local.settings.prod.json"},
      {"/x/Dev.json", 1, "dev.json"},
      {"/x/ci.json", 1, "ci.json"},
      {"/x/STAGING.json", 2, "staging.json"},
      {"/x/test.json", 2, "test.json"},
      {"/x/prod.json", 4, "prod.json"},
      {"/x/shared.json", 3, "shared.json"},
      {"/dev/prod.json", 4, "prod.json"},
  };
  for (const auto& c : cases) {
    const auto [rank, name] = env_file_rank(c.path);
    EXPECT_EQ(rank, c.rank) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  // The bytes ff and fe can't occur in UTF-8, so the name comes back empty and the rank is that of
  // an unknown file.
  EXPECT_EQ(env_file_rank(fs::path("/x/\xff\xfe.json")), (std::pair<int, std::string>{3, ""}));
}

TEST(RecoverSettingValue, SiblingWithMockOrBlankValueDoesNotCount) {
  RecoveryProject p;
  // Files a and b come first by name, but a mock address and a blank string are both passed over,
  // so the search reaches c, whose value is trimmed.
  p.put("local.settings.a.json", R"({"Values": {"Api_url": "http://localhost:1/__mock__/Api_url"}})");
  p.put("local.settings.b.json", R"({"Values": {"Api_url": "   "}})");
  p.put("local.settings.c.json", R"({"Values": {"Api_url": "  https://api.c.example  "}})");
  EXPECT_EQ(recover_setting_value(p.project, "Api_url"), "https://api.c.example");
}

// By environment, test (2) would beat prod (4), yet the prod sibling wins because "prod" sorts
// before "test". In config the rank decides: B_url is in dev (1), other (3) and prod (4), so dev
// supplies it.
TEST(RecoverSettingValue, SiblingsGoByNameAndConfigFilesByEnvironment) {
  RecoveryProject p;
  p.put("local.settings.test.json", R"({"Values": {"A_url": "from-test"}})");
  p.put("local.settings.prod.json", R"({"Values": {"A_url": "from-prod-sibling"}})");
  p.put("config/prod.json", R"({"A_url": "p", "B_url": "from-prod"})");
  p.put("config/dev.json", R"({"B_url": "from-dev"})");
  p.put("config/other.json", R"({"B_url": "from-other", "C_url": "from-other"})");
  EXPECT_EQ(recover_setting_value(p.project, "A_url"), "from-prod-sibling");
  EXPECT_EQ(recover_setting_value(p.project, "B_url"), "from-dev");
  EXPECT_EQ(recover_setting_value(p.project, "C_url"), "from-other");
}

TEST(RecoverSettingValue, ConfigFoldersSearchedThreeLevelsDeepAndLowerCaseExtensionOnly) {
  RecoveryProject p;
  // Folder c is three levels below config and is still searched; d is the fourth and is not.
  p.put("config/a/b/c/deep.json", R"({"Deep_url": "three-levels"})");
  p.put("config/a/b/c/d/deeper.json", R"({"Deeper_url": "four-levels"})");
  p.put("config/upper.JSON", R"({"Upper_url": "capitals"})");
  EXPECT_EQ(recover_setting_value(p.project, "Deep_url"), "three-levels");
  EXPECT_EQ(recover_setting_value(p.project, "Deeper_url"), std::nullopt);
  EXPECT_EQ(recover_setting_value(p.project, "Upper_url"), std::nullopt);
}

TEST(RecoverSettingValue, WorkspaceConfigFolderIsTheSecondOne) {
  RecoveryProject p;
  // A file called config.json next to the config folder holds the same setting, and must not be
  // taken for part of that folder.
  write_file(p.dir / "config.json", R"({"W_url": "not a folder"})");
  fs::create_directories(p.dir / "config");
  write_file(p.dir / "config/prod.json", R"({"W_url": "from-workspace", "X_url": "from-workspace"})");
  p.put("config/prod.json", R"({"X_url": "from-project"})");
  EXPECT_EQ(recover_setting_value(p.project, "W_url"), "from-workspace");
  EXPECT_EQ(recover_setting_value(p.project, "X_url"), "from-project");
}

TEST(RecoverSettingValue, DerivesFromRelatedConnectionString) {
  RecoveryProject p;
  // The mock accountName is unusable, so the value is cut from the connection string sharing the
  // AzureBlob prefix. Its parts are split at semicolons, "noequals" is skipped, and " accountname
  // = devstoreaccount1 " matches despite its case and spaces.
  p.put("local.settings.json", R"({"Values": {
    "OtherBlob_connectionString": "AccountName=wrong",
    "AzureBlob_accountName": "http://localhost:1/__mock__/AzureBlob_accountName",
    "AzureBlob_connectionString": "DefaultEndpointsProtocol=http;noequals; accountname = devstoreaccount1 ;AccountKey=k"
  }})");
  EXPECT_EQ(recover_setting_value(p.project, "AzureBlob_accountName"), "devstoreaccount1");
  EXPECT_EQ(recover_setting_value(p.project, "OtherBlob_accountKey"), std::nullopt);
  EXPECT_EQ(recover_setting_value(p.project, "AzureBlob_missing"), std::nullopt);
}

TEST(RecoverSettingValue, FixedLocalValuesByExactSuffix) {
  RecoveryProject p;
  EXPECT_EQ(recover_setting_value(p.project, "Storage_blobStorageEndpoint"), "http://127.0.0.1:10000/devstoreaccount1");
  // A capital B is enough to miss the suffix. The bare name triggerUrl below misses too, as
  // nothing stands before the suffix.
  EXPECT_EQ(recover_setting_value(p.project, "Storage_BlobStorageEndpoint"), std::nullopt);
  EXPECT_EQ(recover_setting_value(p.project, "Order_triggerUrl"), "http://127.0.0.1:7079/__mock__/Order_triggerUrl");
  EXPECT_EQ(recover_setting_value(p.project, "triggerUrl"), std::nullopt);
}

TEST(ReadCleanSetting, ValuesMemberWinsEvenWhenUnusable) {
  RecoveryProject p;
  // The top-level N is a fallback only when Values lacks the name, as in b.json. Here Values has
  // it with a mock address, so the result is nullopt and not "top".
  p.put("a.json", R"({"Values": {"N": "http://x/__mock__/N"}, "N": "top"})");
  p.put("b.json", R"({"Values": {}, "N": "top"})");
  p.put("c.json", R"({"N": 5})");
  p.put("d.json", R"(["N"])");
  EXPECT_EQ(read_clean_setting(p.project / "a.json", "N"), std::nullopt);
  EXPECT_EQ(read_clean_setting(p.project / "b.json", "N"), "top");
  EXPECT_EQ(read_clean_setting(p.project / "c.json", "N"), std::nullopt);
  EXPECT_EQ(read_clean_setting(p.project / "d.json", "N"), std::nullopt);
  EXPECT_EQ(read_clean_setting(p.project / "none.json", "N"), std::nullopt);
}

TEST(ListSiblingSettingsFiles, OnlyLocalSettingsVariants) {
  RecoveryProject p;
  // Matching is case-sensitive at both ends, and the main local.settings.json is not its own
  // sibling. The double-dot name passes with nothing between prefix and extension.
  for (const char* name : {"local.settings.json", "local.settings.dev.json", "local.settings.json.bak",
                           "Local.settings.ci.json", "local.settings.prod.JSON", "local.settings..json"}) {
    p.put(name, "{}");
  }
  std::vector<std::string> names;
  for (const auto& f : list_sibling_settings_files(p.project)) names.push_back(f.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"local.settings..json", "local.settings.dev.json"}));
  EXPECT_TRUE(list_sibling_settings_files(p.project / "absent").empty());
}

TEST(ReadSettingsValues, CopyOfValuesOrNone) {
  RecoveryProject p;
  EXPECT_EQ(read_settings_values(p.project), std::nullopt);
  p.put("local.settings.json", R"({"Values": {"B": "1", "A": 2}})");
  auto values = read_settings_values(p.project);
  ASSERT_TRUE(values.has_value());
  // B stays first although A sorts before it, so the copy keeps the file's order.
  EXPECT_EQ(values->begin().key(), "B");
  p.put("local.settings.json", R"({"Values": []})");
  EXPECT_EQ(read_settings_values(p.project), std::nullopt);
}
