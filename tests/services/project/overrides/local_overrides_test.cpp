#include "services/project/local_overrides.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "services/mock/rewrite.h"
#include "services/mock/scanner.h"
#include "services/project/mock_leftovers.h"
#include "services/project/setting_recovery.h"
#include "services/project/startup_localize.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::TempDir;
using Names = std::vector<std::string>;

namespace {

Json values_of(const fs::path& file) {
  auto doc = parse_json(corvane::testing::read_file(file));
  EXPECT_TRUE(doc.has_value());
  return doc ? (*doc)["Values"] : Json();
}

void write_settings(const fs::path& file, const Json& values) {
  fs::create_directories(file.parent_path());
  corvane::testing::write_file(file, json_pretty(Json{{"IsEncrypted", false}, {"Values", values}}));
}

struct Project {
  TempDir dir;
  fs::path project = dir / "logic_apps";
  fs::path settings = project / "local.settings.json";
  fs::path snapshot = project / ".vesk-cache" / "local.settings.json.original";
  Project() { fs::create_directories(project); }
};

}  // namespace

TEST(CheckLocalOverrides, RepairsFromStoredValueSiblingAndConfigWithoutBlocking) {
  TempDir dir;
  fs::copy(corvane::testing::fixture("mock-leftovers-workspace"), dir.path(), fs::copy_options::recursive);
  const fs::path settings = dir / "logic_apps/local.settings.json";

  const OverridesReport report = check_local_overrides(dir.path());

  EXPECT_TRUE(report.problems.empty()) << report.problems.front().title;
  EXPECT_EQ(report.restored, (Names{"Api_url", "Billing_url", "Orders_url"}));
  EXPECT_TRUE(report.unrecoverable.empty());
  EXPECT_EQ(report.cleared, 2u);
  EXPECT_EQ(report.notices,
            (Names{"Created " + (dir / "logic_apps/connections.local.json").string() + " (gitignored)"}));

  const Json values = values_of(settings);
  EXPECT_EQ(values["Api_url"], "https://api.contoso.example/v1");       // the doubled key, not config/prod.json
  EXPECT_EQ(values["Orders_url"], "https://orders.dev.example/api");    // the sibling, before config/
  EXPECT_EQ(values["Billing_url"], "https://billing.dev.example/api");  // config/dev.json ranks before prod
  Names keys;
  for (const auto& [key, _] : values.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Names{"AzureWebJobsStorage", "Api_url", "Orders_url", "FUNCTIONS_WORKER_RUNTIME", "Billing_url",
                         "Crm_connectionUrl"}));

  // Nothing is left to repair, so a second opening changes and reports nothing.
  const std::string repaired_text = corvane::testing::read_file(settings);
  const OverridesReport again = check_local_overrides(dir.path());
  EXPECT_TRUE(again.problems.empty());
  EXPECT_TRUE(again.restored.empty());
  EXPECT_EQ(again.cleared, 0u);
  EXPECT_TRUE(again.notices.empty());
  EXPECT_EQ(corvane::testing::read_file(settings), repaired_text);
}

TEST(CheckLocalOverrides, TriggerUrlWithoutSourceIsRepairedOnceOnly) {
  Project p;
  write_settings(p.settings, {{"Order_triggerUrl", "http://localhost:52817/__mock__/Order_triggerUrl"}});

  const OverridesReport first = check_local_overrides(p.dir.path());
  EXPECT_EQ(first.restored, (Names{"Order_triggerUrl"}));
  EXPECT_TRUE(first.problems.empty());
  EXPECT_EQ(values_of(p.settings)["Order_triggerUrl"], "http://127.0.0.1:7079/__mock__/Order_triggerUrl");

  const std::string text = corvane::testing::read_file(p.settings);
  const OverridesReport second = check_local_overrides(p.dir.path());
  EXPECT_TRUE(second.restored.empty());
  EXPECT_TRUE(second.unrecoverable.empty());
  EXPECT_TRUE(second.problems.empty());
  EXPECT_EQ(corvane::testing::read_file(p.settings), text);
}

TEST(CheckLocalOverrides, UnrecoverableLiveSettingBlocksAndIsWrittenBack) {
  Project p;
  corvane::testing::write_file(p.settings,
                               R"({"Values": {"Pay_url": "http://localhost:1/__mock__/Pay_url", "Other": "x"}})");
  const OverridesReport report = check_local_overrides(p.dir.path());
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].title, "1 setting(s) still point at a stopped mock server");
  EXPECT_TRUE(report.problems[0].why.starts_with("Pay_url — their real values were overwritten"));
  EXPECT_EQ(report.unrecoverable, (Names{"Pay_url"}));
  EXPECT_TRUE(report.restored.empty());
  // Rewritten in the program's layout although no value changed.
  EXPECT_EQ(
      corvane::testing::read_file(p.settings),
      "{\n  \"Values\": {\n    \"Pay_url\": \"http://localhost:1/__mock__/Pay_url\",\n    \"Other\": \"x\"\n  }\n}");
}

TEST(CheckLocalOverrides, SettingsThatAreNotJsonOrCannotBeWrittenBlock) {
  {
    Project p;
    corvane::testing::write_file(p.settings, R"({"Values": {"Bus": "Endpoint=sb://x/;SharedAccessKey=K3Y", })");
    const OverridesReport report = check_local_overrides(p.dir.path());
    ASSERT_FALSE(report.problems.empty());
    EXPECT_EQ(report.problems[0].title, "local.settings.json is not valid JSON");
    EXPECT_EQ(report.problems[0].why.find("K3Y"), std::string::npos) << report.problems[0].why;
  }
  {
    // A full disk: the repair's write fails, and the file stays as it was.
    corvane::testing::FullFolder disk;
    const fs::path project = disk / "logic_apps";
    fs::create_directories(project);
    const std::string text =
        R"({"Values": {"Pay_url": "http://localhost:1/__mock__/Pay_url", "__mock_original__Pay_url": "https://pay.example.com"}})";
    corvane::testing::write_file(project / "local.settings.json", text);
    corvane::testing::write_file(project / "connections.local.json", "{}");
    disk.full();
    const OverridesReport report = check_local_overrides(disk.path());
    ASSERT_FALSE(report.problems.empty());
    EXPECT_EQ(report.problems[0].title, "local.settings.json could not be written");
    EXPECT_TRUE(report.problems[0].why.starts_with("write ")) << report.problems[0].why;
    EXPECT_EQ(report.problems[0].fix, "Free some disk space on the drive of " +
                                          (project / "local.settings.json").string() + ", then open the folder again.");
    EXPECT_EQ(corvane::testing::read_file(project / "local.settings.json"), text);
  }
  {
    // A folder of that name: no disk space or mock server is the matter.
    Project p;
    fs::create_directories(p.settings);
    const OverridesReport report = check_local_overrides(p.dir.path());
    ASSERT_FALSE(report.problems.empty());
    EXPECT_EQ(report.problems[0],
              (BlockingProblem{"local.settings.json is a folder",
                               p.settings.string() +
                                   " is a folder, not a file — func reads the project's settings from a file of that "
                                   "name, so nothing runs locally. Nothing in it was changed.",
                               "Move or rename the folder " + p.settings.string() +
                                   ", then create local.settings.json as a file (the setup step can write a default "
                                   "one) and open the folder again."}));
  }
}

TEST(CheckLocalOverrides, NameMissingFromSnapshotBlocksNothing) {
  Project p;
  write_settings(p.settings, {{"Api_url", "http://localhost:5/__mock__/Api_url"},
                              {"__mock_original__Api_url", "https://api.example/v1"}});
  write_settings(p.snapshot, {{"Api_url", "http://localhost:5/__mock__/Api_url"},
                              {"Ship_url", "http://localhost:5/__mock__/Ship_url"}});

  const OverridesReport report = check_local_overrides(p.dir.path());
  EXPECT_TRUE(report.problems.empty());
  EXPECT_TRUE(report.unrecoverable.empty());
  EXPECT_EQ(report.restored, (Names{"Api_url"}));
  EXPECT_EQ(report.cleared, 1u);
  // The snapshot takes the repaired live value.
  EXPECT_EQ(values_of(p.snapshot)["Api_url"], "https://api.example/v1");
  EXPECT_EQ(values_of(p.snapshot)["Ship_url"], "http://localhost:5/__mock__/Ship_url");
}

TEST(CheckLocalOverrides, BrokenSnapshotDoesNotHideTheLiveFile) {
  Project p;
  write_settings(p.settings, {{"Pay_url", "http://localhost:5/__mock__/Pay_url"}});
  fs::create_directories(p.snapshot.parent_path());
  corvane::testing::write_file(p.snapshot, "{ not json");
  const OverridesReport report = check_local_overrides(p.dir.path());
  EXPECT_EQ(report.unrecoverable, (Names{"Pay_url"}));
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(corvane::testing::read_file(p.snapshot), "{ not json");
}

TEST(CheckLocalOverrides, ProjectWithoutSettingsStillCreatesOverridesFile) {
  Project p;
  const OverridesReport report = check_local_overrides(p.dir.path());
  EXPECT_TRUE(report.problems.empty());
  EXPECT_TRUE(report.restored.empty());
  const fs::path created = p.project / "connections.local.json";
  EXPECT_EQ(report.notices, (Names{"Created " + created.string() + " (gitignored)"}));
  EXPECT_TRUE(fs::exists(created));
  EXPECT_FALSE(fs::exists(p.settings));
}

TEST(CheckLocalOverrides, OverridesFileThatIsAnArrayIsAProblem) {
  Project p;
  const fs::path overrides = p.project / "connections.local.json";
  corvane::testing::write_file(overrides, "[1, 2]");
  const OverridesReport report = check_local_overrides(p.dir.path());
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].title, "connections.local.json is not valid JSON");
  EXPECT_TRUE(report.problems[0].why.starts_with(overrides.string() + ": root must be a JSON object — "));
  EXPECT_EQ(report.problems[0].fix, "Fix the syntax in " + overrides.string() + ".");
  EXPECT_TRUE(report.notices.empty());
}

TEST(CheckLocalOverrides, OverridesFileThatCannotBeCreatedIsAProblem) {
  Project p;
  fs::permissions(p.project, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(p.project.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore permissions";
  const OverridesReport report = check_local_overrides(p.dir.path());
  fs::permissions(p.project, fs::perms::owner_all);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].title, "connections.local.json could not be created");
  EXPECT_EQ(report.problems[0].fix, "Create " + (p.project / "connections.local.json").string() +
                                        " by hand, or fix the permissions on its folder.");
}

TEST(CheckLocalOverrides, RedirectedManagedApiUrlIsAProblem) {
  Project p;
  write_settings(p.settings, {{"Crm_ConnectionUrl", "http://127.0.0.1:7079/__mock__/Crm"}});
  corvane::testing::write_file(p.project / "connections.local.json", "{}");
  // No __mock_original__ key and no source: the value also stays a leftover.
  const OverridesReport report = check_local_overrides(p.dir.path());
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_EQ(report.problems[1].title, "1 managed-API connection URL(s) no longer point at apim");
  EXPECT_TRUE(report.problems[1].why.starts_with(
      "Crm_ConnectionUrl = http://127.0.0.1:7079/__mock__/Crm. The runtime parses the api and connection name out of "
      "this URL; anything else fails workflow validation with \"the api name and connection name should not be null or "
      "empty\"."));
  EXPECT_EQ(
      report.problems[1].fix,
      "Restore the https://<region>.azure-apihub.net/apim/<api>/<connection>/ value. These settings must never be "
      "redirected at the mock server.");
}

TEST(ListRedirectedManagedApiUrls, KeepsOnlyValuesOffTheManagedApiDomains) {
  const Json values = {
      {"Crm_ConnectionUrl", "http://localhost:7079/__mock__/Crm"},
      {"Empty_connectionUrl", ""},
      {"Apim_CONNECTIONURL", "https://logic-apis-westeurope.azure-apim.net/apim/crm/1/"},
      {"Hub_connectionUrl", "https://a1.common.logic-westeurope.azure-apihub.net/apim/crm/2/"},
      {"Num_connectionUrl", 5},
      {"Plain_url", "http://localhost:1/x"},
      {"Signed_connectionUrl", "https://example.test/apim/x?api-version=1&sig=secret"},
  };
  EXPECT_EQ(list_redirected_managed_api_urls(values),
            (Names{"Crm_ConnectionUrl = http://localhost:7079/__mock__/Crm",
                   "Signed_connectionUrl = https://example.test/apim/x?api-version=1&sig=***"}));
}

TEST(RepairMockSettingsFile, CasesOfOneFile) {
  struct Case {
    const char* name;
    Json values;
    Json expected_values;
    MockRepair expected;
  };
  const std::vector<Case> cases = {
      {"only leftover keys",
       {{"A", "x"}, {"__mock_original__A", "y"}, {"__mock_original__B", "z"}},
       {{"A", "x"}},
       {{}, {}, 2}},
      {"stored empty value is taken",
       {{"A_url", "http://localhost:9/__mock__/A_url"}, {"__mock_original__A_url", ""}},
       {{"A_url", ""}},
       {{"A_url"}, {}, 1}},
      {"stored value itself redirected, real one under the doubled key",
       {{"A_url", "http://localhost:9/__mock__/A_url"},
        {"__mock_original__A_url", "http://localhost:8/__mock__/A_url"},
        {"__mock_original____mock_original__A_url", " https://a.example "}},
       {{"A_url", " https://a.example "}},
       {{"A_url"}, {}, 2}},
      {"blob endpoint gets the storage emulator",
       {{"Store_blobStorageEndpoint", "http://localhost:9/__mock__/Store_blobStorageEndpoint"}},
       {{"Store_blobStorageEndpoint", "http://127.0.0.1:10000/devstoreaccount1"}},
       {{"Store_blobStorageEndpoint"}, {}, 0}},
  };
  for (const auto& c : cases) {
    Project p;
    write_settings(p.settings, c.values);
    auto repair = repair_mock_settings_file(p.settings, p.project);
    ASSERT_TRUE(repair.has_value()) << c.name;
    EXPECT_EQ(*repair, c.expected) << c.name;
    EXPECT_EQ(values_of(p.settings), c.expected_values) << c.name;
  }
}

TEST(RepairMockSettingsFile, UntouchedFileIsNotWritten) {
  Project p;
  const std::string text = "{\"Values\":{\"A\":\"https://a.example\"}}";
  corvane::testing::write_file(p.settings, text);
  auto repair = repair_mock_settings_file(p.settings, p.project);
  ASSERT_TRUE(repair.has_value());
  EXPECT_EQ(*repair, MockRepair{});
  EXPECT_EQ(corvane::testing::read_file(p.settings), text);

  corvane::testing::write_file(p.settings, "[]");
  EXPECT_TRUE(repair_mock_settings_file(p.settings, p.project).has_value());
  corvane::testing::write_file(p.settings, "{");
  EXPECT_FALSE(repair_mock_settings_file(p.settings, p.project).has_value());
  EXPECT_FALSE(repair_mock_settings_file(p.project / "absent.json", p.project).has_value());
}

TEST(FindMockOriginal, FollowsRedirectedKeysAtMostSixteenTimes) {
  Json values = Json::object();
  std::string key = "A";
  for (int i = 0; i < 16; ++i) {
    key = "__mock_original__" + key;
    values[key] = "http://localhost:1/__mock__/A";
  }
  EXPECT_EQ(find_mock_original(values, "A"), std::nullopt);
  values["__mock_original__" + key] = "real";  // the 17th key is never looked at
  EXPECT_EQ(find_mock_original(values, "A"), std::nullopt);

  values = {{"__mock_original__A", "http://x/__mock__/A"}, {"__mock_original____mock_original__A", "real"}};
  EXPECT_EQ(find_mock_original(values, "A"), "real");
  EXPECT_EQ(find_mock_original(Json{{"__mock_original__A", 3}}, "A"), std::nullopt);
  EXPECT_EQ(find_mock_original(Json::object(), "A"), std::nullopt);
}

TEST(CheckLocalOverrides, LocalisationBeforehandKeepsTheStoredRealValue) {
  TempDir dir;
  fs::copy(corvane::testing::fixture("mock-leftovers-workspace"), dir.path(), fs::copy_options::recursive);
  // The start-up checklist localises first; the stored https value is not a setting to redirect.
  (void)stub_settings_and_rewrite(dir.path());
  const OverridesReport report = check_local_overrides(dir.path());
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(values_of(dir / "logic_apps/local.settings.json")["Api_url"], "https://api.contoso.example/v1");
}

TEST(CheckLocalOverrides, CorpusProjectLeftRedirectedByACrashedMockServerComesBackWhole) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  TempDir dir;
  const fs::path project = dir / "logic_apps";
  fs::copy(corvane::testing::corpus("logicappunit-samples"), project, fs::copy_options::recursive);
  const Json original = values_of(project / "local.settings.json");

  // Two runs of the mock server that never got to put the settings back.
  auto contract = build_mock_contract(project);
  ASSERT_TRUE(contract.has_value());
  ASSERT_TRUE(rewrite_settings_to_mock(project, contract->first, 52817).has_value());
  ASSERT_TRUE(rewrite_settings_to_mock(project, contract->first, 41377).has_value());
  const Json redirected = values_of(project / "local.settings.json");
  ASSERT_FALSE(mock_redirected_settings(redirected).empty());

  const OverridesReport report = check_local_overrides(dir.path());
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(report.restored, [&] {
    Names names = mock_redirected_settings(redirected);
    std::sort(names.begin(), names.end());
    return names;
  }());
  EXPECT_EQ(report.cleared, mock_backup_settings(redirected).size());
  EXPECT_EQ(values_of(project / "local.settings.json"), original);

  // The untouched corpus project has nothing to repair.
  TempDir clean;
  fs::copy(corvane::testing::corpus("logicappunit-samples"), clean / "logic_apps", fs::copy_options::recursive);
  const std::string text = corvane::testing::read_file(clean / "logic_apps/local.settings.json");
  const OverridesReport nothing = check_local_overrides(clean.path());
  EXPECT_TRUE(nothing.problems.empty());
  EXPECT_TRUE(nothing.restored.empty());
  EXPECT_EQ(nothing.cleared, 0u);
  EXPECT_EQ(nothing.notices.size(), 1u);
  EXPECT_EQ(corvane::testing::read_file(clean / "logic_apps/local.settings.json"), text);
}
