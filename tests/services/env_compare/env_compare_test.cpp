#include "services/env_compare/env_compare.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/azure_cli/devops_link.h"
#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

const std::string kHost(DEVOPS_HOST);

// A fresh repository in `dir`, with `origin` at `url` when one is given.
void git_repo(const std::filesystem::path& dir, const std::optional<std::string>& url) {
  std::filesystem::create_directories(dir);
  ASSERT_EQ(std::system(("git init -q '" + dir.string() + "'").c_str()), 0);
  if (url) {
    ASSERT_EQ(std::system(("git -C '" + dir.string() + "' remote add origin '" + *url + "'").c_str()), 0);
  }
}

std::vector<std::string> rest_args(const std::string& url) {
  return {"rest", "--method", "GET", "--url", url, "--resource", "499b84ac-1321-427f-aa17-267ca6975798"};
}

std::string groups_url(const std::string& org_project) {
  return "https://" + kHost + "/" + org_project + "/_apis/distributedtask/variablegroups?api-version=7.1-preview.2";
}

std::vector<std::string> settings_args() {
  return {"webapp", "config", "appsettings",      "list", "--subscription", "sub",
          "--name", "site",   "--resource-group", "rg",   "--query",        "[].{name:name,value:value}",
          "-o",     "json"};
}

}  // namespace

TEST(EnvCompareSources, PercentDecodingTouchesOnlyFourEscapes) {
  EXPECT_EQ(percent_decode_url_part("My%20App%26Co"), "My App&Co");
  EXPECT_EQ(percent_decode_url_part("A%2BB%41%21%40"), "A%2BB%41!@");
}

TEST(EnvCompareSources, ProjectIsDetectedFromHttpsAndSshRemotes) {
  TempDir t;
  const std::string want = "https://" + kHost + "/org/My Project";
  struct Case {
    std::string remote;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://user@" + kHost + "/org/My%20Project/_git/repo", want},
      {"https://" + kHost + "/org/My%20Project/_git/repo", want},
      {"git@" + std::string(DEVOPS_SSH_HOST) + ":v3/org/My%20Project/repo", want},
      {"https://github.com/org/repo.git", std::nullopt},
      {"git@github.com:org/repo.git", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto dir = t / ("r" + std::to_string(i++));
    git_repo(dir, c.remote);
    EXPECT_EQ(detect_devops_project_url(dir), c.url) << c.remote;
  }
  // A repository without origin, and a folder that is no repository.
  git_repo(t / "bare", std::nullopt);
  EXPECT_EQ(detect_devops_project_url(t / "bare"), std::nullopt);
  std::filesystem::create_directories(t / "plain");
  EXPECT_EQ(detect_devops_project_url(t / "plain"), std::nullopt);
  EXPECT_EQ(detect_devops_project_url(t / "missing"), std::nullopt);
}

TEST(EnvCompareSources, RequestUrlsOfAcceptedAndRejectedProjectUrls) {
  const std::string invalid = "Invalid URL — expected https://" + kHost + "/org/project";
  struct Case {
    std::string in;
    std::string out;  // the request URL, or the message
  };
  const Case cases[] = {
      {"  https://" + kHost + "/org/proj/  ", groups_url("org/proj")},
      {"https://" + kHost + "/org/proj/_git/repo", groups_url("org/proj")},
      {"https://" + kHost + "/org/My Project+Tools & Co", groups_url("org/My%20Project%2BTools%20%26%20Co")},
      {"https://" + kHost + "/org/My%20Project", groups_url("org/My%20Project")},
      {"https://" + kHost + "/org", invalid},
      {"https://" + kHost + "/org/", invalid},
      {"https://" + kHost + "//proj", invalid},
      {"http://" + kHost + "/org/proj", invalid},
      {"https://DEV.AZURE.COM/org/proj", invalid},
      {" ", invalid},
  };
  for (const auto& c : cases) {
    auto r = variable_groups_request_url(c.in);
    EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
  }
}

TEST(EnvCompareSources, RejectedProjectUrlStartsNoProcess) {
  FakeAz az;
  auto r = list_variable_groups("https://" + kHost + "/org");
  ASSERT_FALSE(r);
  EXPECT_TRUE(az.calls().empty());
}

TEST(EnvCompareSources, VariableGroupsAreReadSortedAndSecretsEmpty) {
  FakeAz az;
  az.on(rest_args(groups_url("org/proj")), R"({"count": 4, "value": [
    {"name": "prod", "variables": {"b": {"value": "2"}, "A": {"value": "1"}, "a": {"value": "x"},
                                   "Pwd": {"value": "leaked", "isSecret": true}, "Num": {"value": 5},
                                   "Hidden": {"isSecret": false}}},
    {"name": "", "variables": {"x": {"value": "1"}}},
    {"variables": {"x": {"value": "1"}}},
    {"name": "dev", "id": 1},
    {"name": "dev", "id": 2, "variables": {"k": {"value": "second"}}}
  ]})");
  auto r = list_variable_groups("https://" + kHost + "/org/proj");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (VariableGroup{"dev", {}}));
  EXPECT_EQ((*r)[1], (VariableGroup{"dev", {{"k", "second"}}}));
  EXPECT_EQ((*r)[2],
            (VariableGroup{"prod", {{"A", "1"}, {"Hidden", ""}, {"Num", ""}, {"Pwd", ""}, {"a", "x"}, {"b", "2"}}}));
  EXPECT_EQ(az.calls(), (Calls{rest_args(groups_url("org/proj"))}));
}

TEST(EnvCompareSources, VariableGroupFailuresAreToldInWords) {
  FakeAz az;
  const std::string url = "https://" + kHost + "/org/proj";
  az.on(rest_args(groups_url("org/proj")), "{}", 0, "", 1);
  az.on(rest_args(groups_url("org/proj")), "not json", 0, "", 1);
  az.on(rest_args(groups_url("org/proj")), "", 1, "AADSTS70043: expired", 1);
  az.on(rest_args(groups_url("org/proj")), "please run az login", 1, "  boom \n", 1);
  az.on(rest_args(groups_url("org/proj")), "", 1, "ERROR: Please run 'az login' to setup account.", 1);
  auto empty = list_variable_groups(url);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto parse = list_variable_groups(url);
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().starts_with("parse error: line 1, column ")) << "said once, then where: " << parse.error();
  EXPECT_EQ(list_variable_groups(url).error(),
            "Azure session expired — click ⟳ in the header to re-authenticate, then ⊕ Browse Groups again.");
  // Only the error output tells an expired sign-in.
  EXPECT_EQ(list_variable_groups(url).error(), "boom");
  EXPECT_EQ(list_variable_groups(url).error(),
            "Not signed in to Azure — click Sign in in the header, then ⊕ Browse Groups again.");
}

TEST(EnvCompareSources, AppSettingsKeepFirstPlaceAndLastValue) {
  FakeAz az;
  az.on(settings_args(), R"([{"name": "A", "value": "1"}, {"name": "N", "value": null}, {"name": "B", "value": "2"},
                             {"name": "A", "value": "3"}, {"value": "x"}, {"name": "C", "value": 4}])",
        0, "", 1);
  az.on(settings_args(), "[]", 0, "", 1);
  az.on(settings_args(), "garbage", 0, "", 1);
  auto r = fetch_app_settings("sub", "rg", "site");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (SettingValues{{"A", "3"}, {"B", "2"}}));
  EXPECT_EQ(fetch_app_settings("sub", "rg", "site"), SettingValues{});
  EXPECT_EQ(fetch_app_settings("sub", "rg", "site"), SettingValues{});
}

TEST(EnvCompareSources, AppSettingsFailures) {
  FakeAz az;
  az.on(settings_args(), "", 1, "ERROR: AADSTS700082 refresh token expired", 1);
  az.on(settings_args(), "run az login", 1, " boom\n", 1);
  az.on(settings_args(), "", 1, "line one\nline two", 1);
  EXPECT_EQ(debug_text(fetch_app_settings("sub", "rg", "site").error()), "NotLoggedIn");
  EXPECT_EQ(debug_text(fetch_app_settings("sub", "rg", "site").error()), "Other(\"boom\")");
  EXPECT_EQ(debug_text(fetch_app_settings("sub", "rg", "site").error()), "Other(\"line one\\nline two\")");
}
