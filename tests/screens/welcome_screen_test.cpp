#include "screens/welcome_screen.h"

#include <gtest/gtest.h>

#include "services/azure_cli/fake_az.h"
#include "platform/dialogs.h"
#include "screens/screens_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using namespace std::chrono_literals;
using corvane::ui::testing::Mounted;

namespace {

const Args kUserQuery = {"account", "show", "--query", "user.name", "-o", "tsv"};
const Args kSitesQuery = {"resource",
                          "list",
                          "--resource-type",
                          "Microsoft.Web/sites",
                          "--query",
                          "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
                          "-o",
                          "json"};

// A welcome screen on a private config.json, the fake az and scripted dialogs.
struct Welcome {
  FakeAz az;
  TempDir terminal_dir;
  ScopedEnv terminal_path{"PATH", peer("fake-terminal").string() + ":" + inherited_path()};
  ScopedEnv terminal_record{"FAKE_TERMINAL_RECORD", (terminal_dir / "terminal.jsonl").string()};
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  ui::Signal<AppConfig> config;
  std::vector<std::string> opened;
  std::unique_ptr<Mounted> m;

  explicit Welcome(const AppConfig& cfg = {}) {
    platform::set_file_dialogs(dialogs);
    if (cfg != AppConfig{}) save_app_config(cfg);
    config.set(load_app_config());
    m = Mounted::mount(WelcomeScreen, WelcomeScreenProps{config, [this](std::string f) { opened.push_back(f); }});
  }
  ~Welcome() {
    drain_child_processes(*m);
    m.reset();
    platform::set_file_dialogs(nullptr);
  }
  int user_checks() const {
    int n = 0;
    for (const auto& c : az.calls()) n += c == kUserQuery;
    return n;
  }
  int terminals() const {
    auto path = terminal_dir / "terminal.jsonl";
    if (!std::filesystem::exists(path)) return 0;
    int n = 0;
    for (char ch : read_file(path)) n += ch == '\n';
    return n / 2;  // a start line and a done line each
  }
  std::string state_text() { return m->get("#onboarding").text(); }
  void choose_folder(const std::string& folder) {
    dialogs->push_answer(std::filesystem::path(folder));
    m->get(".btn-pick-folder").click();
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done); }
  bool wait_for(std::string_view selector) {
    return wait([&] { return m->find(selector).has_value(); });
  }
};

WorkspaceLink make_link(std::string rg, std::optional<std::string> name, std::optional<std::string> ns = std::nullopt) {
  WorkspaceLink l;
  l.subscription_id = "sub-1";
  l.resource_group = std::move(rg);
  l.logic_app_name = std::move(name);
  l.sb_namespace = std::move(ns);
  return l;
}

}  // namespace

TEST(WelcomeScreen, WithoutSettingsOnlyTheFolderPick) {
  Welcome w;
  EXPECT_EQ(w.m->get("#welcome #welcome-header h1").text(), "Corvane");
  EXPECT_EQ(w.m->get("#welcome-header p").text(), "Select your VESK platform folder to get started.");
  EXPECT_EQ(w.m->get("#welcome-box #welcome-pick p").text(), "Choose the root folder of your vesk_platform repo");
  EXPECT_EQ(w.m->get("#welcome-pick button.btn-pick-folder").text(), "📁  Browse…");
  EXPECT_FALSE(w.m->find("#recent-list"));
  EXPECT_FALSE(w.m->find("h3"));
}

TEST(WelcomeScreen, RecentFoldersInStoredOrderWithTheirLinkLines) {
  AppConfig cfg;
  cfg.recent_dirs = {"/w/named", "/w/group-only", "/w/plain", "/w/Named", "/w/plain"};
  cfg.workspace_links["/w/named"] = make_link("rg-named", "la-named");
  cfg.workspace_links["/w/group-only"] = make_link("rg-only", std::nullopt);
  cfg.workspace_links["/w/named/"] = make_link("rg-slash", "la-slash");
  Welcome w(cfg);
  EXPECT_EQ(w.m->get("#recent-list h3").text(), "Recent Projects");
  auto items = w.m->find_all("#recent-list .recent-item");
  ASSERT_EQ(items.size(), 5u);
  auto paths = w.m->find_all(".recent-item span.recent-path");
  auto lines = w.m->find_all(".recent-item span.recent-rg");
  const std::vector<std::pair<std::string, std::string>> expected = {{"/w/named", "la-named"},
                                                                     {"/w/group-only", "rg-only"},
                                                                     {"/w/plain", "Not linked"},
                                                                     {"/w/Named", "Not linked"},
                                                                     {"/w/plain", "Not linked"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(paths[i].text(), expected[i].first);
    EXPECT_EQ(paths[i].attr("title"), expected[i].first);
    EXPECT_EQ(lines[i].text(), expected[i].second);
  }
  EXPECT_EQ(w.m->find_all(".recent-item span.recent-arrow")[0].text(), "›");
  items[1].click();
  EXPECT_EQ(w.opened, std::vector<std::string>{"/w/group-only"});
  // The list follows the settings signal.
  AppConfig moved = w.config.peek();
  add_recent_dir(moved, "/w/plain");
  w.config.set(moved);
  w.m->settle();
  EXPECT_EQ(w.m->find_all(".recent-path")[0].text(), "/w/plain");
}

TEST(WelcomeScreen, FolderDialogCancelLinkedAndUnlinked) {
  AppConfig cfg;
  cfg.workspace_links["/w/linked"] = make_link("rg", "la");
  Welcome w(cfg);

  w.dialogs->push_answer(std::nullopt);
  w.m->get(".btn-pick-folder").click();
  w.choose_folder("/w/linked");
  ASSERT_TRUE(w.wait([&] { return !w.opened.empty(); }));
  EXPECT_EQ(w.opened, std::vector<std::string>{"/w/linked"});
  EXPECT_FALSE(w.m->find("#onboarding"));

  w.choose_folder("/w/new");
  ASSERT_TRUE(w.wait_for("#onboarding"));
  EXPECT_EQ(w.dialogs->calls().size(), 3u);
  for (const auto& c : w.dialogs->calls()) {
    EXPECT_EQ(c.kind, platform::ScriptedFileDialogs::Kind::PickFolder);
    EXPECT_EQ(c.request.title, "Select VESK Platform folder");
    EXPECT_FALSE(c.request.start_dir);
  }
  EXPECT_EQ(w.m->get("#onboarding p.onboarding-path").text(), "/w/new");
  EXPECT_EQ(w.m->get("#onboarding h3").text(), "Open project");
  EXPECT_EQ(w.m->get("p.onboarding-hint").text(),
            "You can open the project locally right away, or optionally link it to an Azure Logic App for cloud "
            "features (DevOps, Publish, SB counts).");
  auto buttons = w.m->find_all(".onboarding-actions button");
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].class_attr(), "btn btn-run");
  EXPECT_EQ(buttons[0].text(), "▶ Open locally");
  EXPECT_EQ(buttons[1].class_attr(), "btn btn-small");
  EXPECT_EQ(buttons[1].text(), "🔗 Link to Azure…");
  EXPECT_EQ(buttons[2].class_attr(), "btn-back");
  EXPECT_EQ(buttons[2].text(), "← Back");

  buttons[0].click();
  EXPECT_EQ(w.opened, (std::vector<std::string>{"/w/linked", "/w/new"}));
  EXPECT_EQ(w.m->get("#onboarding h3").text(), "Open project");

  w.m->get(".onboarding-actions .btn-back").click();
  EXPECT_FALSE(w.m->find("#onboarding"));
  EXPECT_TRUE(w.m->find("#welcome-pick"));
}

TEST(WelcomeScreen, LinkSignedInFetchAndChooseASite) {
  AppConfig cfg;
  cfg.workspace_links["/w/other"] = make_link("rg-other", "la-other");
  Welcome w(cfg);
  w.az.on(kUserQuery, "dev@contoso.com\n")
      .on(kSitesQuery, R"([{"name": "la-zulu", "rg": "rg-z", "id": "/subscriptions/sub-z/x"},
                           {"name": "La-alpha", "rg": "rg-a", "id": "/subscriptions/sub-a/resourceGroups/rg-a"}])");
  w.choose_folder("/w/proj");
  ASSERT_TRUE(w.wait_for("#onboarding"));
  // Meanwhile another window linked the folder with a namespace; the new link replaces it.
  cfg.workspace_links["/w/proj"] = make_link("old-rg", "old-la", "old-ns");
  save_app_config(cfg);

  w.m->find_all(".onboarding-actions button")[1].click();
  EXPECT_EQ(w.m->get("#onboarding h3").text(), "🔗 Link to Azure Logic App");
  EXPECT_EQ(w.m->get(".onboarding-loading").text(), "Checking Azure session…");
  ASSERT_TRUE(w.wait([&] { return !w.m->find(".onboarding-loading"); }));
  EXPECT_EQ(w.m->get(".onboarding-hint").text(),
            "Signed in as dev@contoso.comFetch all Logic App sites accessible to this account.");
  EXPECT_EQ(w.m->get(".onboarding-hint strong").text(), "dev@contoso.com");
  auto actions = w.m->find_all(".onboarding-actions button");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].text(), "↻ Fetch Logic Apps");
  EXPECT_EQ(actions[1].text(), "Switch account");
  EXPECT_EQ(actions[2].text(), "← Back");

  actions[0].click();
  EXPECT_EQ(w.m->get(".onboarding-loading").text(), "Fetching Logic App sites…");
  ASSERT_TRUE(w.wait_for(".onboarding-list"));
  auto names = w.m->find_all(".onboarding-item span.onboarding-item-name");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].text(), "La-alpha");
  EXPECT_EQ(names[1].text(), "la-zulu");
  EXPECT_EQ(w.m->find_all(".onboarding-item span.onboarding-item-rg")[0].text(), "rg-a");

  w.m->find_all(".onboarding-item")[0].click();
  // The link is stored at once, whole: the old namespace is gone, no tenant.
  auto stored = load_app_config();
  EXPECT_EQ(stored.workspace_links.at("/w/proj"), link_for_site({"La-alpha", "rg-a", "sub-a"}));
  EXPECT_FALSE(stored.workspace_links.at("/w/proj").sb_namespace);
  EXPECT_EQ(stored.workspace_links.at("/w/other"), make_link("rg-other", "la-other"));
  EXPECT_EQ(w.config.peek().workspace_links.at("/w/proj").logic_app_name, "La-alpha");
  auto text = read_file(app_config_path());
  EXPECT_EQ(text.find("tenant_id"), std::string::npos);
  EXPECT_NE(text.find("\"sb_namespace\": null"), std::string::npos);
  ASSERT_TRUE(w.wait([&] { return !w.opened.empty(); }));
  EXPECT_EQ(w.opened, std::vector<std::string>{"/w/proj"});
  EXPECT_TRUE(w.m->find(".onboarding-list"));  // the panel stays as it was
}

TEST(WelcomeScreen, SignInWaitChecksEveryTwoSecondsUntilAUserIsThere) {
  Welcome w;
  w.az.on(kUserQuery, "", 1, "Please run 'az login' to setup account.", 3).on(kUserQuery, "ops@contoso.com");
  w.choose_folder("/w/proj");
  ASSERT_TRUE(w.wait_for("#onboarding"));
  w.m->find_all(".onboarding-actions button")[1].click();
  ASSERT_TRUE(w.wait([&] { return !w.m->find(".onboarding-loading"); }));
  EXPECT_EQ(w.m->get(".onboarding-hint").text(),
            "You are not signed in to Azure CLI.Sign in to list your Logic App sites.");
  auto sign_in = w.m->find_all(".onboarding-actions button")[0];
  EXPECT_EQ(sign_in.class_attr(), "btn btn-run");
  EXPECT_EQ(sign_in.text(), "🔐 Sign in to Azure");
  sign_in.click();
  EXPECT_EQ(w.m->get(".onboarding-loading").text(), "Checking Azure session…");
  ASSERT_TRUE(w.wait([&] { return w.terminals() == 1; }));
  EXPECT_EQ(w.user_checks(), 1);

  for (int check = 2; check <= 4; ++check) {
    ASSERT_TRUE(w.wait([] { return ui::Clock::next_deadline().has_value(); }));
    w.m->advance(1999ms);
    EXPECT_EQ(w.user_checks(), check - 1);
    w.m->advance(1ms);
    ASSERT_TRUE(w.wait([&] { return w.user_checks() == check; }));
  }
  ASSERT_TRUE(w.wait([&] { return !w.m->find(".onboarding-loading"); }));
  EXPECT_EQ(w.m->get(".onboarding-hint strong").text(), "ops@contoso.com");
  w.m->advance(10s);
  EXPECT_EQ(w.user_checks(), 4);  // the wait has ended
}

TEST(WelcomeScreen, FetchFailuresEmptyResultSwitchAccountAndBack) {
  Welcome w;
  w.az.on(kUserQuery, "dev@contoso.com")
      .on(kSitesQuery, "", 1, "ERROR: AADSTS70043: The refresh token has expired", 1)
      .on(kSitesQuery, "", 1, "ERROR: \"quoted\" \\ failure\n", 1)
      .on(kSitesQuery, "[]");
  w.choose_folder("/w/proj");
  ASSERT_TRUE(w.wait_for("#onboarding"));
  w.m->find_all(".onboarding-actions button")[1].click();
  ASSERT_TRUE(w.wait_for(".onboarding-hint strong"));

  w.m->find_all(".onboarding-actions button")[0].click();
  ASSERT_TRUE(w.wait_for(".onboarding-error"));
  EXPECT_EQ(w.m->get(".onboarding-error").text(), "NotLoggedIn🔐 az login");
  w.m->get(".onboarding-error button").click();
  EXPECT_FALSE(w.m->find(".onboarding-error"));
  ASSERT_TRUE(w.wait([&] { return w.terminals() == 1; }));

  w.m->find_all(".onboarding-actions button")[0].click();
  ASSERT_TRUE(w.wait_for(".onboarding-error"));
  EXPECT_EQ(w.m->get(".onboarding-error").text(), R"(Other("ERROR: \"quoted\" \\ failure")🔐 az login)");
  w.m->get(".onboarding-error button").click();
  ASSERT_TRUE(w.wait([&] { return w.terminals() == 2; }));

  w.m->find_all(".onboarding-actions button")[0].click();
  ASSERT_TRUE(w.wait_for(".onboarding-error"));
  EXPECT_EQ(w.m->get(".onboarding-error").text(),
            "No Logic App sites found in your Azure subscriptions.Make sure you are logged in and have access to "
            "Logic Apps Standard resources.↻ Retry🔐 az login");

  // Switch account: back to the signed-out view, no wait started.
  w.m->get(".onboarding-error button").click();  // ↻ Retry
  ASSERT_TRUE(w.wait_for(".onboarding-error"));
  w.m->find_all(".onboarding-error button")[1].click();  // 🔐 az login
  ASSERT_TRUE(w.wait([&] { return w.terminals() == 3; }));
  const int checks = w.user_checks();
  auto back = w.m->find_all(".onboarding-actions .btn-back");
  ASSERT_EQ(back.size(), 1u);
  back[0].click();
  EXPECT_EQ(w.m->get("#onboarding h3").text(), "Open project");
  w.m->find_all(".onboarding-actions button")[1].click();
  ASSERT_TRUE(w.wait_for(".onboarding-hint strong"));
  w.m->find_all(".onboarding-actions button")[1].click();  // Switch account
  EXPECT_EQ(w.m->get(".onboarding-hint").text(),
            "You are not signed in to Azure CLI.Sign in to list your Logic App sites.");
  ASSERT_TRUE(w.wait([&] { return w.terminals() == 4; }));
  w.m->advance(10s);
  EXPECT_EQ(w.user_checks(), checks + 1);
}

TEST(WelcomeScreen, BackDuringTheSessionCheckLetsItFinish) {
  Welcome w;
  w.az.on(kUserQuery, "dev@contoso.com");
  w.choose_folder("/w/proj");
  ASSERT_TRUE(w.wait_for("#onboarding"));
  w.m->find_all(".onboarding-actions button")[1].click();
  EXPECT_EQ(w.m->get(".onboarding-loading").text(), "Checking Azure session…");
  w.m->get(".btn-back").click();
  EXPECT_EQ(w.m->get("#onboarding h3").text(), "Open project");
  ASSERT_TRUE(w.wait([&] { return w.user_checks() == 1; }));
  // The first check has ended and its answer is in before the second begins, however
  // slowly the fake runs on a loaded machine.
  drain_child_processes(*w.m);
  EXPECT_EQ(w.m->get("#onboarding h3").text(), "Open project");
  // Linking again starts from a cleared user and checks anew.
  w.m->find_all(".onboarding-actions button")[1].click();
  EXPECT_EQ(w.m->get(".onboarding-loading").text(), "Checking Azure session…");
  ASSERT_TRUE(w.wait_for(".onboarding-hint strong"));
}
