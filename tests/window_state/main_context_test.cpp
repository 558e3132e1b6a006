#include "handlers/local_services.h"
#include "window_state/main_context.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <set>

#include <cstdlib>

#include "support/test_support.h"

namespace corvane {
namespace {

// config.json in a folder of the test's own.
class WithSettings : public ::testing::Test {
 protected:
  void save_recent(std::vector<std::string> dirs) {
    AppConfig cfg;
    cfg.recent_dirs = std::move(dirs);
    save_app_config(cfg);
  }
  testing::OwnConfigHome home;
};

TEST_F(WithSettings, FreshContextStartsStoppedEmptyOnWorkflowsAndSource) {
  save_recent({"/ws/one"});
  ui::Signal<bool> light(true), flag(false);
  auto ctx = new_main_context(light, flag, local_service_kinds());
  EXPECT_EQ(ctx.config.peek().recent_dirs, std::vector<std::string>{"/ws/one"});
  // One record per service, in key order, each Stopped; a slot of its own for every service
  // that runs a child of ours, none for the containers and the mock server.
  ASSERT_EQ(ctx.services->size(), kServiceCount);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Azurite", true},    {"SB Emulator", true}, {"SQL Dev", false}, {"Cosmos", false},
      {"Mock APIs", false}, {"func start", true},  {"Java", true}};
  std::vector<ManagedProcess*> slots;
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    const LocalService& s = (*ctx.services)[i];
    EXPECT_EQ(static_cast<std::size_t>(s.key), i);
    EXPECT_EQ(s.label, expected[i].first);
    EXPECT_EQ(s.status.peek(), ServiceStatus::Stopped) << s.label;
    EXPECT_EQ(bool(s.slot), expected[i].second) << s.label;
    if (s.slot) {
      EXPECT_FALSE(s.slot->child);
      slots.push_back(s.slot.get());
    }
  }
  EXPECT_EQ(std::set<ManagedProcess*>(slots.begin(), slots.end()).size(), 4u);  // four separate slots
  EXPECT_TRUE(ctx.service(ServiceKey::Mock).server);
  for (ServiceKey k : {ServiceKey::Azurite, ServiceKey::ServiceBus, ServiceKey::Sql, ServiceKey::JavaHost})
    EXPECT_TRUE(ctx.service(k).log_tab);
  EXPECT_TRUE(ctx.logs.peek().empty());
  EXPECT_EQ(ctx.view.peek(), MainView::Workflows);
  EXPECT_EQ(ctx.detail_tab.peek(), "Source");
  EXPECT_EQ(ctx.opened_views.peek(), MainViewSet{MainView::Workflows});
  EXPECT_FALSE(ctx.run_dialog.peek());
  EXPECT_FALSE(ctx.run_gate.peek());
  EXPECT_FALSE(ctx.selected_workflow.peek());
  EXPECT_FALSE(ctx.setup_state.peek());
  EXPECT_TRUE(ctx.auto_trigger.peek());
  EXPECT_FALSE(ctx.data_panel_open.peek());
  EXPECT_EQ(ctx.storage_env.peek(), StorageEnvironment::Unknown);  // until the first scan says
  EXPECT_TRUE(std::holds_alternative<AzChecking>(ctx.az_status.peek()));
  EXPECT_FALSE(ctx.recorder.peek().recording);
  EXPECT_TRUE(ctx.recorder.peek().steps.empty());
  // The root window's handles are shared, not copied.
  EXPECT_TRUE(ctx.light_theme == light);
  EXPECT_TRUE(ctx.app_flag == flag);
  auto slot = ctx.service(ServiceKey::Mock).server;
  auto guard = [&]() -> rt::awaitable<bool> {
    auto g = co_await slot->lock();
    co_return !g->has_value();
  };
  boost::asio::io_context io;
  bool empty = false;
  boost::asio::co_spawn(io, guard(), [&](std::exception_ptr, bool v) { empty = v; });
  io.run();
  EXPECT_TRUE(empty);
}

TEST_F(WithSettings, TwoContextsAreIndependentAndCopiesShareHandles) {
  ui::Signal<bool> light, flag;
  auto a = new_main_context(light, flag, local_service_kinds());
  auto b = new_main_context(light, flag, local_service_kinds());
  auto a_copy = a;
  push_log(a_copy.logs, "only in a", LogLevel::Info);
  a_copy.selected_workflow.set("wf");
  a.service(ServiceKey::FuncHost).status.set(ServiceStatus::Running);
  EXPECT_EQ(a.logs.peek().size(), 1u);
  EXPECT_EQ(a.selected_workflow.peek(), "wf");
  EXPECT_TRUE(b.logs.peek().empty());
  EXPECT_FALSE(b.selected_workflow.peek());
  EXPECT_EQ(b.service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Stopped);
  EXPECT_NE(a.service(ServiceKey::FuncHost).slot, b.service(ServiceKey::FuncHost).slot);
}

TEST_F(WithSettings, ReopeningStartsAfreshWithSettingsReloaded) {
  save_recent({"/ws/one"});
  ui::Signal<bool> light, flag;
  auto first = new_main_context(light, flag, local_service_kinds());
  push_log(first.logs, "x", LogLevel::Info);
  save_recent({"/ws/two", "/ws/one"});
  auto second = new_main_context(light, flag, local_service_kinds());
  EXPECT_TRUE(second.logs.peek().empty());
  EXPECT_EQ(second.config.peek().recent_dirs, (std::vector<std::string>{"/ws/two", "/ws/one"}));
}

}  // namespace
}  // namespace corvane
