/*
 * Checks which organisation URLs are accepted for Azure DevOps, how the chosen organisation and
 * project are stored with a workspace, and how variables and their names are prepared for use. The
 * tests that save a link first point XDG_CONFIG_HOME at a temporary folder, then save and load the
 * configuration again to see what was really written.
 */
#include "services/azure_cli/devops_link.h"

#include "services/app/app_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace corvane::testing;

TEST(DevOpsOrgUrl, OnlyHttpsOnTheDevOpsHostOrItsOlderPerOrganisationHost) {
  // Accepted are https with the exact lower-case host and one organisation segment, or one label
  // in front of .visualstudio.com, each with an optional slash at the end. The host has to match
  // as a whole: finding its name at the start of a longer host, before an @ or inside a path is
  // not enough.
  const std::pair<const char*, bool> cases[] = {
      {"https://dev.azure.com/contoso", true},
      {"https://dev.azure.com/contoso/", true},
      {"https://dev.azure.com/my-org_2.x", true},
      {"https://contoso.visualstudio.com", true},
      {"https://contoso.visualstudio.com/", true},
      {"http://dev.azure.com/contoso", false},
      {"https://Dev.Azure.com/contoso", false},
      {"https://dev.azure.com/", false},
      {"https://dev.azure.com", false},
      {"https://dev.azure.com/contoso/project", false},
      {"https://dev.azure.com.evil.example/contoso", false},
      {"https://dev.azure.com@evil.example/contoso", false},
      {"https://user@dev.azure.com/contoso", false},
      {"https://evil.example/dev.azure.com/contoso", false},
      {"https://.visualstudio.com", false},
      {"https://a.b.visualstudio.com", false},
      {"https://contoso.visualstudio.com.evil.example", false},
      {"https://dev.azure.com/contoso?x=1", false},
      {"https://dev.azure.com/con toso", false},
      {"contoso", false},
      {"", false},
  };
  for (auto [url, ok] : cases) EXPECT_EQ(is_devops_org_url(url), ok) << url;
}

TEST(DevOpsLink, SavedIntoANewLinkWithEmptySubscriptionAndGroup) {
  TempDir t;
  // Must be in place before the first save or load, so that the test works on an empty
  // configuration and leaves the user's own alone.
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  save_devops_link("/ws/a", "https://dev.azure.com/contoso", "Orders");
  auto cfg = load_app_config();
  // Checked first because the [] below would quietly insert an empty link for a missing key.
  ASSERT_TRUE(cfg.workspace_links.contains("/ws/a"));
  EXPECT_EQ(cfg.workspace_links["/ws/a"], (WorkspaceLink{"", "", std::nullopt, std::nullopt, std::nullopt,
                                                         "https://dev.azure.com/contoso", "Orders"}));
}

TEST(DevOpsLink, AnExistingLinkKeepsItsOtherFields) {
  TempDir t;
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  // Fills each field with a value of its own, so a field that is lost or swapped while saving
  // shows up in the comparison.
  update_workspace_link(
      "/ws/a", [](WorkspaceLink& l) { l = {"sub", "rg", "tenant", "app", "ns", "https://dev.azure.com/old", "Old"}; });
  // A second workspace, to show that saving a link for "/ws/a" leaves the other entries in the
  // file.
  update_workspace_link("/ws/b", [](WorkspaceLink& l) { l.subscription_id = "other"; });
  save_devops_link("/ws/a", "https://dev.azure.com/new", "New");
  auto cfg = load_app_config();
  EXPECT_EQ(cfg.workspace_links["/ws/a"],
            (WorkspaceLink{"sub", "rg", "tenant", "app", "ns", "https://dev.azure.com/new", "New"}));
  EXPECT_EQ(cfg.workspace_links["/ws/b"].subscription_id, "other");
}

TEST(VariableValues, InJsonOrderSecretsAndMissingValuesEmpty) {
  // Each name is kept, even where its value can't be given. Only the boolean true marks a secret,
  // so the text "true" leaves "t" visible. A value that isn't text, such as 3, becomes empty.
  const Json vars = Json::parse(R"({
    "zeta": {"value": "z"},
    "Secret": {"value": "hunter2", "isSecret": true},
    "open": {"value": "o", "isSecret": false},
    "noValue": {"isSecret": false},
    "number": {"value": 3},
    "textSecretFlag": {"value": "t", "isSecret": "true"},
    "notAnObject": "x"
  })");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(collect_variable_values(vars), (Pairs{{"zeta", "z"},
                                                  {"Secret", ""},
                                                  {"open", "o"},
                                                  {"noValue", ""},
                                                  {"number", ""},
                                                  {"textSecretFlag", "t"},
                                                  {"notAnObject", ""}}));
  // Anything but an object holds no names and gives an empty list.
  EXPECT_EQ(collect_variable_values(Json::array()), Pairs{});
}

TEST(NormaliseKey, AsciiLettersLowerCasedAndDigitsOnly) {
  // Other characters are dropped, not replaced: "Größe_X" loses ö, ß and the underscore and
  // becomes "grex". Different names can therefore end up with the same key, and "___" ends up
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"Cosmos_Account-Name", "cosmosaccountname"},
      {"___", ""},
      {"Sql2Db.Conn 9", "sql2dbconn9"},
      {"Größe_X", "grex"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalise_key(in), want) << in;
}

}  // namespace
}  // namespace corvane
