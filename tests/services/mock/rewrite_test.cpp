#include <gtest/gtest.h>

#include "mock_support.h"
#include "services/mock/rewrite.h"
#include "services/mock/contract.h"
#include "services/project/project_json.h"

namespace corvane {
namespace {

using testing::TempDir;

MockContract contract_with(std::initializer_list<std::pair<const char*, SettingKind>> settings) {
  MockContract c;
  for (const auto& [name, kind] : settings) c.app_settings[name] = {"", "", {}, kind};
  return c;
}

TEST(Rewrite, RedirectsUrlSettingsKeepsOrderAndBacksUp) {
  TempDir dir;
  const std::string before = R"J({"Values":{"OrdersApiUrl":"https://orders.example.com","Plain":"x"}})J";
  testing::write_file(dir / "local.settings.json", before);
  auto c = contract_with({{"OrdersApiUrl", SettingKind::url}, {"Plain", SettingKind::other}});
  auto r = rewrite_settings_to_mock(dir.path(), c, 52817);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(r->backup, dir / ".vesk-cache/local.settings.json.original");
  EXPECT_EQ(testing::read_file(r->backup), before);
  EXPECT_EQ(testing::read_file(dir / "local.settings.json"),
            "{\n  \"Values\": {\n    \"OrdersApiUrl\": \"http://localhost:52817/__mock__/OrdersApiUrl\",\n"
            "    \"Plain\": \"x\",\n    \"__mock_original__OrdersApiUrl\": \"https://orders.example.com\"\n  }\n}");
}

TEST(Rewrite, AlreadyRedirectedFileGetsNoBackupAndItsAddressesFollowThePort) {
  TempDir dir;
  testing::write_file(
      dir / "local.settings.json",
      R"J({"Values":{"A":"http://localhost:5000/__mock__/A","__mock_original__A":"https://a.example.com",
                                    "Fixed":"http://127.0.0.1:7079/__mock__/Fixed","B":"https://b.example.com",
                                    "__mock_original__B":"https://old-b.example.com","__mock_original__C":"https://c.example.com",
                                    "N":5,"Odd":"ftp://x/__mock__/y"}})J");
  testing::write_file(dir / ".vesk-cache/local.settings.json.original", "earlier");
  auto c = contract_with({{"A", SettingKind::url},
                          {"B", SettingKind::url},
                          {"N", SettingKind::url},
                          {"__mock_original__C", SettingKind::url}});
  auto r = rewrite_settings_to_mock(dir.path(), c, 6000);
  ASSERT_TRUE(r);
  EXPECT_EQ(testing::read_file(dir / ".vesk-cache/local.settings.json.original"), "earlier");
  auto v = Json::parse(testing::read_file(dir / "local.settings.json"))["Values"];
  EXPECT_EQ(v["A"], "http://localhost:6000/__mock__/A");
  EXPECT_EQ(v["Fixed"], "http://127.0.0.1:6000/__mock__/Fixed");
  EXPECT_EQ(v["B"], "http://localhost:6000/__mock__/B");
  EXPECT_EQ(v["__mock_original__B"], "https://old-b.example.com");  // an existing entry stays
  EXPECT_EQ(v["__mock_original__C"], "https://c.example.com");
  EXPECT_EQ(v["N"], 5);
  EXPECT_EQ(v["Odd"], "ftp://x/__mock__/y");
  EXPECT_EQ(r->count, 3u);
}

TEST(Rewrite, SettingsLocalisedTowardTheMockAreRedirectedLikeUrlSettings) {
  TempDir dir;
  testing::write_file(dir / "local.settings.json",
                      R"J({"Values":{"Catalog_Url":"http://127.0.0.1:7079/api/v2","Bare":"http://127.0.0.1:7079",
                                    "Query":"http://127.0.0.1:7079?x=1","Cloud":"https://c.example.com/base",
                                    "OtherPort":"http://127.0.0.1:70790/api","Func":"http://localhost:7071/api",
                                    "Named":"http://localhost:7079/api","Plain":"x"}})J");
  // The contract sees local addresses as "other", the way the classifier has it.
  auto c = contract_with({{"Catalog_Url", SettingKind::other},
                          {"Bare", SettingKind::other},
                          {"Query", SettingKind::other},
                          {"Cloud", SettingKind::url},
                          {"OtherPort", SettingKind::other},
                          {"Func", SettingKind::other},
                          {"Named", SettingKind::other},
                          {"Plain", SettingKind::other}});
  auto r = rewrite_settings_to_mock(dir.path(), c, 4567);
  ASSERT_TRUE(r) << r.error().text();
  auto v = Json::parse(testing::read_file(dir / "local.settings.json"))["Values"];
  const std::string base = "http://localhost:4567/__mock__/";
  EXPECT_EQ(v["Catalog_Url"], base + "Catalog_Url");
  EXPECT_EQ(v["__mock_original__Catalog_Url"], "http://127.0.0.1:7079/api/v2");
  EXPECT_EQ(v["Bare"], base + "Bare");
  EXPECT_EQ(v["Query"], base + "Query");
  EXPECT_EQ(v["Cloud"], base + "Cloud");
  EXPECT_EQ(v["OtherPort"], "http://127.0.0.1:70790/api");
  EXPECT_EQ(v["Func"], "http://localhost:7071/api");
  EXPECT_EQ(v["Named"], "http://localhost:7079/api");
  EXPECT_EQ(r->count, 4u);
  EXPECT_EQ(r->pointing, 4u);
  // The stop puts the localised values back, not the cloud ones.
  ASSERT_TRUE(restore_settings_backup(dir.path(), r->changes));
  v = Json::parse(testing::read_file(dir / "local.settings.json"))["Values"];
  EXPECT_EQ(v["Catalog_Url"], "http://127.0.0.1:7079/api/v2");
  EXPECT_FALSE(v.contains("__mock_original__Catalog_Url"));
}

TEST(Rewrite, PointingCountsEverySettingThatHoldsAMockAddressAfterwards) {
  TempDir dir;
  // A value already at this port is not rewritten but still points at the mock.
  testing::write_file(dir / "local.settings.json",
                      R"J({"Values":{"A":"http://localhost:900/__mock__/A","__mock_original__A":"https://a.example.com",
                                    "B":"https://b.example.com","C":"x"}})J");
  auto r =
      rewrite_settings_to_mock(dir.path(), contract_with({{"B", SettingKind::url}, {"C", SettingKind::other}}), 900);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 1u);
  EXPECT_EQ(r->pointing, 2u);
  TempDir none;
  testing::write_file(none / "local.settings.json", R"J({"Values":{"C":"x"}})J");
  auto z = rewrite_settings_to_mock(none.path(), contract_with({{"C", SettingKind::other}}), 900);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->count, 0u);
  EXPECT_EQ(z->pointing, 0u);
}

TEST(Rewrite, NothingToRedirectStillRewritesTheFile) {
  struct Case {
    const char* text;
    bool backup;
  };
  const Case cases[] = {
      {R"J({"Values":{"A":"x"}})J", true}, {R"J({"IsEncrypted":false})J", true}, {R"J({"Values":[1,2]})J", true}};
  for (const auto& k : cases) {
    TempDir dir;
    testing::write_file(dir / "local.settings.json", k.text);
    auto r = rewrite_settings_to_mock(dir.path(), contract_with({{"A", SettingKind::other}}), 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 0u);
    EXPECT_EQ(testing::read_file(dir / "local.settings.json"), canonical_json(Json::parse(k.text)));
    EXPECT_EQ(std::filesystem::exists(r->backup), k.backup);
  }
}

TEST(Rewrite, FailuresLeaveTheFile) {
  TempDir dir;
  EXPECT_TRUE(rewrite_settings_to_mock(dir.path(), {}, 1).error().text().starts_with("I/O error: "));
  testing::write_file(dir / "local.settings.json", "{oops");
  EXPECT_TRUE(rewrite_settings_to_mock(dir.path(), {}, 1).error().text().starts_with("JSON parse error: "));
  EXPECT_EQ(testing::read_file(dir / "local.settings.json"), "{oops");
}

TEST(Restore, PutsBackOnlyWhatStillHoldsTheMockValues) {
  TempDir dir;
  testing::write_file(
      dir / "local.settings.json",
      R"J({"Values":{"A":"https://a.example.com","B":"https://b.example.com","C":"x","F":"http://127.0.0.1:7079/__mock__/F"}})J");
  auto c = contract_with({{"A", SettingKind::url}, {"B", SettingKind::url}});
  auto r = rewrite_settings_to_mock(dir.path(), c, 4321);
  ASSERT_TRUE(r);
  // While the mock runs: B is edited, C is edited, D is added.
  auto doc = Json::parse(testing::read_file(dir / "local.settings.json"));
  doc["Values"]["B"] = "https://edited.example.com";
  doc["Values"]["C"] = "y";
  doc["Values"]["D"] = "new";
  testing::write_file(dir / "local.settings.json", doc.dump());
  auto restored = restore_settings_backup(dir.path(), r->changes);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 4u);  // A, its original entry, B's original entry, F
  auto v = Json::parse(testing::read_file(dir / "local.settings.json"))["Values"];
  EXPECT_EQ(v, Json::parse(R"J({"A":"https://a.example.com","B":"https://edited.example.com","C":"y",
                               "F":"http://127.0.0.1:7079/__mock__/F","D":"new"})J"));
  // Again: nothing holds what the mock wrote any more.
  auto text = testing::read_file(dir / "local.settings.json");
  auto again = restore_settings_backup(dir.path(), r->changes);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(testing::read_file(dir / "local.settings.json"), text);
  auto none = restore_settings_backup(dir.path(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST(Restore, UnreadableSettingsIsAnError) {
  TempDir dir;
  std::vector<MockSettingChange> changes{{"A", Json("x"), Json("y")}};
  auto r = restore_settings_backup(dir.path(), changes);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("I/O error: "));
}

TEST(Retarget, Table) {
  struct Case {
    const char* value;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7079/__mock__/X", "http://127.0.0.1:9/__mock__/X"},
      {"http://localhost/__mock__/X/y?z=1", "http://localhost:9/__mock__/X/y?z=1"},
      {"http://[::1]:7079/__mock__/X", "http://[::1]:9/__mock__/X"},
      {"http://127.0.0.1:9/__mock__/X", std::nullopt},
      {"ftp://h:1/__mock__/X", std::nullopt},
      {"http://h/a/__mock__/X", std::nullopt},
      {"https://h.example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retarget_mock_address(c.value, 9), c.out) << c.value;
}

}  // namespace
}  // namespace corvane
