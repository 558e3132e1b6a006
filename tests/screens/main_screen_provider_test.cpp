// The screen's provider of the window's shared state, and the window's title.
#include "screens/main_screen_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/startup_notices.h"
#include "screens/main_screen.h"
#include "support/test_support.h"
#include "ui/testing.h"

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
  // A member rather than a local, so the folder is there before the test body runs and until the
  // fixture is destroyed.
  testing::OwnConfigHome home;
};

// The provider under a root that gives the screen's background loads quick answers.
struct QuietRootProps {
  screens::MainScreenWithContextProps inner;
  ui::Signal<bool> shown;
  bool operator==(const QuietRootProps&) const = default;
};
// Reading `shown` while rendering makes a later set() draw the root again, so a test can take the
// screen away while the root stays mounted.
ui::Element QuietRoot(ui::Scope& cx, const QuietRootProps& p) {
  auto s = std::make_shared<screens::MainScreenServices>();
  s->setup_state = [](const std::filesystem::path&) -> SetupState { return setup_state::Ready{}; };
  s->storage_environment = [](const std::filesystem::path&) { return StorageEnvironment::Local; };
  s->tool_check = [] { return std::vector<ToolCheck>{}; };
  s->data_panel_connections = [](const std::filesystem::path&) { return DataPanelConnections{}; };
  s->connector_chips = [](const std::filesystem::path&) {
    return std::unordered_map<std::string, std::vector<ConnectorKind>>{};
  };
  s->azure_context = [](const std::filesystem::path&) { return std::optional<WorkspaceLink>(); };
  s->blob_containers = [](const std::filesystem::path&) { return std::vector<std::pair<std::string, std::string>>{}; };
  s->list_blob_names = [](const std::string&) { return std::expected<std::vector<std::string>, std::string>(); };
  // The services have to be in the context before the screen is made below, because its props
  // carry none.
  cx.provide_context(std::shared_ptr<const screens::MainScreenServices>(std::move(s)));
  if (!p.shown.get()) return ui::div();
  return screens::main_screen_with_context(p.inner);
}

TEST_F(WithSettings, ProviderMakesTheRecordOnceAndTheScreenDrainsNotices) {
  (void)take_startup_notices();
  // Notices queue up for the whole process, so the line above first drops what earlier code left;
  // this one is then the only one to drain.
  queue_startup_notice("⚠ Azurite state note");
  ui::Signal<bool> light, flag, shown(true);
  auto m = ui::testing::Mounted::mount(QuietRoot, QuietRootProps{{"/home/me/shop-ws", {}, light, flag}, shown});
  m->settle();
  EXPECT_TRUE(m->find("#main-screen"));
  EXPECT_EQ(m->title(), "Corvane 0.5.24 — shop-ws");
  // The notice went into a console log, so the queue is empty now.
  EXPECT_TRUE(take_startup_notices().empty());
  // Takes the screen down while the root can still settle, before `m` goes.
  shown.set(false);
  m->settle();
}

TEST(MainWindowTitle, LastPathComponent) {
  EXPECT_EQ(screens::main_window_title("/a/b/ws"), "Corvane 0.5.24 — ws");
  // A closing slash leaves an empty last component, so the name comes from the one before it.
  EXPECT_EQ(screens::main_window_title("/a/b/ws/"), "Corvane 0.5.24 — ws");
  // The root folder has no name to show, so the path itself stands after the dash.
  EXPECT_EQ(screens::main_window_title("/"), "Corvane 0.5.24 — /");
}

}  // namespace
}  // namespace corvane
