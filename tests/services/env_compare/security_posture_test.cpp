#include "services/env_compare/security_posture.h"

#include <gtest/gtest.h>

#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

const std::string kSub = "sub-1";
const std::string kRg = "rg-a";

SecurityTarget full_target() { return {kSub, kRg, std::string("cosmos-a"), std::string("kv-a")}; }

Args cosmos_show(const std::string& a = "cosmos-a") {
  return {"cosmosdb", "show", "--name", a, "--resource-group", kRg, "--subscription", kSub, "-o", "json"};
}
Args sql_roles(const std::string& a = "cosmos-a") {
  return {"cosmosdb",       "sql", "role", "assignment", "list", "--account-name", a, "--resource-group", kRg,
          "--subscription", kSub,  "-o",   "json"};
}
Args arm_roles(const std::string& scope) {
  return {"role", "assignment", "list", "--scope", scope, "--subscription", kSub, "-o", "json"};
}
const std::string kCosmosScope =
    "/subscriptions/sub-1/resourceGroups/rg-a/providers/Microsoft.DocumentDB/databaseAccounts/cosmos-a";
const std::string kVaultScope = "/subscriptions/sub-1/resourceGroups/rg-a/providers/Microsoft.KeyVault/vaults/kv-a";
Args kv_show(const std::string& v = "kv-a") {
  return {"keyvault", "show", "--name", v, "--resource-group", kRg, "--subscription", kSub, "-o", "json"};
}

}  // namespace

TEST(SecurityTargets, InferenceTakesTheFirstFittingNonEmptyVariable) {
  // The variables in the order of their names, as a fetched group holds them.
  VariableGroup g{"dev",
                  {{"Azure.Subscription-ID", "sub-x"},
                   {"CosmosAccountName", ""},  // a secret variable carries nothing
                   {"KV_NAME", "kv-1"},
                   {"KeyVaultName", "kv-2"},
                   {"KeyVaultUri", "https://kv-3.vault.azure.net"},
                   {"RG", ""},
                   {"Resource_Group", "rg-a"},
                   {"rg", "rg-b"}}};
  EXPECT_EQ(infer_security_target(g), (SecurityTarget{"sub-x", "rg-a", std::nullopt, std::string("kv-1")}));
  // Nothing fits: empty texts, no resources, not actionable.
  const SecurityTarget none = infer_security_target(VariableGroup{"x", {{"Region", "westeurope"}}});
  EXPECT_EQ(none, SecurityTarget{});
  EXPECT_FALSE(is_actionable_target(none));
  EXPECT_EQ(find_setting_by_aliases({{"Cosmos_DB-Account", "c"}}, COSMOS_ACCOUNT_ALIASES), "c");
  EXPECT_EQ(find_setting_by_aliases({{"CosmosDbEndpoint", "c"}}, COSMOS_ACCOUNT_ALIASES), std::nullopt);
}

TEST(SecurityTargets, AConfiguredTargetReplacesTheInferredOneWhole) {
  const std::vector<VariableGroup> cols = {
      {"dev", {{"KeyVaultName", "kv-dev"}, {"ResourceGroup", "rg-dev"}, {"SubscriptionId", "s-dev"}}},
      {"prod", {{"KeyVaultName", "kv-prod"}, {"ResourceGroup", "rg-prod"}, {"SubscriptionId", "s-prod"}}}};
  const SecurityTarget configured{"s-9", "rg-9", std::string("cosmos-9"), std::nullopt};
  const auto pairs = resolve_column_targets(cols, {{"prod", configured}, {"qa", SecurityTarget{}}});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (ColumnTarget{"dev", {"s-dev", "rg-dev", std::nullopt, std::string("kv-dev")}}));
  EXPECT_EQ(pairs[1], (ColumnTarget{"prod", configured}));
}

TEST(SecurityTargets, OnlyCompleteTargetsWithoutAnEntryForThemAreFetched) {
  const SecurityTarget t = full_target();
  SecurityTarget other = t;
  other.key_vault = "kv-b";
  const PostureFetchStates states = {{"loaded", {PostureFetchState::Loaded, t, {}, {}}},
                                     {"failed", {PostureFetchState::Failed, t, {}, "task failed"}},
                                     {"loading", {PostureFetchState::Loading, t, {}, {}}}};
  struct Case {
    std::string name;
    SecurityTarget target;
    bool fetch;
  };
  const Case cases[] = {
      {"new", t, true},
      {"new", {kSub, kRg, std::nullopt, std::string("kv")}, true},
      {"new", {kSub, kRg, std::nullopt, std::nullopt}, false},
      {"new", {"", kRg, std::string("c"), std::nullopt}, false},
      {"new", {kSub, "", std::string("c"), std::nullopt}, false},
      {"loaded", t, false},
      {"failed", t, false},
      {"loading", t, false},
      // An entry made for another target does not stand for this one.
      {"loaded", other, true},
      {"failed", other, true},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_posture_fetch(c.name, c.target, states), c.fetch) << c.name;

  const auto postures =
      loaded_postures_by_column({{"loaded", t}, {"loading", t}, {"failed", t}, {"loaded", other}}, states);
  ASSERT_EQ(postures.size(), 4u);
  EXPECT_EQ(postures[0], &states.at("loaded").posture);
  EXPECT_EQ(postures[1], nullptr);
  EXPECT_EQ(postures[2], nullptr);
  EXPECT_EQ(postures[3], nullptr);
}

TEST(SecurityFetch, BothHalvesInFiveCallsOneAfterAnother) {
  FakeAz az;
  az.on(cosmos_show(), R"({"disableLocalAuth": false, "publicNetworkAccess": "Enabled", "networkAclBypass": "None",
      "disableKeyBasedMetadataWriteAccess": true,
      "ipRules": [{"ipAddressOrRange": "10.0.0.0/8"}, {"other": 1}, {"ipAddressOrRange": "1.2.3.4"}],
      "virtualNetworkRules": [{"id": "/subnets/a"}]})");
  az.on(sql_roles(), R"([
      {"roleDefinitionId": "/x/sqlRoleDefinitions/00000000-0000-0000-0000-000000000002", "principalId": "p1", "scope": "/"},
      {"roleDefinitionId": "/x/sqlRoleDefinitions/custom-role", "principalId": "p2"}])");
  az.on(arm_roles(kCosmosScope), R"([{"principalId": "p3", "principalType": "ServicePrincipal",
      "roleDefinitionId": "/r/1", "roleDefinitionName": "Reader", "scope": "/s"}])");
  az.on(kv_show(), R"({"properties": {"enableRbacAuthorization": true, "publicNetworkAccess": "",
      "enablePurgeProtection": null, "softDeleteRetentionInDays": 90,
      "networkAcls": {"ipRules": [{"value": "5.6.7.8/32"}], "virtualNetworkRules": []},
      "accessPolicies": [{"objectId": "o1", "permissions": {"secrets": ["get", 3, "list"], "keys": "all"}}]}})");
  az.on(arm_roles(kVaultScope), "[]");

  const EnvSecurityPosture p = fetch_security_posture("dev", full_target());
  EXPECT_EQ(az.calls(),
            (Calls{cosmos_show(), sql_roles(), arm_roles(kCosmosScope), kv_show(), arm_roles(kVaultScope)}));
  EXPECT_EQ(p.env_name, "dev");
  EXPECT_EQ(p.target, full_target());
  EXPECT_FALSE(p.cosmos_error);
  EXPECT_FALSE(p.key_vault_error);
  ASSERT_TRUE(p.cosmos);
  const CosmosPosture& c = *p.cosmos;
  EXPECT_EQ(c.account_name, "cosmos-a");
  EXPECT_EQ(c.disable_local_auth, false);
  EXPECT_EQ(c.public_network_access, "Enabled");
  EXPECT_EQ(c.network_acl_bypass, "None");
  EXPECT_EQ(c.key_metadata_write, false);
  EXPECT_EQ(c.ip_rules, (std::vector<std::string>{"10.0.0.0/8", "1.2.3.4"}));
  EXPECT_EQ(c.vnet_rules, (std::vector<std::string>{"/subnets/a"}));
  ASSERT_EQ(c.sql_role_assignments.size(), 2u);
  EXPECT_EQ(c.sql_role_assignments[0].role_definition_name, "Cosmos DB Built-in Data Contributor");
  EXPECT_EQ(c.sql_role_assignments[0].scope, "/");
  EXPECT_EQ(c.sql_role_assignments[1].role_definition_name, std::nullopt);
  EXPECT_EQ(c.sql_role_assignments[1].scope, "");
  EXPECT_EQ(c.sql_role_assignments[1].principal_type, std::nullopt);
  EXPECT_EQ(c.arm_role_assignments, (std::vector<RoleAssignment>{
                                        {"p3", "/r/1", "/s", std::string("ServicePrincipal"), std::string("Reader")}}));
  ASSERT_TRUE(p.key_vault);
  const KeyVaultPosture& k = *p.key_vault;
  EXPECT_EQ(k.vault_name, "kv-a");
  EXPECT_EQ(k.enable_rbac_authorization, true);
  EXPECT_EQ(k.public_network_access, "");
  EXPECT_EQ(k.purge_protection, std::nullopt);
  EXPECT_EQ(k.soft_delete_retention_days, 90);
  EXPECT_EQ(k.ip_rules, (std::vector<std::string>{"5.6.7.8/32"}));
  EXPECT_TRUE(k.vnet_rules.empty());
  EXPECT_TRUE(k.role_assignments.empty());
  EXPECT_EQ(k.access_policies, (std::vector<AccessPolicy>{{"o1", {}, {"get", "list"}, {}}}));
}

TEST(SecurityFetch, FieldsCountOnlyWithTheirJsonType) {
  struct Case {
    std::string props;
    std::optional<std::int64_t> days;
  };
  const Case cases[] = {
      {R"({"softDeleteRetentionInDays": 90.5})", std::nullopt},
      {R"({"softDeleteRetentionInDays": "90"})", std::nullopt},
      {R"({"softDeleteRetentionInDays": null})", std::nullopt},
      {R"({"softDeleteRetentionInDays": -3})", -3},
      {R"({"softDeleteRetentionInDays": 18446744073709551615})", std::nullopt},
      {R"({"networkAcls": null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeAz az;
    az.on(kv_show(), R"({"properties": )" + c.props + "}");
    az.on_prefix({"role"}, "not json");
    auto k = fetch_keyvault_posture({kSub, kRg, std::nullopt, std::string("kv-a")});
    ASSERT_TRUE(k) << c.props;
    EXPECT_EQ(k->soft_delete_retention_days, c.days) << c.props;
    EXPECT_TRUE(k->ip_rules.empty() && k->vnet_rules.empty() && k->role_assignments.empty()) << c.props;
  }
  // A Cosmos show result that is empty, or null, or an array: every field absent.
  for (const std::string out : {"", "  \n", "null", "[1]"}) {
    FakeAz az;
    az.on(cosmos_show(), out);
    az.on_prefix({"cosmosdb", "sql"}, "", 1, "boom");
    az.on_prefix({"role"}, "{}");
    auto c = fetch_cosmos_posture({kSub, kRg, std::string("cosmos-a"), std::nullopt});
    ASSERT_TRUE(c) << out;
    CosmosPosture want;
    want.account_name = "cosmos-a";
    EXPECT_EQ(*c, want) << out;
  }
}

TEST(SecurityFetch, FailuresOfEachHalfStayInThatHalf) {
  FakeAz az;
  az.on(cosmos_show(), R"({"publicNetworkAccess": "Disabled"})");
  az.on_prefix({"cosmosdb", "sql"}, "[]");
  az.on_prefix({"role"}, "[]");
  az.on(kv_show(), "{\"partial\": 1}", 1, "ERROR: AADSTS700082: The refresh token has expired due to inactivity.");
  const EnvSecurityPosture p = fetch_security_posture("dev", full_target());
  ASSERT_TRUE(p.cosmos);
  EXPECT_EQ(p.cosmos->public_network_access, "Disabled");
  EXPECT_FALSE(p.key_vault);
  EXPECT_EQ(p.key_vault_error, "NotLoggedIn");
  // The vault's role listing is not run after its show failed.
  EXPECT_EQ(az.calls().size(), 4u);

  // Only a vault: two calls, no Cosmos half at all.
  FakeAz az2;
  az2.on(kv_show(), "", 1, "  ERROR: (ResourceNotFound) The Resource 'kv-a' was not found.\n");
  const EnvSecurityPosture q = fetch_security_posture("qa", {kSub, kRg, std::nullopt, std::string("kv-a")});
  EXPECT_FALSE(q.cosmos || q.cosmos_error);
  EXPECT_EQ(q.key_vault_error, "Other(\"ERROR: (ResourceNotFound) The Resource 'kv-a' was not found.\")");
  EXPECT_EQ(az2.calls(), (Calls{kv_show()}));
}

TEST(SecurityFetch, RunAzJsonFailures) {
  FakeAz az;
  az.on({"a"}, "", 1, "\tplease run 'az login' to setup account\n");
  az.on({"b"}, "AADSTS in stdout only", 1, " denied ");
  az.on({"c"}, "{oops");
  az.on({"d"}, " [1, 2] ");
  EXPECT_EQ(run_az_json({"a"}), std::unexpected(AzCliError::not_logged_in()));
  EXPECT_EQ(run_az_json({"b"}), std::unexpected(AzCliError::other("denied")));
  auto bad = run_az_json({"c"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parse error: ")) << bad.error().message;
  EXPECT_EQ(run_az_json({"d"}), Json::array({1, 2}));
  // Names reach the CLI as one argument each, whatever they hold.
  az.on(
      {"keyvault", "show", "--name", "kv a;$(x)", "--resource-group", "rg 'b'", "--subscription", "s\"1", "-o", "json"},
      "{}");
  az.on_prefix({"role"}, "[]");
  EXPECT_TRUE(fetch_keyvault_posture({"s\"1", "rg 'b'", std::nullopt, std::string("kv a;$(x)")}));
}

TEST(SecurityFetch, DirectCallsCheckTheirTargetFirst) {
  EXPECT_EQ(fetch_cosmos_posture({"", "", std::nullopt, std::string("kv")}),
            std::unexpected(AzCliError::other("no cosmos account configured")));
  EXPECT_EQ(fetch_keyvault_posture({kSub, kRg, std::string("c"), std::nullopt}),
            std::unexpected(AzCliError::other("no key vault configured")));
  EXPECT_EQ(fetch_cosmos_posture({"", kRg, std::string("c"), std::nullopt}),
            std::unexpected(AzCliError::other("missing subscription or resource group")));
  EXPECT_EQ(fetch_keyvault_posture({kSub, "", std::nullopt, std::string("kv")}),
            std::unexpected(AzCliError::other("missing subscription or resource group")));
}

TEST(SecurityTexts, RowsAndTheirValueRules) {
  const auto& rows = security_rows();
  ASSERT_EQ(rows.size(), 18u);
  EXPECT_EQ(rows.front().label, "Cosmos / account name");
  EXPECT_EQ(rows[8].label, "Cosmos / ARM role assignments");
  EXPECT_EQ(rows[9].label, "KeyVault / vault name");
  EXPECT_EQ(rows.back().label, "KeyVault / access policies");

  CosmosPosture c;
  c.account_name = "acc";
  EXPECT_EQ(rows[1].cosmos_value(c), "—");  // absent disableLocalAuth
  c.disable_local_auth = false;
  EXPECT_EQ(rows[1].cosmos_value(c), "false");
  EXPECT_EQ(rows[5].cosmos_value(c), "(none)");
  c.ip_rules = {"10.0.0.0/8", "1.2.3.4"};
  EXPECT_EQ(rows[5].cosmos_value(c), "10.0.0.0/8, 1.2.3.4");
  c.public_network_access = "";
  EXPECT_EQ(rows[2].cosmos_value(c), "");
  c.sql_role_assignments = {{"0f1e2d3c-aaaa-bbbb-cccc-ddddeeeeffff", "/d/abc", "", {}, {}},
                            {"p", "/d/11112222-3333-4444-5555-666677778888", "", {}, {}},
                            {"p", "x", "", {}, std::string("Reader")}};
  EXPECT_EQ(rows[7].cosmos_value(c), "11112222… → p · Reader → p · abc → 0f1e2d3c…");

  KeyVaultPosture k;
  k.vault_name = "kv";
  k.soft_delete_retention_days = -7;
  EXPECT_EQ(rows[13].vault_value(k), "-7");
  k.soft_delete_retention_days = 1234567;
  EXPECT_EQ(rows[13].vault_value(k), "1234567");
  k.access_policies = {{"/o/aaaaaaaa-1", {"get"}, {}, {"list"}}, {"bbb", {}, {"get", "list"}, {}}, {"c", {}, {}, {}}};
  EXPECT_EQ(rows[17].vault_value(k), "aaaaaaaa… [keys:get certs:list] · bbb [secrets:get,list] · c []");
}

TEST(SecurityTexts, ShortIdsRoleTextsAndEllipsisFilter) {
  struct Case {
    std::string in, out;
  };
  const Case ids[] = {{"12345678", "12345678…"},
                      {"1234567", "1234567"},
                      {"/a/b/abc", "abc"},
                      {"", ""},
                      {"x/0f1e2d3c-aaaa-bbbb", "0f1e2d3c…"},
                      {"ééééé", "ééééé…"},
                      {"a/", ""}};
  for (const auto& c : ids) EXPECT_EQ(short_id(c.in), c.out) << c.in;
  EXPECT_EQ(role_assignment_text({"0f1e2d3c-aaaa-bbbb-cccc-ddddeeeeffff", "x", "", {}, std::string("Reader")}),
            "Reader → 0f1e2d3c…");
  // Upper-case sorts before lower-case.
  KeyVaultPosture k;
  k.role_assignments = {{"p", "", "", {}, std::string("reader")}, {"p", "", "", {}, std::string("Writer")}};
  EXPECT_EQ(security_rows()[16].vault_value(k), "Writer → p · reader → p");
  EXPECT_EQ(without_ellipsis({"…", "true", "…", "false"}), (std::vector<std::string>{"true", "false"}));
  EXPECT_TRUE(without_ellipsis({"…", "…"}).empty());
  EXPECT_EQ(without_ellipsis({"12345678…", "…"}), (std::vector<std::string>{"12345678…"}));
}
