// The Functions host's start checks, its project folder and the stop, without the fixed
// ports (those tests are in func_start_ports_test.cpp).
#include "handlers/funchost/func_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "funchost_support.h"
#include "services/project/connections_patch.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::TempDir;
using testing::write_file;

class FuncStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "npm" / "bin");
    fs::create_directories(tmp / "home");
    with_func(true);
    h.slot = std::make_shared<ManagedProcess>();
    h.storage_status.set(ServiceStatus::Running);
    h.spawn = testing::spawner_on(ctx, active);
    write_file(ws / "host.json", "{}");
    write_file(ws / "local.settings.json", R"({"IsEncrypted":false,"Values":{}})");
  }
  void TearDown() override { (void)stop_managed_process(*h.slot); }
  void with_func(bool present) {
    const std::string base = "/usr/bin:/bin";
    ::setenv("PATH", present ? (fs::absolute(testing::peer("fake-func")).string() + ":" + base).c_str() : base.c_str(),
             1);
  }
  Lines lines() { return testing::lines_of(h.logs); }

  TempDir tmp;
  testing::ScopedEnv path{"PATH", testing::inherited_path()};
  testing::ScopedEnv home{"HOME", (tmp / "home").string()};
  testing::ScopedEnv npm{"NPM_CONFIG_PREFIX", (tmp / "npm").string()};
  TempDir ws;
  boost::asio::io_context ctx;
  std::shared_ptr<int> active = std::make_shared<int>(0);
  FuncHostHandles h;
};

TEST_F(FuncStart, StorageMustBeRunning) {
  for (auto status : {ServiceStatus::Stopped, ServiceStatus::Starting}) {
    h.logs.set({});
    h.storage_status.set(status);
    start_func(h, ws.path());
    EXPECT_EQ(lines(), (Lines{{std::string(kFuncStartAzuriteFirst), LogLevel::Warning}}));
    EXPECT_EQ(*active, 0);
    EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  }
}

TEST_F(FuncStart, SettingsFileMustExist) {
  fs::remove(ws / "local.settings.json");
  start_func(h, ws.path());
  EXPECT_EQ(lines(), (Lines{{"⚠ local.settings.json not found in " + ws.path().string() + " — func start requires it.",
                             LogLevel::Warning}}));
  EXPECT_EQ(*active, 0);
  // A folder of that name counts as present: the next check is reached.
  fs::create_directories(ws / "local.settings.json");
  with_func(false);
  h.logs.set({});
  start_func(h, ws.path());
  EXPECT_EQ(lines(), (Lines{{"❌ Azure Functions Core Tools (`func`) not found. Install it with: npm install -g "
                             "azure-functions-core-tools@4",
                             LogLevel::Error}}));
  EXPECT_EQ(*active, 0);
}

TEST_F(FuncStart, ProjectFolderIsWhereHostJsonIs) {
  TempDir w;
  EXPECT_EQ(func_project_dir(w.path()), w.path());  // nothing anywhere: the root
  fs::create_directories(w / "logic_apps");
  write_file(w / "logic-apps" / "host.json", "{}");
  EXPECT_EQ(func_project_dir(w.path()), w / "logic-apps");  // logic_apps lacks host.json
  write_file(w / "logic_apps" / "host.json", "{}");
  EXPECT_EQ(func_project_dir(w.path()), w / "logic_apps");
  fs::create_directories(w / "host.json");  // any entry counts
  EXPECT_EQ(func_project_dir(w.path()), w.path());

  // The settings file is looked for where host.json is.
  TempDir w2;
  write_file(w2 / "logic-apps" / "host.json", "{}");
  write_file(w2 / "local.settings.json", "{}");
  start_func(h, w2.path());
  EXPECT_EQ(lines(),
            (Lines{{"⚠ local.settings.json not found in " + (w2 / "logic-apps").string() + " — func start requires it.",
                    LogLevel::Warning}}));
}

TEST_F(FuncStart, RefusedWhileAHostRunsInTheSlot) {
  auto started = start_managed_process(*h.slot, "sleep", {"60"}, std::nullopt, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto pid = h.slot->child->pid();
  h.host_status.set(ServiceStatus::Running);
  start_func(h, ws.path());
  EXPECT_EQ(lines(), (Lines{{std::string(kFuncAlreadyRunning), LogLevel::Warning}}));
  EXPECT_EQ(*active, 0);
  EXPECT_TRUE(platform::process_alive(pid));
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Running);
}

TEST_F(FuncStart, StopWithNothingRunningStillRestores) {
  const std::string committed = "{\n  \"managedApiConnections\": {}\n}";
  const std::string patched = "{\n  \"patched\": true\n}";
  write_file(ws / "connections.json", committed);
  ASSERT_TRUE(snapshot_connections_before_write(ws.path(), committed, patched).has_value());
  write_file(ws / "connections.json", patched);
  h.host_status.set(ServiceStatus::Running);
  stop_func(h, ws.path());
  EXPECT_EQ(lines(),
            (Lines{{"func start stopped.", LogLevel::Warning}, {std::string(kConnectionsRestored), LogLevel::Info}}));
  EXPECT_EQ(testing::read_file(ws / "connections.json"), committed);
  EXPECT_EQ(h.host_status.peek(), ServiceStatus::Stopped);
  // Nothing left to restore: only the stop line.
  h.logs.set({});
  stop_func(h, ws.path());
  EXPECT_EQ(lines(), (Lines{{"func start stopped.", LogLevel::Warning}}));
}

TEST_F(FuncStart, StopRestoresWhereTheHostRan) {
  // host.json in the root and a logic_apps folder beside it: the host ran in the root,
  // so that is where connections.json was patched.
  fs::create_directories(ws / "logic_apps");
  const std::string committed = "{}";
  write_file(ws / "connections.json", committed);
  ASSERT_TRUE(snapshot_connections_before_write(ws.path(), committed, "{\"x\":1}").has_value());
  write_file(ws / "connections.json", "{\"x\":1}");
  stop_func(h, ws.path());
  EXPECT_EQ(testing::read_file(ws / "connections.json"), committed);
  EXPECT_EQ(lines(),
            (Lines{{"func start stopped.", LogLevel::Warning}, {std::string(kConnectionsRestored), LogLevel::Info}}));
}

TEST_F(FuncStart, RestoreThatFailsIsReported) {
  const std::string committed = "{}";
  write_file(ws / "connections.json", committed);
  ASSERT_TRUE(snapshot_connections_before_write(ws.path(), committed, "{\"x\":1}").has_value());
  // Edited after the start: the restore leaves the file alone and says so.
  write_file(ws / "connections.json", "{\"edited\":1}");
  stop_func(h, ws.path());
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_THAT(got[1].first, ::testing::StartsWith("  ⚠ Could not restore connections.json ("));
  EXPECT_THAT(got[1].first, ::testing::EndsWith(") — it is still patched for local use"));
  EXPECT_EQ(got[1].second, LogLevel::Warning);
  EXPECT_EQ(testing::read_file(ws / "connections.json"), "{\"edited\":1}");
}

}  // namespace
}  // namespace corvane
