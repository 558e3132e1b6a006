// The setup actions against project folders in temporary folders and the fake `az` of
// tests/peers/fake-az.
#include "handlers/project/setup_actions.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "services/azure_cli/fake_az.h"
#include "core/json.h"
#include "services/project/setup_manager.h"
#include "services/project/setup_state.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::FakeAz;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

struct Line {
  std::string text;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << static_cast<int>(l.level) << " " << l.text; }

// Runs the task on a private io_context of this thread until it has finished.
void run_task(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  done.get();
}

WorkspaceLink linked(std::string subscription, std::string group, std::string site) {
  WorkspaceLink l;
  l.subscription_id = std::move(subscription);
  l.resource_group = std::move(group);
  l.logic_app_name = std::move(site);
  return l;
}

const std::string kSetupComplete =
    "✅ Setup complete — connections.json patched (AzureBlob MSI → connectionString), local.settings.json ready.";

class SetupActions : public ::testing::Test {
 protected:
  FakeAz az;
  TempDir t;
  ConsoleLog logs;
  SetupStateSignal state{std::optional<SetupState>(setup_state::RemoteStorage{})};
  WorkspaceLink link = linked("sub-1", "rg-one", "site-1");

  void SetUp() override { answer_namespaces("[]"); }
  // The one answer of the fake `az` to the namespace listing.
  void answer_namespaces(const std::string& out, int exit = 0, const std::string& err = "") {
    az.rules = Json::array();
    az.on_prefix({"servicebus", "namespace", "list"}, out, exit, err);
  }

  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& e : logs.peek()) out.push_back({e.text, e.level});
    return out;
  }
  Json values() const { return Json::parse(read_file(t / "local.settings.json"))["Values"]; }
};

}  // namespace

TEST_F(SetupActions, TemplateMissingLeavesTheState) {
  run_task(run_setup_from_template(t.path(), link, logs, state));
  EXPECT_EQ(lines(), (std::vector<Line>{{"Failed to initialize: Template not found", LogLevel::Error}}));
  EXPECT_EQ(state.peek(), std::optional<SetupState>(setup_state::RemoteStorage{}));
  EXPECT_TRUE(az.calls().empty());
}

TEST_F(SetupActions, TemplateCopiedThenLinkedCoordinatesFilled) {
  const std::string tpl = R"({"IsEncrypted":false,"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"","Keep":"x"}})";
  write_file(t / "local.settings.json.template", tpl);
  run_task(run_setup_from_template(t.path(), link, logs, state));
  EXPECT_EQ(lines(), (std::vector<Line>{{"Settings initialized from template.", LogLevel::Success},
                                        {"Auto-detecting resources in rg-one...", LogLevel::Info},
                                        {"✅ Set subscription: sub-1\n"
                                         "✅ Set resource group: rg-one\n"
                                         "✅ Set site name (WEBSITE_SITE_NAME): site-1",
                                         LogLevel::Success}}));
  EXPECT_EQ(read_file(t / "local.settings.json.template"), tpl);
  EXPECT_EQ(values()["Keep"], "x");
  EXPECT_EQ(state.peek(), std::optional<SetupState>(setup_state::Ready{}));
}

TEST_F(SetupActions, DefaultsWithoutLinkSkipAzure) {
  run_task(run_setup_defaults(t.path(), std::nullopt, logs, state));
  EXPECT_EQ(lines(), (std::vector<Line>{{kSetupComplete, LogLevel::Success}}));
  EXPECT_EQ(read_file(t / "local.settings.json"), kDefaultLocalSettings);
  EXPECT_TRUE(az.calls().empty());
  // The default document leaves the three coordinates empty.
  EXPECT_EQ(state.peek(),
            std::optional<SetupState>(setup_state::NeedsValues{
                {"WEBSITE_SITE_NAME", "WORKFLOWS_RESOURCE_GROUP_NAME", "WORKFLOWS_SUBSCRIPTION_ID"}, {}}));
}

TEST_F(SetupActions, DefaultsThatCannotBeWrittenEndTheTask) {
  write_file(t / "blocker", "a file where the project folder would go");
  run_task(run_setup_defaults(t / "blocker/deeper", link, logs, state));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].text.starts_with("Failed to create default settings: Cannot create ")) << lines()[0];
  EXPECT_EQ(lines()[0].level, LogLevel::Error);
  EXPECT_EQ(state.peek(), std::optional<SetupState>(setup_state::RemoteStorage{}));
}

TEST_F(SetupActions, AutoDetectSetsTheOneNamespaceKeepingTheRest) {
  const std::string before = R"({
  "IsEncrypted": false,
  "Values": {
    "AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "WORKFLOWS_SUBSCRIPTION_ID": "sub-1",
    "WORKFLOWS_RESOURCE_GROUP_NAME": "rg-one",
    "WEBSITE_SITE_NAME": "site-1",
    "Extra": {"nested": [1, 2.5, null]}
  },
  "Host": {"LocalHttpPort": 7071}
})";
  write_file(t / "local.settings.json", before);
  answer_namespaces(R"([{"name":"bus1","fqdn":"https://bus1.servicebus.windows.net:443/","rg":"RG-ONE"}])");
  run_task(run_setup_auto_detect(t.path(), "sub-1", "rg-one", "site-1", logs, state));
  EXPECT_EQ(lines(),
            (std::vector<Line>{{"Auto-detecting resources in rg-one...", LogLevel::Info},
                               {"✅ Auto-detected SB namespace: bus1.servicebus.windows.net", LogLevel::Success}}));
  Json expected = Json::parse(before);
  expected["Values"]["serviceBus_fullyQualifiedNamespace"] = "bus1.servicebus.windows.net";
  EXPECT_EQ(Json::parse(read_file(t / "local.settings.json")), expected);
  EXPECT_EQ(state.peek(), std::optional<SetupState>(setup_state::Ready{}));
  // Written whole through a temporary file and a rename: nothing else is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"local.settings.json"});
}

TEST_F(SetupActions, AutoDetectFailureIsAnErrorLine) {
  write_file(t / "local.settings.json", R"({"Values":{"WORKFLOWS_RESOURCE_GROUP_NAME":""}})");
  write_file(t / "connections.json", "{\n  \"x\": \"@{appsetting('A')}\"\n}");
  answer_namespaces("", 1, "ERROR: Please run 'az login' to setup account.");
  run_task(run_setup_auto_detect(t.path(), "sub-1", "rg-one", std::nullopt, logs, state));
  EXPECT_EQ(lines(),
            (std::vector<Line>{{"Auto-detecting resources in rg-one...", LogLevel::Info},
                               {"✅ Set subscription: sub-1\n✅ Set resource group: rg-one", LogLevel::Success},
                               {"❌ Failed to list SB namespaces: NotLoggedIn", LogLevel::Error},
                               {"✅ Fixed connections.json: @{appsetting(...)} → @appsetting(...) (ARM-template syntax "
                                "not supported locally)",
                                LogLevel::Success}}));
  EXPECT_TRUE(state.peek().has_value());
}

TEST(AutoDetectReport, LinesByLevel) {
  ConsoleLog logs;
  log_auto_detect_report(logs, "No resources found to auto-detect.");
  log_auto_detect_report(logs, "❌ a\n❌ b");
  std::vector<Line> got;
  for (const auto& e : logs.peek()) got.push_back({e.text, e.level});
  EXPECT_EQ(got, (std::vector<Line>{{"No resources found to auto-detect.", LogLevel::Success},
                                    {"❌ a", LogLevel::Error},
                                    {"❌ b", LogLevel::Error}}));
}

// The sample project, copied: linking fills its namespace and keeps every other value.
TEST_F(SetupActions, SampleProjectAutoDetect) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  fs::copy(corvane::testing::corpus("logicappunit-samples"), t.path(), fs::copy_options::recursive);
  const Json before = Json::parse(read_file(t / "local.settings.json"));
  answer_namespaces(R"([{"name":"b","fqdn":"https://b.servicebus.windows.net:443/","rg":"rg-uks-01"}])");
  run_task(
      run_setup_auto_detect(t.path(), "c1661296-a732-44b9-8458-d1a0dd19815e", "rg-uks-01", std::nullopt, logs, state));
  const auto got = lines();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1].text.substr(0, got[1].text.find('\n')), "✅ Auto-detected SB namespace: b.servicebus.windows.net");
  Json expected = before;
  expected["Values"]["serviceBus_fullyQualifiedNamespace"] = "b.servicebus.windows.net";
  EXPECT_EQ(Json::parse(read_file(t / "local.settings.json")), expected);
}
