/*
 * Mounts the main screen in a test window, with its slow scans replaced by functions that the test
 * supplies, and checks the page and the shared signals. `Screen` makes a private workspace and
 * settings folder, mounts `Host` and settles; tests then click, fire events or write signals
 * through `ctx()` and use `settle_until` to wait for background work. Live tasks and watcher
 * threads are counted for the whole process, so a screen has to be hidden and drained before the
 * next test, which the destructor of `Screen` sees to. The SQL feed, the blob watcher and the
 * bound spawner are also tested without the screen.
 */
#include "handlers/local_services.h"
#include "screens/main_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "runtime/task_census.h"
#include "screens/azure_block/azure_block.h"
#include "screens/blob_watcher.h"
#include "handlers/workflows/run_request.h"
#include "services/workflows/payload.h"
#include "screens/main_screen_parts.h"
#include "screens/main_screen_provider.h"
#include "services/workflows/management_base.h"
#include "services/sql/sql_log_feed.h"
#include "ui/clock.h"
#include "screens/screens_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
namespace fs = std::filesystem;

namespace {

// A private settings folder and a workspace named OrderFlow with two workflows.
struct Setting {
  fs::path root;
  fs::path workspace;
  Setting() {
    // The process id keeps test binaries that run side by side apart, and the counter keeps the
    // folders of one process apart: the second Setting of process 4711 gets
    // corvane-main-screen-4711-1.
    root = fs::temp_directory_path() /
           ("corvane-main-screen-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // Process ids are reused, so a run that was killed may have left a folder of the same name.
    fs::remove_all(root);
    // The last component is what the window title shows. The level `ws` above it gives the
    // workspace a parent of its own, where `java_folder_for` looks first.
    workspace = root / "ws" / "OrderFlow";
    for (const char* wf : {"archive-order", "receive-order"}) {
      fs::create_directories(workspace / wf);
      // Tests look for the word "definition" in `source_text` to tell that this file was read.
      std::ofstream(workspace / wf / "workflow.json") << R"({"definition":{"triggers":{},"actions":{}}})";
    }
    // A test writes config.json here with a plain ofstream, which creates no folders, so the
    // folder has to exist beforehand.
    fs::create_directories(root / "config" / "corvane");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~Setting() { fs::remove_all(root); }
  fs::path config_file() const { return root / "config" / "corvane" / "config.json"; }
  // A function-local static, so the count is shared by each Setting of the process and starts at
  // 0.
  static int& counter() {
    static int n = 0;
    return n;
  }
};

// `version` and `available` are set apart because the banner words them apart: a version without
// availability reads "not running", no version reads "not found".
ToolCheck checked_tool(std::string name, std::optional<std::string> version, bool available,
                       std::string hint = "hint") {
  ToolCheck t;
  t.name = std::move(name);
  t.version = std::move(version);
  t.available = available;
  t.hint = std::move(hint);
  t.report = "report of " + t.name + "\n";
  return t;
}

// Just the name is set and the rest keeps its defaults; `runnable` adds a trigger on top of this.
WorkflowItem workflow(std::string name) {
  WorkflowItem w;
  w.name = std::move(name);
  return w;
}

// Scans that answer at once from values the test sets.
std::shared_ptr<MainScreenServices> quiet_services() {
  auto s = std::make_shared<MainScreenServices>();
  s->setup_state = [](const fs::path&) -> SetupState { return setup_state::Ready{}; };
  s->storage_environment = [](const fs::path&) { return StorageEnvironment::Local; };
  s->tool_check = [] { return std::vector<ToolCheck>{}; };
  s->data_panel_connections = [](const fs::path&) { return DataPanelConnections{}; };
  s->connector_chips = [](const fs::path&) { return std::unordered_map<std::string, std::vector<ConnectorKind>>{}; };
  s->azure_context = [](const fs::path&) { return std::optional<WorkspaceLink>(); };
  s->blob_containers = [](const fs::path&) { return std::vector<std::pair<std::string, std::string>>{}; };
  // A default std::expected holds a value, so this is a successful listing of no blobs and not an
  // error.
  s->list_blob_names = [](const std::string&) { return std::expected<std::vector<std::string>, std::string>(); };
  // Short, because the blob tests wait for several listings in a row.
  s->blob_watch_period = std::chrono::milliseconds(20);
  return s;
}

// Linux gives each thread of the process a folder under /proc/self/task, whose `comm` file holds
// the thread's name. The kernel keeps at most 15 characters of a name, so kBlobWatcherThreadName
// must not be longer or nothing would match.
std::size_t watcher_threads() {
  std::size_t n = 0;
  std::error_code ec;
  // With the error code, a folder that can't be opened gives an empty range and a count of 0
  // instead of an exception.
  for (const auto& t : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(t.path() / "comm");
    std::string name;
    // Drops the newline that ends `comm`. A thread that ended since the folder was listed leaves
    // `name` empty and isn't counted.
    std::getline(in, name);
    if (name == kBlobWatcherThreadName) ++n;
  }
  return n;
}

// The window root as the tests need it: the services in the context, the main screen
// shown while `shown` holds, and the shared state handed out.
struct HostProps {
  std::string workspace;
  std::shared_ptr<const MainScreenServices> services;
  ui::Signal<bool> light;
  ui::Signal<bool> toggled;
  ui::Signal<bool> shown;
  std::shared_ptr<std::optional<MainContext>> ctx_out;  // the own-context mode's record
  bool provider = false;                                // true: through MainScreenWithContext, as the root window does
  // Counts the presses of Back; shared, so the test reads the same number that the callback
  // raises.
  std::shared_ptr<int> backs;
  // Shared pointers compare by address here, so two sets of props are equal only if they carry the
  // same services and counters, not merely equal contents.
  bool operator==(const HostProps&) const = default;
};

// The Azure CLI as these tests need it: signed in, answering at once.
std::shared_ptr<const AzSignInServices> signed_in_cli() {
  auto s = std::make_shared<AzSignInServices>();
  s->check = [] { return AzSignInCheck{std::string("dev@contoso.com"), std::nullopt}; };
  // The default value of this std::expected means success.
  s->open_window = [](const std::optional<std::string>&) { return std::expected<void, std::string>(); };
  s->logout = [] { return AzResult<std::string>(std::string()); };
  s->set_subscription = [](const std::string&) {};
  return s;
}

// Both modes get the services and the signed-in CLI from the context. They differ in who makes the
// MainContext: here Host does and provides it, while with `provider` the screen's own wrapper
// does, so `ctx_out` then holds a record that the screen doesn't use.
ui::Element Host(ui::Scope& cx, const HostProps& p) {
  cx.provide_context(p.services);
  cx.provide_context(signed_in_cli());
  // The hook builds the record on the first render and hands back the same one afterwards, so
  // hiding and showing the screen keeps its signals. It stands before the early return below so
  // that each render runs it.
  auto& ctx = cx.use_hook<MainContext>([&] { return new_main_context(p.light, p.toggled, local_service_kinds()); });
  *p.ctx_out = ctx;
  // Reading the signal here makes Host render again when a test sets `shown`, which unmounts or
  // mounts the screen.
  if (!p.shown.get()) return ui::div().id("away");
  // Captures the shared counter and not `p`, so the callback doesn't depend on how long the props
  // live.
  ui::Callback<> back = [backs = p.backs] { ++*backs; };
  if (p.provider) return main_screen_with_context({p.workspace, back, p.light, p.toggled});
  cx.provide_context(ctx);
  return ui::component(MainScreen, MainScreenProps{p.workspace, back}, "MainScreen");
}

// The order of the members matters. `setting` comes first, so the environment points at the
// private folders before anything is mounted, and it is destroyed last. `m` comes last, so the
// window goes before the services and folders that its work uses.
struct Screen {
  Setting setting;
  std::shared_ptr<MainScreenServices> services = quiet_services();
  ui::Signal<bool> light{true};
  ui::Signal<bool> toggled{false};
  ui::Signal<bool> shown{true};
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::shared_ptr<int> backs = std::make_shared<int>(0);
  std::unique_ptr<Mounted> m;

  explicit Screen(std::function<void(MainScreenServices&)> tune = {}, bool provider = false) {
    // Has to come before the mount, because the start-up loads call these functions as soon as the
    // screen is there.
    if (tune) tune(*services);
    m = Mounted::mount(
        Host, HostProps{setting.workspace.string(), services, light, toggled, shown, ctx_out, provider, backs});
    m->settle();
  }
  // Hides the screen first, so its tasks and its watcher thread are told to end, then keeps the UI
  // loop turning until both counts are zero. Without the wait, leftovers would reach into the next
  // test's counts and use folders that are about to be removed.
  ~Screen() {
    shown.set(false);
    m->settle();
    settle_until(*m, [] { return rt::live_tasks(kMainScreenTasks) == 0 && watcher_threads() == 0; });
  }
  // Valid once the window is mounted, since Host fills the optional while rendering.
  MainContext& ctx() { return **ctx_out; }
  std::string style_of(std::string_view selector) { return m->get(selector).attr("style").value_or("<none>"); }
};

}  // namespace

TEST(MainWindowTitle, LastFolderOrTheWholePath) {
  // A closing slash doesn't count. Where the last component is no folder name, as in `/` or
  // `/home/dev/..`, the whole path is shown.
  struct Case {
    const char* workspace;
    const char* title;
  } cases[] = {
      {"/home/dev/OrderFlow", "Corvane 0.5.24 — OrderFlow"},
      {"/home/dev/OrderFlow/", "Corvane 0.5.24 — OrderFlow"},
      {"/", "Corvane 0.5.24 — /"},
      {"/home/dev/..", "Corvane 0.5.24 — /home/dev/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(main_window_title(c.workspace), c.title) << c.workspace;
}

TEST(JavaFolder, BesideTheProjectFolder) {
  Setting s;
  EXPECT_EQ(java_folder_for(s.workspace.string()), (s.workspace.parent_path() / "function_apps").string());
  // With `logic_apps` inside it, the workspace itself becomes the parent of the Java folder: the
  // answer moves from ws/function_apps to ws/OrderFlow/function_apps.
  fs::create_directories(s.workspace / "logic_apps");
  EXPECT_EQ(java_folder_for(s.workspace.string()), (s.workspace / "function_apps").string());
}

TEST(SqlLogFeed, ANewFeedTakesOverOnceTheOldReceiverIsGone) {
  auto first = rt::unbounded_channel<std::string>();
  auto second = rt::unbounded_channel<std::string>();
  // Another test binary may have left a live feed; this one owns the process.
  ASSERT_TRUE(install_sql_log_feed(first.first));
  // Refused, because the receiver of the first feed is still alive.
  EXPECT_FALSE(install_sql_log_feed(second.first));
  send_sql_log_line("one");
  // No waiting is needed: a sent line is in the channel by the time the call returns.
  EXPECT_EQ(first.second.try_recv(), std::optional<std::string>("one"));
  { auto gone = std::move(first.second); }
  // The block above moved the receiver into a local that ended with it. That leaves the first feed
  // without a listener, which is what lets the next install succeed.
  auto third = rt::unbounded_channel<std::string>();
  EXPECT_TRUE(install_sql_log_feed(third.first));
  send_sql_log_line("two");
  EXPECT_EQ(third.second.try_recv(), std::optional<std::string>("two"));
  // A refused feed isn't kept for later either: it got neither "one" nor "two".
  EXPECT_FALSE(second.second.try_recv());
}

TEST(MainScreen, TitleToolbarAndTheEmptyMainArea) {
  Screen s;
  EXPECT_EQ(s.m->title(), "Corvane 0.5.24 — OrderFlow");
  EXPECT_EQ(s.m->get("#toolbar-dir").text(), s.setting.workspace.string());
  EXPECT_EQ(s.m->get("#toolbar-dir").attr("title"), s.setting.workspace.string());
  EXPECT_EQ(s.m->get(".btn-back").text(), "‹ Back");
  s.m->get(".btn-back").click();
  EXPECT_EQ(*s.backs, 1);

  auto buttons = s.m->find_all(".view-switch .view-btn");
  // Collected first and compared afterwards, so a failure shows the whole row of buttons. The
  // order counts, since other tests click by index: 0 is Workflows, 2 Tests, 4 Settings.
  std::vector<std::string> texts, titles, classes;
  for (auto& b : buttons) {
    texts.push_back(b.text());
    titles.push_back(*b.attr("title"));
    classes.push_back(b.class_attr());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"📋", "𝑓(x)", "🧪", "🚀", "🛠", "🔗"}));
  EXPECT_EQ(titles[5], "Graph — workflow chain graph, interactive D3.js visualization");
  EXPECT_EQ(titles[1], "Functions — browse and edit function app source files");
  EXPECT_EQ(classes[0], "view-btn active");
  EXPECT_EQ(classes[2], "view-btn");
  EXPECT_EQ(s.m->find_all(".view-switch-graph .view-btn").size(), 1u);

  // Only the Workflows view is there at start.
  EXPECT_FALSE(s.m->find(".view-pending"));
  EXPECT_TRUE(s.m->find("#main #workflows"));
  EXPECT_TRUE(s.m->find("#main #wf-resize-handle"));
  EXPECT_TRUE(s.m->find("#main #az-panel-slot"));
  EXPECT_TRUE(s.m->find("#main #db-panel-slot"));
  EXPECT_TRUE(s.m->find("#log-resize-handle"));
  EXPECT_TRUE(s.m->find("#log-panel"));
}

TEST(MainScreen, OpenedViewsStayMountedAndOnlyTheirStyleChanges) {
  Screen s;
  // Looks the buttons up again on each click, because the click before may have drawn the toolbar
  // anew.
  auto click_view = [&](int index) { s.m->find_all(".view-btn")[index].click(); };
  // The scope id of the Tests panel's component: the same id means the same mount.
  auto tests_scope = [&] { return s.m->get("#view-tests [data-c]").attr("data-c"); };

  click_view(2);  // Tests
  EXPECT_EQ(s.ctx().view.peek(), MainView::Tests);
  // The set starts with Workflows and grows by each view that is opened, while `view` names just
  // the one on show.
  EXPECT_EQ(s.ctx().opened_views.peek(), (MainViewSet{MainView::Workflows, MainView::Tests}));
  auto tests_id = tests_scope();
  // Two missing ids would compare equal further down, and the test would pass without having seen
  // the panel.
  ASSERT_TRUE(tests_id);
  EXPECT_EQ(s.m->find_all(".view-btn")[2].class_attr(), "view-btn active");
  EXPECT_EQ(s.m->find_all(".view-btn")[0].class_attr(), "view-btn");

  click_view(4);  // Settings
  EXPECT_EQ(s.ctx().opened_views.peek(), (MainViewSet{MainView::Workflows, MainView::Tests, MainView::Settings}));
  click_view(2);  // Tests again
  EXPECT_EQ(tests_scope(), tests_id) << "the Tests view was mounted anew";

  // Slots in the order Settings, DevOps, Tests, Graph, Functions; each the only child of a
  // div whose style shows or hides it.
  // The style of the div that holds the element with `id`.
  auto shown_style = [&](const char* id) {
    auto html = s.m->html();
    auto at = html.find(std::string("id=\"") + id + "\"");
    // Searches backwards from the id for the nearest style attribute; 7 is the length of
    // `style="`. This works as long as no other style stands between the holding div's and the id.
    auto start = html.rfind("style=\"", at) + 7;
    return html.substr(start, html.find('"', start) - start);
  };
  EXPECT_EQ(shown_style("view-tests"), "display:contents");
  EXPECT_EQ(shown_style("view-settings"), "display:none");
  // Positions in the page text stand for the order of the slots: Settings was opened after Tests
  // but still comes before it.
  EXPECT_LT(s.m->html().find("view-settings"), s.m->html().find("view-tests"));
  EXPECT_LT(s.m->html().find("view-tests"), s.m->html().find("id=\"workflows\""));

  click_view(0);  // Workflows adds nothing
  EXPECT_EQ(s.ctx().opened_views.peek(), (MainViewSet{MainView::Workflows, MainView::Tests, MainView::Settings}));
  EXPECT_EQ(shown_style("view-tests"), "display:none");
  EXPECT_EQ(shown_style("workflows"), "display:contents");
  // Choosing the view that is already on show changes nothing.
  click_view(0);
  EXPECT_EQ(s.ctx().view.peek(), MainView::Workflows);

  // Another part opening a view writes the same two members.
  open_view(s.ctx(), MainView::Graph);
  // This write didn't come from a page event, so the page has to settle before it shows the new
  // view.
  s.m->settle();
  EXPECT_TRUE(s.m->find("#view-graph"));
  EXPECT_EQ(shown_style("view-graph"), "display:contents");
  EXPECT_EQ(shown_style("workflows"), "display:none");
}

TEST(MainScreen, ThemeButtonFlipsTheFlagIconTitleAndBodyClass) {
  Screen s;
  // Finds the button afresh each time, so text and title come from the latest render.
  auto theme = [&] { return s.m->get(".btn-theme"); };
  EXPECT_EQ(theme().text(), "🌙");
  EXPECT_EQ(theme().attr("title"), "Switch to dark mode");
  // Drops what mounting sent, so a script found below comes from the click.
  s.m->clear_sent();
  theme().click();
  EXPECT_FALSE(s.light.peek());
  EXPECT_TRUE(s.toggled.peek());
  EXPECT_EQ(theme().text(), "☀");
  EXPECT_EQ(theme().attr("title"), "Switch to light mode");
  // The script may be one of several, so each message is looked at. Switching from light to dark
  // is the empty class name.
  bool applied = false;
  for (auto& msg : s.m->sent_of("eval"))
    if (msg.value("js", "") == "document.body.className = '';") applied = true;
  EXPECT_TRUE(applied);
  theme().click();
  EXPECT_TRUE(s.light.peek());
  // Still true after the second click, although the theme is back where it began: the flag records
  // that the button was used, not which theme is on.
  EXPECT_TRUE(s.toggled.peek());
  EXPECT_EQ(theme().text(), "🌙");
}

TEST(MainScreen, DragHandlesStartTheirPageScripts) {
  Screen s;
  s.m->clear_sent();
  // Both handles get the same event with two different coordinates, so a script that took the
  // wrong one would carry the wrong start. The fraction in 300.5 has to survive, and 612 has to be
  // written without a decimal point.
  ui::Event down;
  down.x = 300.5;
  down.y = 612;
  s.m->get("#wf-resize-handle").fire("mousedown", down);
  s.m->get("#log-resize-handle").fire("mousedown", down);
  auto evals = s.m->sent_of("eval");
  // Exactly one script for each handle, in the order the events were fired; the loop below relies
  // on that order.
  ASSERT_EQ(evals.size(), 2u);
  // Each handle's script sizes its own element along its own axis from where the mouse
  // went down (the sizes a drag gives are the page test's, tests/e2e/main_screen.test.mjs).
  struct Want {
    const char* target;
    const char* start;
    const char* axis;
  };
  const Want want[] = {{"frameEl('workflows')", "const start = 300.5;", "e.clientX"},
                       {"frameEl('log-panel')", "const start = 612;", "e.clientY"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string js = evals[i]["js"];
    for (const char* part : {want[i].target, want[i].start, want[i].axis})
      EXPECT_NE(js.find(part), std::string::npos) << part << " in " << js;
    // `1 - i` picks the other handle: the workflows script must not mention the log panel, nor the
    // other way round.
    EXPECT_EQ(js.find(want[1 - i].target), std::string::npos) << js;
  }
}

TEST(MainScreen, ClearingTheConsoleLogEmptiesIt) {
  Screen s;
  // The handles must carry the context's own signals, or on_clear would empty a log that the
  // screen doesn't show.
  auto handles = log_panel_handles(s.ctx(), s.setting.workspace.string());
  EXPECT_EQ(handles.logs, s.ctx().logs);
  EXPECT_EQ(handles.sql, (*s.ctx().service(ServiceKey::Sql).log_tab));
  handles.on_clear();  // an empty log stays as it is
  EXPECT_TRUE(s.ctx().logs.peek().empty());
  push_log(s.ctx().logs, "one", LogLevel::Info);
  push_log(s.ctx().logs, "two", LogLevel::Error);
  handles.on_clear();
  EXPECT_TRUE(s.ctx().logs.peek().empty());
}

TEST(MainScreen, ToolBannerShowsUnavailableToolsUntilDismissed) {
  Screen s([](MainScreenServices& sv) {
    sv.tool_check = [] {
      return std::vector<ToolCheck>{checked_tool("func", "4.0.5", true),
                                    checked_tool("azurite", "3.35.0", false, "npm i -g azurite"),
                                    checked_tool("docker", std::nullopt, false, "apt install docker.io")};
    };
  });
  // The check runs in the background, so the banner isn't there yet when the screen has first
  // settled.
  ASSERT_TRUE(settle_until(*s.m, [&] { return s.m->find("#tool-banner").has_value(); }));
  EXPECT_EQ(s.m->get("#tool-banner-icon").text(), "⚠");
  auto items = s.m->find_all("#tool-banner-items .tool-banner-item");
  // Two tools and the line with the log path; `func` is available and has no entry.
  ASSERT_EQ(items.size(), 3u);
  // Version 3.35.0 is known but the tool isn't available, so it is "not running". Docker below has
  // no version and is "not found".
  EXPECT_EQ(items[0].text(), "azurite not running — npm i -g azurite 🔍 hover for details");
  EXPECT_EQ(items[0].attr("title"), "report of azurite\n");
  EXPECT_EQ(items[1].text(), "docker not found — apt install docker.io 🔍 hover for details");
  EXPECT_EQ(items[2].text(), "Full log: " + tool_log_path());
  // The path follows XDG_DATA_HOME, which Setting points into its own folder.
  EXPECT_EQ(tool_log_path(), (s.setting.root / "data" / "Corvane" / "tool-check.log").string());
  EXPECT_EQ(s.m->find_all("#tool-banner-items code").back().attr("title"), "Click to copy path");
  s.m->get("#tool-banner .btn-icon").click();
  EXPECT_FALSE(s.m->find("#tool-banner"));
  // New unavailable entries after the dismissal show nothing.
  s.ctx().tool_statuses.set({checked_tool("az", std::nullopt, false)});
  s.m->settle();
  EXPECT_FALSE(s.m->find("#tool-banner"));
}

TEST(MainScreen, AllToolsAvailableShowNoBanner) {
  Screen s([](MainScreenServices& sv) {
    sv.tool_check = [] { return std::vector<ToolCheck>{checked_tool("func", "4", true)}; };
  });
  // Waits for the result first. Before it arrives there is no banner either, so the check below
  // would prove nothing.
  ASSERT_TRUE(settle_until(*s.m, [&] { return !s.ctx().tool_statuses.peek().empty(); }));
  EXPECT_FALSE(s.m->find("#tool-banner"));
}

TEST(MainScreen, StartUpLoadsStoreTheirResults) {
  Screen s([](MainScreenServices& sv) {
    sv.setup_state = [](const fs::path&) -> SetupState { return setup_state::TemplateAvailable{}; };
    sv.storage_environment = [](const fs::path&) { return StorageEnvironment::Mixed; };
    sv.data_panel_connections = [](const fs::path&) {
      DataPanelConnections c;
      // Each value differs from what `quiet_services` gives, so it can only have come from this
      // load.
      c.sql_workflows = {"archive-order"};
      c.sb_namespace = "orders-ns";
      c.azure_webjobs_storage = "UseDevelopmentStorage=true";
      SftpConnection sftp;
      sftp.name = "sftp";
      c.sftp_connections = {sftp};
      return c;
    };
    sv.connector_chips = [](const fs::path&) {
      return std::unordered_map<std::string, std::vector<ConnectorKind>>{
          {"receive-order", {ConnectorKind::ServiceBus, ConnectorKind::Blob, ConnectorKind::Http}}};
    };
  });
  auto& ctx = s.ctx();
  // The loads finish independently of each other, so the wait names a signal from each of three.
  // `setup_state` is an empty optional until its scan has answered.
  ASSERT_TRUE(settle_until(*s.m, [&] {
    return ctx.setup_state.peek() && !ctx.workflow_connectors.peek().empty() && !ctx.sb_namespace.peek().empty();
  }));
  EXPECT_EQ(*ctx.setup_state.peek(), SetupState(setup_state::TemplateAvailable{}));
  EXPECT_EQ(ctx.storage_env.peek(), StorageEnvironment::Mixed);
  EXPECT_EQ(ctx.sql_workflows.peek(), (NameSet{"archive-order"}));
  EXPECT_EQ(ctx.azure_webjobs_storage.peek(), "UseDevelopmentStorage=true");
  EXPECT_TRUE(ctx.sftp_connections.peek().empty()) << "the start-up gathering has no SFTP step";
  // The kinds are translated one by one with their order kept: Blob becomes BlobStorage and Http
  // becomes HttpOutbound.
  EXPECT_EQ(ctx.workflow_connectors.peek().at("receive-order"),
            (std::vector<WorkflowConnector>{WorkflowConnector::ServiceBus, WorkflowConnector::BlobStorage,
                                            WorkflowConnector::HttpOutbound}));
}

// The start-up gathering has no SFTP step, so its write, however late it comes, keeps the
// SFTP list that the data panel's own load put on show.
TEST(MainScreen, ALateStartUpGatheringKeepsTheSftpListOnShow) {
  // Holds back a worker thread until the test lets it go. Once open it stays open, so a thread
  // that comes late passes straight through.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
      {
        // The flag changes under the mutex, so a waiter can't miss the change between testing it
        // and going to sleep.
        std::lock_guard lk(m);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  Screen s([gate](MainScreenServices& sv) {
    sv.data_panel_connections = [gate](const fs::path&) {
      std::unique_lock lk(gate->m);
      // The predicate covers a gate that is already open as well as a wake-up without a
      // notification.
      gate->cv.wait(lk, [&] { return gate->open; });
      DataPanelConnections c;
      c.sb_namespace = "start-up-ns";
      return c;
    };
    sv.data_panel_reload = [](const fs::path&) {
      DataPanelConnections c;
      c.sb_namespace = "reload-ns";
      SftpConnection sftp;
      sftp.name = "sftp-drop";
      c.sftp_connections = {sftp};
      return c;
    };
  });
  // Declared after `s`, so it is destroyed before it. If an ASSERT leaves the test early, the gate
  // opens first; otherwise the destructor of Screen would wait for a load that is still held back.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release{gate};
  auto& ctx = s.ctx();
  // Opening the panel runs `data_panel_reload`, which isn't held back and so finishes before the
  // start-up load.
  ASSERT_TRUE(s.m->get(".btn-panel").click());
  ASSERT_TRUE(settle_until(*s.m, [&] { return ctx.sb_namespace.peek() == "reload-ns"; }));
  ASSERT_EQ(ctx.sftp_connections.peek().size(), 1u);
  gate->release();
  // The two loads give different namespaces, so this change shows that the late write has
  // happened. Only then does the check of the SFTP list say anything.
  ASSERT_TRUE(settle_until(*s.m, [&] { return ctx.sb_namespace.peek() == "start-up-ns"; }));
  ASSERT_EQ(ctx.sftp_connections.peek().size(), 1u);
  EXPECT_EQ(ctx.sftp_connections.peek()[0].name, "sftp-drop");
}

TEST(MainScreen, FailedLoadsLeaveNeutralValues) {
  Screen s([](MainScreenServices& sv) {
    // The return type is written out because a body that only throws would otherwise give a lambda
    // returning void.
    sv.setup_state = [](const fs::path&) -> SetupState { throw std::runtime_error("disk gone"); };
    sv.storage_environment = [](const fs::path&) -> StorageEnvironment { throw std::runtime_error("disk gone"); };
    sv.tool_check = []() -> std::vector<ToolCheck> { throw std::runtime_error("no shell"); };
  });
  auto& ctx = s.ctx();
  ASSERT_TRUE(settle_until(*s.m, [&] { return ctx.setup_state.peek().has_value(); }));
  // The screen turns the exception into a value, so the optional doesn't stay empty as if the scan
  // were still running.
  EXPECT_EQ(*ctx.setup_state.peek(), SetupState(setup_state::NoSettings{}));
  ASSERT_TRUE(settle_until(*s.m, [&] { return ctx.storage_env.peek() == StorageEnvironment::Unknown; }));
  EXPECT_TRUE(ctx.logs.peek().empty()) << "failed loads write no line";
}

TEST(MainScreen, SignedOutClosesTheAzurePanelCheckingDoesNot) {
  Screen s;
  auto& ctx = s.ctx();
  // The panel is open before this test sets a status; having no sign-in result yet is no reason to
  // close it.
  ctx.azure_panel_open.set(true);
  s.m->settle();
  EXPECT_TRUE(ctx.azure_panel_open.peek());
  ctx.az_status.set(AzSignedIn{"dev@contoso.com"});
  s.m->settle();
  EXPECT_TRUE(ctx.azure_panel_open.peek());
  // A result that says nobody is signed in is what closes the panel, not a change of status as
  // such.
  ctx.az_status.set(AzFailed{AzCliError::not_logged_in()});
  s.m->settle();
  EXPECT_FALSE(ctx.azure_panel_open.peek());
}

TEST(MainScreen, AutoLinkAddsOnlyTheLinkToTheSettingsFile) {
  WorkspaceLink derived;
  derived.subscription_id = "sub-1";
  derived.resource_group = "rg-orders";
  // Atomic and shared, since the scan may run on another thread while the test reads the count.
  auto reads = std::make_shared<std::atomic<int>>(0);
  Screen s([&](MainScreenServices& sv) {
    sv.azure_context = [reads, derived](const fs::path&) {
      ++*reads;
      // Another window saved its recent folders while this one was open.
      fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "corvane" / "config.json";
      // The screen loaded its settings before this write, so saving its own copy would lose
      // "/elsewhere". The link has to be added to what the file holds at that moment.
      std::ofstream(config) << R"({"recent_dirs": ["/elsewhere"], "workspace_links": {}})";
      return std::optional<WorkspaceLink>(derived);
    };
  });
  const std::string ws = s.setting.workspace.string();
  ASSERT_TRUE(settle_until(*s.m, [&] { return s.ctx().config.peek().workspace_links.contains(ws); }));
  // Read back from disk, because the wait above only proved that the link is in memory.
  AppConfig saved = load_app_config();
  EXPECT_EQ(saved.workspace_links.at(ws), derived);
  EXPECT_EQ(saved.recent_dirs, (std::vector<std::string>{"/elsewhere"}));
  int after = *reads;
  // Changes nothing but still counts as a write to the signal, so whatever follows the settings
  // runs again and has to see that the link exists.
  s.ctx().config.update([](AppConfig&) {});
  s.m->settle();
  EXPECT_EQ(after, 1);
  EXPECT_EQ(*reads, after) << "a linked workspace reads nothing more";
}

TEST(MainScreen, SelectsTheFirstWorkflowOnceTheListFills) {
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");  // refused at once
  Screen s;
  auto& ctx = s.ctx();
  // The two workflow folders on disk are not enough: the selection follows the list in the shared
  // state, which is still empty.
  EXPECT_FALSE(ctx.selected_workflow.peek());
  ctx.workflows.set({workflow("archive-order"), workflow("receive-order")});
  s.m->settle();
  EXPECT_EQ(ctx.selected_workflow.peek(), std::optional<std::string>("archive-order"));
  // The selection in turn loads the workflow's file in the background; the word comes from the
  // workflow.json that Setting wrote.
  EXPECT_TRUE(settle_until(*s.m, [&] { return ctx.source_text.peek().find("definition") != std::string::npos; }));
  ctx.selected_workflow.set("receive-order");
  ctx.workflows.set({workflow("archive-order")});
  s.m->settle();
  // The selection stays although receive-order has left the list: only an empty selection is
  // filled in.
  EXPECT_EQ(ctx.selected_workflow.peek(), std::optional<std::string>("receive-order"));
}

TEST(MainScreen, SqlOutputReachesTheNewestWindowAndKeeps1001Lines) {
  Screen s;
  auto& ctx = s.ctx();
  for (int i = 0; i < 1005; ++i) send_sql_log_line(fmt::format("line {}", i));
  // Lines arrive in the order they were sent, so once the last is there the others have been
  // handled too.
  ASSERT_TRUE(settle_until(*s.m, [&] {
    return !(*ctx.service(ServiceKey::Sql).log_tab).peek().empty() &&
           (*ctx.service(ServiceKey::Sql).log_tab).peek().back().ends_with("line 1004");
  }));
  EXPECT_EQ((*ctx.service(ServiceKey::Sql).log_tab).peek().size(), 1001u);
  EXPECT_TRUE((*ctx.service(ServiceKey::Sql).log_tab).peek().front().ends_with(" line 4"));
  EXPECT_EQ((*ctx.service(ServiceKey::Sql).log_tab).peek().front().size(), std::string("12:00:00 line 4").size());
}

TEST(MainScreen, LeavingAndReopeningFiveTimesLeavesNoThreadOrTaskBehind) {
  // Goes through the wrapper, as the root window does, so each reopening also passes through the
  // code that sets up the shared state.
  Screen s({}, true);
  ASSERT_TRUE(settle_until(*s.m, [] { return watcher_threads() == 1; }));
  // A lower bound and not an exact number, because short loads may be running as well.
  EXPECT_GE(rt::live_tasks(kMainScreenTasks), 5u);  // the pump, the flag mirror, the follower and two loops
  for (int i = 0; i < 5; ++i) {
    s.shown.set(false);
    // Both counts have to reach zero before the next round. Otherwise a leftover from one round
    // could pass for the work of the next.
    ASSERT_TRUE(settle_until(*s.m, [] { return rt::live_tasks(kMainScreenTasks) == 0 && watcher_threads() == 0; }))
        << "round " << i << ": " << rt::live_tasks(kMainScreenTasks) << " tasks, " << watcher_threads() << " threads";
    s.shown.set(true);
    // Exactly one: the reopened screen has started its own watcher, and no second one is running.
    ASSERT_TRUE(settle_until(*s.m, [] { return watcher_threads() == 1; }));
    EXPECT_GE(rt::live_tasks(kMainScreenTasks), 5u);
  }
  EXPECT_EQ(watcher_threads(), 1u);
}

TEST(MainScreen, AReopenedScreenGetsTheSqlOutput) {
  Screen s;
  s.shown.set(false);
  // A feed is refused while the old receiver lives, so the old screen's tasks have to be gone
  // before the new one installs its own.
  ASSERT_TRUE(settle_until(*s.m, [] { return rt::live_tasks(kMainScreenTasks) == 0; }));
  s.shown.set(true);
  s.m->settle();
  // The line lands in the same `log_tab` as before, since Host keeps its record while the screen
  // is away.
  send_sql_log_line("after reopening");
  ASSERT_TRUE(settle_until(*s.m, [&] {
    return !(*s.ctx().service(ServiceKey::Sql).log_tab).peek().empty() &&
           (*s.ctx().service(ServiceKey::Sql).log_tab).peek().back().ends_with(" after reopening");
  }));
}

namespace {

// The trigger name and type set here come back in the state of the run dialog.
WorkflowItem runnable(std::string name) {
  WorkflowItem w = workflow(std::move(name));
  w.trigger_name = "manual";
  w.trigger_type = "Request";
  w.healthy = true;
  return w;
}

// The run button of the row that names `name` (one button per row).
std::optional<ui::testing::El> run_button_of(Mounted& m, const std::string& name) {
  // Rows and buttons are two separate lists matched by index, which holds only while each row has
  // one button.
  auto rows = m.find_all(".workflow-item");
  auto buttons = m.find_all(".workflow-item .btn-run");
  // Stops at the shorter list. The name is matched as a part of the row's text, so it must not
  // occur in another row.
  for (std::size_t i = 0; i < rows.size() && i < buttons.size(); ++i)
    if (rows[i].text().find(name) != std::string::npos) return buttons[i];
  return std::nullopt;
}

// The whole text has to be equal, including the symbols at its start; the level of the entry isn't
// looked at.
bool logged(const ConsoleLog& logs, const std::string& text) {
  for (const auto& e : logs.peek())
    if (e.text == text) return true;
  return false;
}

}  // namespace

TEST(MainScreen, ARowsRunButtonOpensTheRunRequest) {
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");  // refused at once
  Screen s;
  auto& ctx = s.ctx();
  ctx.workflows.set({runnable("archive-order"), runnable("receive-order")});
  s.m->settle();
  auto run = run_button_of(*s.m, "receive-order");
  ASSERT_TRUE(run);
  run->click();
  // Selection and tab are set by the click itself, so they can be read without waiting.
  EXPECT_EQ(ctx.selected_workflow.peek(), std::optional<std::string>("receive-order"));
  EXPECT_EQ(ctx.detail_tab.peek(), "Run");
  // The dialog opens at once and fills once the workflow's files are read off the UI thread.
  ASSERT_TRUE(settle_until(*s.m, [&] { return ctx.run_dialog.peek() && !ctx.run_dialog.peek()->loading; }));
  EXPECT_NE(ctx.source_text.peek().find("definition"), std::string::npos);
  ASSERT_TRUE(ctx.run_dialog.peek());
  // Compares the whole state, so a field that is filled by mistake fails too. A Request trigger
  // has neither a container nor a queue.
  EXPECT_EQ(*ctx.run_dialog.peek(), (RunDialogState{.workflow = "receive-order",
                                                    .trigger_name = "manual",
                                                    .trigger_kind = "Request",
                                                    .body = build_sample_payload(s.setting.workspace, "receive-order"),
                                                    .blob_container = std::nullopt,
                                                    .sb_queue = std::nullopt}));

  // A remembered body for this workspace text comes back in place of the sample.
  update_app_config([&](AppConfig& cfg) {
    // The body is stored under both the workspace path and the workflow name, so receive-order is
    // not affected.
    remember_last_payload(cfg, s.setting.workspace.string(), "archive-order", "{\"kept\": true}");
  });
  // Looked up again, since the page has changed since the first click.
  run = run_button_of(*s.m, "archive-order");
  ASSERT_TRUE(run);
  run->click();
  // The name is part of the wait because the finished dialog of receive-order is still there and
  // would satisfy the other two conditions at once.
  ASSERT_TRUE(settle_until(*s.m, [&] {
    return ctx.run_dialog.peek() && ctx.run_dialog.peek()->workflow == "archive-order" &&
           !ctx.run_dialog.peek()->loading;
  }));
  EXPECT_EQ(ctx.run_dialog.peek()->body, "{\"kept\": true}");
}

namespace {

// The container "inbox" that receive-order watches, listed from `blobs`; `listed` counts
// the listings.
struct BlobInbox {
  std::shared_ptr<std::vector<std::string>> blobs =
      std::make_shared<std::vector<std::string>>(std::vector<std::string>{"old.json"});
  // Guards `blobs`, and ties the count to the list: a listing is counted and copied under the same
  // lock that `add` takes.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::atomic<int>> listed = std::make_shared<std::atomic<int>>(0);

  void tune(MainScreenServices& sv) const {
    sv.blob_containers = [](const fs::path&) {
      return std::vector<std::pair<std::string, std::string>>{{"inbox", "receive-order"}};
    };
    // Copies the shared pointers instead of capturing `this`, so the watcher thread can go on
    // listing even if the BlobInbox is gone.
    sv.list_blob_names = [blobs = blobs, lock = lock,
                          listed = listed](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      std::lock_guard g(*lock);
      ++*listed;
      return *blobs;
    };
  }
  // Puts a new blob in; the number of listings made before it.
  int add(std::string name) const {
    // Adding and reading the count happen under one lock, so the number splits the listings
    // exactly: if it is 2, listing 3 is the first to contain the new name.
    std::lock_guard g(*lock);
    blobs->push_back(std::move(name));
    return *listed;
  }
};

// The Functions host runs; the watcher reads the flags the screen mirrors every 300 ms, and
// its first listing is the baseline.
void start_watching(Screen& s, const BlobInbox& inbox) {
  // Without this the mirrored flag stays off and the watcher lists nothing.
  s.ctx().service(ServiceKey::FuncHost).status.set(ServiceStatus::Running);
  ASSERT_TRUE(settle_until(*s.m, [&] {
    // Moves the UI clock on by one mirror period at each try, so the loop that copies the flags
    // gets its turn.
    s.m->advance(std::chrono::milliseconds(300));
    // The start of the second listing shows that the first has been dealt with completely. A blob
    // added from now on is new and can't slip into the baseline.
    return *inbox.listed >= 2;
  }));
}

}  // namespace

TEST(MainScreen, ANewBlobStartsTheLiveFollowOfItsWorkflow) {
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
  BlobInbox inbox;
  Screen s([&](MainScreenServices& sv) { inbox.tune(sv); });
  auto& ctx = s.ctx();
  // A failed ASSERT inside the helper leaves only the helper, so the test has to stop itself here.
  ASSERT_NO_FATAL_FAILURE(start_watching(s, inbox));
  inbox.add("new.json");
  ASSERT_TRUE(
      settle_until(*s.m, [&] { return logged(ctx.logs, "⚡ Auto: new blob in 'inbox' → watching receive-order…"); }));
  // The log line alone would not prove that the workflow is followed, so the signals the follow
  // writes are checked too.
  EXPECT_TRUE(ctx.running_workflows.peek().contains("receive-order"));
  EXPECT_TRUE(ctx.workflows_with_runs.peek().contains("receive-order"));
  EXPECT_TRUE(ctx.flush_cutoffs.peek().contains("receive-order"));
  EXPECT_GT(ctx.last_triggered.peek().at("receive-order"), 0u);
}

TEST(BlobWatcher, ReportsANewBlobWhileBothFlagsAreSetAndEndsWhenDropped) {
  auto blobs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"old.json", "in/.keep"});
  auto lock = std::make_shared<std::mutex>();
  auto flags = std::make_shared<WatchFlags>();
  BlobWatchSources sources{
      .watched =
          [](const fs::path&) {
            return std::vector<std::pair<std::string, std::string>>{{"orders", "receive-order"}};
          },
      .list = [blobs, lock](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
        std::lock_guard g(*lock);
        return *blobs;
      },
      .period = std::chrono::milliseconds(10)};
  {
    auto watcher = start_blob_watcher("/w", flags, sources);
    auto rx = watcher.events()->take();
    ASSERT_TRUE(rx);
    EXPECT_FALSE(watcher.events()->take()) << "the receiver is handed out once";
    // Gives the thread up to 30 seconds, 6000 rounds of 5 ms, and goes on as soon as it appears.
    for (int i = 0; i < 6000 && watcher_threads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(watcher_threads(), 1u);
    {
      std::lock_guard g(*lock);
      blobs->push_back("sub/.keep");
    }
    flags->func_running = true;
    // Six periods of 10 ms, which gives the watcher time to take its baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(rx->try_recv()) << "placeholders are no blobs";
    flags->func_running = false;
    {
      std::lock_guard g(*lock);
      blobs->push_back("new.json");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(rx->try_recv()) << "nothing is listed while the host is stopped";
    // What the watcher knew outlives the pause: new.json arrived while the host was stopped and is
    // reported now, instead of becoming part of a new baseline.
    flags->func_running = true;
    std::optional<BlobEvent> ev;
    for (int i = 0; i < 6000 && !ev; ++i) {
      ev = rx->try_recv();
      if (!ev) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The event names the container and the workflow, not the blob.
    EXPECT_EQ(ev, (std::optional<BlobEvent>(BlobEvent{"orders", "receive-order"})));
  }
  // Leaving the block destroyed the watcher. The thread gets time to end, so the test doesn't rely
  // on it being gone at once.
  for (int i = 0; i < 6000 && watcher_threads() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(watcher_threads(), 0u);
}

TEST(MainScreen, ABlobReportedAsTheScreenGoesStartsNoFollow) {
  set_management_api_base("http://127.0.0.1:9/runtime/webhooks/workflow/api/management");
  BlobInbox inbox;
  Screen s([&](MainScreenServices& sv) { inbox.tune(sv); });
  // A copy, which still refers to the same signals, so what a late follow wrote would show up
  // here.
  auto ctx = s.ctx();
  ASSERT_NO_FATAL_FAILURE(start_watching(s, inbox));
  // The tick that unmounts the screen is queued first; the watcher's report of the new
  // blob is queued behind it, so the follower gets the event once its screen is gone.
  s.shown.set(false);
  const int seen = inbox.add("new.json");
  // The listing after `seen` finds the blob and sends before the next one starts.
  for (int i = 0; i < 6000 && *inbox.listed < seen + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // With `seen` at 2, listing 3 finds the blob and listing 4 shows that the event was sent. The
  // loop above sleeps and never settles, so the UI hasn't handled anything yet and the queued
  // order still stands.
  ASSERT_GE(*inbox.listed, seen + 2);
  // Now the queue runs: first the unmount, then the event.
  ASSERT_TRUE(settle_until(*s.m, [] { return rt::live_tasks(kMainScreenTasks) == 0 && watcher_threads() == 0; }));
  EXPECT_FALSE(logged(ctx.logs, "⚡ Auto: new blob in 'inbox' → watching receive-order…"));
  EXPECT_FALSE(ctx.running_workflows.peek().contains("receive-order"));
}

namespace {

// A component that hands out the spawner of its scope and shows while `shown` holds.
struct SpawnerHostProps {
  ui::Signal<bool> shown;
  std::shared_ptr<TaskSpawner> out;
  bool operator==(const SpawnerHostProps&) const = default;
};

// A component of its own, so its scope can end while the host around it stays mounted and keeps
// the loop going.
ui::Element SpawnerChild(ui::Scope& cx, const SpawnerHostProps& p) {
  *p.out = bound_spawner(cx);
  return ui::div().id("child");
}

ui::Element SpawnerHost(ui::Scope&, const SpawnerHostProps& p) {
  if (!p.shown.get()) return ui::div().id("away");
  return ui::component(SpawnerChild, p, "SpawnerChild");
}

}  // namespace

TEST(BoundSpawner, StartsCountedTasksWhileItsComponentIsMountedAndNothingOnceItIsGone) {
  ui::Signal<bool> shown{true};
  auto out = std::make_shared<TaskSpawner>();
  auto m = ui::testing::Mounted::mount(SpawnerHost, SpawnerHostProps{shown, out});
  m->settle();
  // `out` starts as an empty spawner, so this shows that the child was rendered and filled it.
  ASSERT_TRUE(*out);
  auto ran = std::make_shared<int>(0);
  (*out)([ran]() -> rt::awaitable<void> {
    // Captures of a coroutine lambda live in the lambda object and not in the coroutine, so the
    // spawner has to keep the callable for as long as the body uses `ran`.
    ++*ran;
    // The test never lets this hour pass, so the task stays alive until the unmount cancels it.
    co_await ui::sleep_for(std::chrono::hours(1));
  });
  m->settle();
  EXPECT_EQ(*ran, 1);
  // Exact, because no main screen is mounted here and the spawner's tasks are counted under the
  // same name.
  EXPECT_EQ(rt::live_tasks(kMainScreenTasks), 1u);
  // Kept past the unmount, as a task that outlives its component keeps it.
  TaskSpawner kept = *out;
  shown.set(false);
  ASSERT_TRUE(settle_until(*m, [] { return rt::live_tasks(kMainScreenTasks) == 0; }));
  // Had this task started, `ran` would be 2; the call has to be accepted and do nothing.
  kept([ran]() -> rt::awaitable<void> {
    ++*ran;
    co_return;
  });
  m->settle();
  EXPECT_EQ(*ran, 1);
  EXPECT_EQ(rt::live_tasks(kMainScreenTasks), 0u);
}
