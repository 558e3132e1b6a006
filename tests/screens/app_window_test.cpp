#include "screens/app_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/azure_cli/fake_az.h"
#include "components/global_style.h"
#include "services/app/app_config.h"
#include "screens/screens_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;

namespace {

// A private home, data and settings folder, and a desktop whose colour scheme the test
// names (the key file stands in for the desktop's settings database; none: unreadable).
struct Desk {
  TempDir t;
  ScopedEnv home{"HOME", (t / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (t / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (t / "config").string()};
  ScopedEnv no_update{"DISABLE_UPDATE_CHECK", "1"};
  // No tools at all: the tool probes of a checklist fail at once.
  ScopedEnv path{"PATH", (t / "no-tools").string()};
  std::optional<ScopedEnv> backend;
  explicit Desk(const std::optional<std::string>& color_scheme) {
    if (color_scheme) {
      write_file(t / "config/glib-2.0/settings/keyfile",
                 "[org/gnome/desktop/interface]\ncolor-scheme=" + *color_scheme + "\n");
      backend.emplace("GSETTINGS_BACKEND", "keyfile");
    } else {
      backend.emplace("GSETTINGS_BACKEND", "memory");
    }
  }
};

std::vector<std::string> evals(const Mounted& m) {
  std::vector<std::string> out;
  for (const auto& e : m.sent_of("eval")) out.push_back(e.at("js").get<std::string>());
  return out;
}

int count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

}  // namespace

// The desktop's settings are read once per process, so each scheme is a test of its own.
struct ThemeCase {
  std::optional<std::string> scheme;
  std::string script;
};
class AppWindowTheme : public ::testing::TestWithParam<ThemeCase> {};
// Named by the scheme: a name made of the case's bytes holds addresses.
std::string theme_case_name(const ::testing::TestParamInfo<ThemeCase>& info) {
  static const char* const names[] = {"NoScheme", "Default", "PreferLight", "PreferDark"};
  return names[info.index];
}

TEST_P(AppWindowTheme, FollowsTheDesktopAndComesBackAfterAReload) {
  const auto& [scheme, script] = GetParam();
  {
    Desk d(scheme);
    auto m = Mounted::mount(AppWindow, AppWindowProps{});
    EXPECT_EQ(read_light_theme(), script.find("light") != std::string::npos);
    // The desktop is asked on the blocking pool; its answer comes back to the UI thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count(evals(*m), script) < 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      m->settle();
    }
    EXPECT_GE(count(evals(*m), script), 1) << script;
    EXPECT_GE(count(evals(*m), kInputPatchScript), 1);
    m->clear_sent();
    m->page_message(Json{{"t", "hello"}});
    m->settle();
    EXPECT_EQ(count(evals(*m), script), 1) << "after reload: " << script;
    EXPECT_EQ(count(evals(*m), kInputPatchScript), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, AppWindowTheme,
                         ::testing::Values(ThemeCase{std::nullopt, "document.body.className = 'light';"},
                                           ThemeCase{"'default'", "document.body.className = 'light';"},
                                           ThemeCase{"'prefer-light'", "document.body.className = 'light';"},
                                           ThemeCase{"'prefer-dark'", "document.body.className = '';"}),
                         theme_case_name);

TEST(AppWindow, RendersTheStylesheetAndStartsAtWelcome) {
  Desk d(std::nullopt);
  auto m = Mounted::mount(AppWindow, AppWindowProps{});
  EXPECT_TRUE(m->find("#welcome"));
  EXPECT_NE(m->head_html().find("data-head=\"global-style\""), std::string::npos);
  EXPECT_NE(m->head_html().find("--bg0: #140a1a"), std::string::npos);
  EXPECT_FALSE(m->find(".update-banner"));
}

TEST(AppWindow, OpeningAFolderRecordsItAndOpensAProjectWindow) {
  Desk d(std::nullopt);
  AppConfig cfg;
  cfg.recent_dirs = {"/w/a", "/w/b"};
  save_app_config(cfg);
  auto m = Mounted::mount(AppWindow, AppWindowProps{});
  RecordingHost host;
  m->app().set_host(&host);

  // Another window links a folder after this one started: the open flow keeps it.
  AppConfig other = load_app_config();
  other.workspace_links["/w/a"].resource_group = "rg-a";
  save_app_config(other);

  for (int i = 0; i < 2; ++i) {
    m->find_all(".recent-item")[1].click();  // "/w/b", then "/w/a" (the list moved)
  }
  auto stored = load_app_config();
  EXPECT_EQ(stored.recent_dirs, (std::vector<std::string>{"/w/a", "/w/b"}));
  EXPECT_EQ(stored.workspace_links.at("/w/a").resource_group, "rg-a");
  EXPECT_EQ(m->find_all(".recent-path")[0].text(), "/w/a");
  EXPECT_EQ(m->find_all(".recent-rg")[0].text(), "rg-a");
  EXPECT_TRUE(m->find("#welcome"));  // the welcome window stays
  EXPECT_EQ(host.makers.size(), 2u);
}

TEST(AppWindow, BackFromTheChecklistMakesAWelcomeWindow) {
  Desk d(std::nullopt);
  TempDir ws;
  auto m = Mounted::mount(AppWindow, AppWindowProps{ws.path().string()});
  EXPECT_TRUE(m->find("#loading-screen"));
  // The real checklist on an empty folder: nothing blocks, the missing tools warn.
  ASSERT_TRUE(settle_until(
      *m, [&] { return m->find(".loading-footer").has_value(); }, std::chrono::seconds(120)));
  EXPECT_EQ(m->get(".loading-footer").class_attr(), "loading-footer loading-footer-warning");
  m->get(".loading-actions .btn-back").click();
  EXPECT_TRUE(m->find("#welcome"));
  EXPECT_EQ(m->title(), "Corvane 0.5.24");
}
