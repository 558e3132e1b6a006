/*
 * Covers the listing of Logic App sites in two halves: the parser on literal text, and the command
 * with its failures through a scripted `az`. The parser never reports an error, since bad input
 * just gives fewer or no sites; errors come from running the command.
 */
#include "services/azure_cli/logic_app_sites.h"

#include <gtest/gtest.h>

#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// The query renames resourceGroup to rg, hence the short keys in the sample answers.
const Args kList = {"resource",
                    "list",
                    "--resource-type",
                    "Microsoft.Web/sites",
                    "--query",
                    "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
                    "-o",
                    "json"};

}  // namespace

TEST(LogicAppSites, SortedByLowerCasedNameWithUnusableElementsSkipped) {
  const std::string out = R"([
    {"name": "zeta", "rg": "rg-z", "id": "/subscriptions/sub-1/resourceGroups/rg-z/providers/x/zeta", "kind": "workflowapp"},
    {"name": "Alpha", "rg": "rg-a", "id": "/subscriptions/sub-2/x", "kind": "functionapp,workflowapp"},
    {"name": "beta", "rg": "rg-b1", "id": "/subscriptions/sub-3"},
    {"name": "BETA", "rg": "rg-b2", "id": "/subscriptions/sub-4"},
    {"name": "", "rg": "rg", "id": "/subscriptions/s/x"},
    {"name": 7, "rg": "rg", "id": "/subscriptions/s/x"},
    {"name": "no-rg", "id": "/subscriptions/s/x"},
    {"name": "short-id", "rg": "rg", "id": "/subscriptions"},
    {"name": "no-id", "rg": "rg"},
    "not an object"
  ])";
  // Names compare in lower case, and equal ones keep their input order, so "beta" stays ahead of
  // "BETA". The subscription is the id's segment after "/subscriptions/"; the bare
  // "/subscriptions" has none, and its element is dropped.
  EXPECT_EQ(parse_logic_app_sites(out), (std::vector<LogicAppSite>{{"Alpha", "rg-a", "sub-2"},
                                                                   {"beta", "rg-b1", "sub-3"},
                                                                   {"BETA", "rg-b2", "sub-4"},
                                                                   {"zeta", "rg-z", "sub-1"}}));
  EXPECT_TRUE(parse_logic_app_sites("not json").empty());
  EXPECT_TRUE(parse_logic_app_sites(R"({"name": "x"})").empty());
}

TEST(LogicAppSites, ArgumentsAndFailures) {
  FakeAz az;
  Args with_sub = kList;
  with_sub.insert(with_sub.end(), {"--subscription", "sub-9"});
  // Four single-use answers for one argument list: the calls below consume them in this order.
  az.on(kList, R"([{"name": "la-one", "rg": "rg-1", "id": "/subscriptions/sub-1/x"}])", 0, "", 1)
      .on(kList, "", 1, "ERROR: AADSTS700082: The refresh token has expired", 1)
      .on(kList, "", 1, "  ERROR: (AuthorizationFailed) no access\n", 1)
      .on(kList, "garbage", 0, "", 1)
      .on(with_sub, "[]");
  auto ok = list_logic_app_sites(std::nullopt);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<LogicAppSite>{{"la-one", "rg-1", "sub-1"}}));
  auto expired = list_logic_app_sites(std::nullopt);
  ASSERT_FALSE(expired);
  EXPECT_EQ(debug_text(expired.error()), "NotLoggedIn");
  auto other = list_logic_app_sites(std::nullopt);
  ASSERT_FALSE(other);
  // The error text arrives trimmed here, unlike in the Event Grid listings.
  EXPECT_EQ(debug_text(other.error()), R"(Other("ERROR: (AuthorizationFailed) no access"))");
  // Unreadable output with exit code 0 is a success without sites.
  auto garbage = list_logic_app_sites(std::nullopt);
  ASSERT_TRUE(garbage);
  EXPECT_TRUE(garbage->empty());
  EXPECT_TRUE(list_logic_app_sites("sub-9").has_value());
  EXPECT_EQ(az.calls(), (Calls{kList, kList, kList, kList, with_sub}));

  // Hides the fake as well, so it has to follow the check of calls().
  ScopedEnv no_az("PATH", (az.t / "empty").string());
  auto missing = list_logic_app_sites(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AzCliError::Other);
  EXPECT_TRUE(missing.error().message.starts_with("az not found: ")) << missing.error().message;
}
