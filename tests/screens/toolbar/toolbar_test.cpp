// The toolbar's local-service controls and the side panels, mounted on the window's
// shared state with scans the tests provide.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "handlers/local_services.h"
#include "handlers/funchost/func_start.h"
#include "handlers/sql/sql_emulator.h"
#include "window_state/main_context.h"
#include "screens/main_screen.h"
#include "screens/screens_support.h"
#include "screens/side_panels/side_panels.h"
#include "screens/toolbar/local_services.h"
#include "services/app/app_config.h"
#include "support/process_helpers.h"
#include "support/test_support.h"
#include "ui/testing.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::pair<std::string, LogLevel>>;

// A private settings folder, a workspace, and fake-docker found first by the tool lookup
// (npm's global bin), recording its calls, with no engine behind it.
struct Setting {
  // Declared first, since the two paths below are built from it.
  TempDir dir;
  fs::path workspace = dir / "ws";
  fs::path docker_calls = dir / "docker.calls";
  Setting() {
    fs::create_directories(workspace);
    fs::create_directories(dir / "config" / "corvane");
    fs::create_directories(dir / "npm" / "bin");
    // The target is made absolute because a relative one would be resolved from the link's own
    // folder. The link must be called "docker", the name the tool lookup searches for.
    fs::create_symlink(fs::absolute(peer("fake-docker/docker")), dir / "npm" / "bin" / "docker");
    ::setenv("NPM_CONFIG_PREFIX", (dir / "npm").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("FAKE_DOCKER_RECORD", docker_calls.c_str(), 1);
    ::setenv("FAKE_DOCKER_DAEMON", "down", 1);
  }
  ~Setting() {
    ::unsetenv("NPM_CONFIG_PREFIX");
    ::unsetenv("FAKE_DOCKER_RECORD");
    ::unsetenv("FAKE_DOCKER_DAEMON");
  }
};

// The services and the context slot are shared pointers, so comparing props compares their
// addresses: changing what a scan returns does not make the props differ.
struct ToolbarHostProps {
  std::string workspace;
  std::shared_ptr<const MainScreenServices> services;
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  bool operator==(const ToolbarHostProps&) const = default;
};

ui::Element ToolbarHost(ui::Scope& cx, const ToolbarHostProps& p) {
  // Provided before the children are built, so the panels find the test's scans instead of real
  // ones.
  cx.provide_context(p.services);
  // The hook keeps one context over all renders; the signals a test sets through ctx_out are thus
  // the ones the toolbar reads.
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  cx.provide_context(ctx);
  return ui::div().id("app")(
      ui::div().id("toolbar")(local_services(p.workspace), ui::div().cls("toolbar-panels")(panel_toggles(p.workspace))),
      ui::div().id("main")(side_panel_slots(ctx, p.workspace)));
}

// One entry per list, each with its own recognisable name, so that a value written to the wrong
// signal shows up in a comparison. The passwords and keys are there to be searched for in the
// rendered page.
DataPanelConnections sample_connections() {
  DataPanelConnections c;
  SqlConnectionTarget sql;
  sql.name = "sql-orders";
  sql.connection_string = "Server=x;Password=Very$ecret1";
  c.sql_connections = {sql};
  c.sql_workflows = {"receive-order"};
  c.msi_workflows = {"msi-flow"};
  c.sb_namespace = "orders-ns";
  c.sb_queue_refs = {SbQueueRef{.queue = "incoming", .namespace_ = "orders-ns"}};
  c.sb_namespace_setting = "SB_NS";
  c.sb_connection_settings = std::make_pair(std::string("SB_CONN"), std::string("Endpoint=sb://x;SharedAccessKey=abc"));
  c.sftp_connections = {SftpConnection{.name = "sftp-drop"}};
  c.blob_connections = {BlobConnection{.name = "blob-archive"}};
  c.cosmos_connections = {CosmosConnection{
      .name = "cosmos-orders",
      .account_key = "C2y6yDjf5/R+ob0N8A7Cgv30VRDJIWEHLM+4QDU5DE2nQ9nDuVTqobD4b8mGGyPMbIZnqyMsEcaGQy67XIw/Jw=="}};
  c.azure_webjobs_storage = "UseDevelopmentStorage=true";
  return c;
}

// Scans that answer from what the test sets; a gate holds the reload while closed.
struct Scans {
  // Guards gate_open only. The three functions below are not covered by it, so a test replaces
  // them before the action that is to call them.
  std::mutex lock;
  std::condition_variable cv;
  bool gate_open = true;
  // Atomic because the scan may count on another thread than the one the test reads from.
  std::atomic<int> reloads{0};
  std::function<DataPanelConnections()> reload = [] { return sample_connections(); };
  std::function<StorageEnvironment()> mode = [] { return StorageEnvironment::Azure; };
  std::function<std::vector<BlobConnection>()> blobs = [] {
    return std::vector<BlobConnection>{BlobConnection{.name = "blob-fresh"}};
  };
  void close_gate() {
    std::lock_guard g(lock);
    gate_open = false;
  }
  // The flag changes under the lock, so a waiter cannot miss it between its check and its sleep.
  // The inner block ends before the notify, so that a woken scan does not run straight into a lock
  // still held.
  void open_gate() {
    {
      std::lock_guard g(lock);
      gate_open = true;
    }
    cv.notify_all();
  }
};

// Each lambda holds its own reference to the scans, so a reload still running when the test ends
// does not touch a freed object.
std::shared_ptr<MainScreenServices> services_for(std::shared_ptr<Scans> scans) {
  auto s = std::make_shared<MainScreenServices>();
  s->data_panel_reload = [scans](const fs::path&) {
    std::unique_lock g(scans->lock);
    // The condition is checked before sleeping and after each wake-up, so an open gate passes at
    // once and a spurious wake-up does not. The scan has to run off the test's thread: the same
    // thread later opens the gate.
    scans->cv.wait(g, [&] { return scans->gate_open; });
    g.unlock();
    // Counted after the gate but before the scan itself, so a reload that throws is counted too,
    // while one still held at the gate is not.
    ++scans->reloads;
    return scans->reload();
  };
  s->storage_environment = [scans](const fs::path&) { return scans->mode(); };
  s->blob_storage_connections = [scans](const fs::path&) { return scans->blobs(); };
  return s;
}

struct Toolbar {
  // First member, so the environment variables are set before the constructor mounts the page, and
  // are unset only after the page is gone.
  Setting setting;
  std::shared_ptr<Scans> scans = std::make_shared<Scans>();
  std::shared_ptr<std::optional<MainContext>> ctx_out = std::make_shared<std::optional<MainContext>>();
  std::unique_ptr<Mounted> m;
  Toolbar() {
    m = Mounted::mount(ToolbarHost, ToolbarHostProps{setting.workspace.string(), services_for(scans), ctx_out});
    m->settle();
  }
  // Runs before the members are destroyed, while the page and the fake tool's folder still exist
  // for child processes that have not ended.
  ~Toolbar() { drain_child_processes(*m); }
  // Filled by the first render, so it can be read only once the constructor has mounted the page.
  const MainContext& ctx() const { return **ctx_out; }
  // Copies text and level only, so that tests can compare the console with a literal list and
  // ignore whatever else an entry carries.
  Lines console() const {
    Lines out;
    for (const auto& e : ctx().logs.peek()) out.emplace_back(e.text, e.level);
    return out;
  }
  bool logged(const std::string& text) const {
    for (const auto& [t, l] : console())
      if (t == text) return true;
    return false;
  }
  // Matches the start of the tooltip, because the rest can vary. A button without a tooltip counts
  // as an empty string and does not match.
  ui::testing::El button_titled(const std::string& prefix) {
    for (auto& b : m->find_all("button"))
      if (b.attr("title").value_or("").starts_with(prefix)) return b;
    throw std::runtime_error("no button " + prefix);
  }
  // The status dot inside a block has no text, so the block's whole text equals its label.
  ui::testing::El block(const std::string& label) {
    for (auto& b : m->find_all(".service-block"))
      if (b.text() == label) return b;
    throw std::runtime_error("no block " + label);
  }
  bool until(const std::function<bool()>& done) { return settle_until(*m, done); }
};

// ---------------------------------------------------------------- service blocks

TEST(LocalServices, BlocksStandInOrderWithTheirCommandsOnTheLoopbackAddress) {
  Toolbar t;
  std::vector<std::string> labels;
  for (auto& b : t.m->find_all(".service-block")) labels.push_back(b.text());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Azurite", "SB Emulator", "SQL Dev", "Cosmos", "Mock APIs", "func start"}));

  EXPECT_EQ(t.block("func start").attr("title"), "Click to start func start — func start");
  const std::string cosmos = *t.block("Cosmos").attr("title");
  EXPECT_NE(cosmos.find("-p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234"), std::string::npos) << cosmos;
  EXPECT_NE(cosmos.find("--name vesk-cosmos-emulator"), std::string::npos);
  const std::string sql = *t.block("SQL Dev").attr("title");
  // Compared in full, so an extra argument in the shown command, such as a password, would fail
  // the test.
  EXPECT_EQ(sql, "Click to start SQL Dev — docker run -d --name vesk-sql-dev -p 127.0.0.1:1433:1433 -e ACCEPT_EULA=Y "
                 "mcr.microsoft.com/azure-sql-edge:latest");
  EXPECT_EQ(t.block("SB Emulator").attr("title"),
            "Click to start SB Emulator — docker run -p 127.0.0.1:5672:5672 -e ACCEPT_EULA=Y "
            "mcr.microsoft.com/azure-messaging/servicebus-emulator:latest");
  EXPECT_EQ(t.block("Azurite").attr("title"),
            "Click to start Azurite — azurite --location " + (t.setting.dir / "data" / "Corvane" / "azurite").string())
      << "the folder the emulator really keeps its data in";

  // Setting the signals directly shows the titles of running and starting services without
  // starting any process.
  t.ctx().service(ServiceKey::Azurite).status.set(ServiceStatus::Running);
  t.ctx().service(ServiceKey::Sql).status.set(ServiceStatus::Starting);
  t.m->settle();
  EXPECT_EQ(t.block("Azurite").attr("title"), "Click to stop Azurite");
  EXPECT_EQ(t.block("SQL Dev").attr("title"), "SQL Dev is starting…");
}

TEST(LocalServices, NoShownTextHoldsTheSqlPasswordOrTheEmulatorKey) {
  Toolbar t;
  // Saved under the XDG_CONFIG_HOME folder that the toolbar's setting has redirected, so the
  // developer's own configuration is left alone. The password is unusual so that it cannot turn up
  // in the page by chance.
  AppConfig cfg = load_app_config();
  cfg.local_sql_password = "Zq9!unusual-pass";
  save_app_config(cfg);
  // The panel has to be open with its lists filled; otherwise the connection details would not be
  // rendered and their absence would show nothing.
  t.ctx().data_panel_open.set(true);
  write_data_panel_connections(t.ctx(), sample_connections());
  t.m->settle();
  // The raw HTML includes attributes, so a secret in a tooltip or an input value would be found as
  // well as one in visible text.
  const std::string html = t.m->html();
  for (const char* secret : {"Zq9!unusual-pass", "Very$ecret1", "SharedAccessKey", "C2y6yDjf5", "TideMark"})
    EXPECT_EQ(html.find(secret), std::string::npos) << secret;
  // The counter-check: the connection list really was rendered while the secrets were absent.
  EXPECT_NE(html.find("cosmos-orders"), std::string::npos);
}

TEST(LocalServices, ABlockThatIsStartingIgnoresClicks) {
  Toolbar t;
  for (auto* s : {&t.ctx().service(ServiceKey::Azurite).status, &t.ctx().service(ServiceKey::ServiceBus).status,
                  &t.ctx().service(ServiceKey::Sql).status, &t.ctx().service(ServiceKey::Cosmos).status,
                  &t.ctx().service(ServiceKey::Mock).status, &t.ctx().service(ServiceKey::FuncHost).status})
    s->set(ServiceStatus::Starting);
  t.m->settle();
  for (const char* label : {"Azurite", "SB Emulator", "SQL Dev", "Cosmos", "Mock APIs", "func start"}) {
    // The block is looked up by label on each round. An empty console after each click means the
    // click reached no handler that reports.
    t.block(label).click();
    EXPECT_TRUE(t.console().empty()) << label;
  }
  EXPECT_EQ(t.ctx().service(ServiceKey::Sql).status.peek(), ServiceStatus::Starting);
  // The fake docker gets this path as its record, so no file here means it was never called.
  EXPECT_FALSE(fs::exists(t.setting.docker_calls));
}

TEST(LocalServices, FuncStartWithoutARunningStorageEmulatorSaysSoAndStaysStopped) {
  Toolbar t;
  t.ctx().service(ServiceKey::Azurite).status.set(ServiceStatus::Stopped);
  t.m->settle();
  t.block("func start").click();
  // The whole console is compared: one warning and nothing else, so no attempt to start the host
  // was reported before the refusal.
  EXPECT_EQ(t.console(), (Lines{{std::string(kFuncStartAzuriteFirst), LogLevel::Warning}}));
  EXPECT_EQ(t.ctx().service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(t.block("func start").attr("title"), "Click to start func start — func start");
}

// While the storage emulator starts, func start waits for it (shown starting) instead of
// refusing; what the emulator comes to decides, and the wait has its time limit.
TEST(LocalServices, FuncStartWhileTheStorageEmulatorStartsWaitsForIt) {
  // The one line expected while the wait lasts; both halves compare the whole console with it, so
  // a repeated message would fail.
  const Lines waiting = {{"⏳ func start waits for Azurite to finish starting…", LogLevel::Info}};
  {
    // The emulator gives up: the host's own check then refuses, as for a stopped one.
    Toolbar t;
    // A reference to the signal in the context, so the test can play the emulator's part while the
    // wait goes on.
    auto& storage = t.ctx().service(ServiceKey::Azurite).status;
    storage.set(ServiceStatus::Starting);
    t.m->settle();
    t.block("func start").click();
    EXPECT_EQ(t.console(), waiting);
    // The host is shown as starting from the click on, which also makes the block ignore further
    // clicks during the wait.
    EXPECT_EQ(t.ctx().service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Starting);
    EXPECT_EQ(t.block("func start").attr("title"), "func start is starting…");
    t.m->advance(std::chrono::seconds(5));
    EXPECT_EQ(t.console(), waiting) << "still waiting while the emulator starts";
    storage.set(ServiceStatus::Stopped);
    // The wait has to notice the emulator's new state within 100 ms of page time. The warning that
    // follows is the same one a stopped emulator gives from the outset.
    t.m->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(t.console(), (Lines{waiting[0], {std::string(kFuncStartAzuriteFirst), LogLevel::Warning}}));
    EXPECT_EQ(t.ctx().service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Stopped);
  }
  {
    // The emulator is still starting when the limit has passed.
    Toolbar t;
    t.ctx().service(ServiceKey::Azurite).status.set(ServiceStatus::Starting);
    t.m->settle();
    t.block("func start").click();
    // Stops 200 ms short of the limit; the next step of 400 ms ends 200 ms beyond it. With the 30
    // s named in the message, that is 29.8 s, still waiting, and then 30.2 s, given up.
    t.m->advance(kNeedWaitLimit - std::chrono::milliseconds(200));
    EXPECT_EQ(t.ctx().service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Starting);
    t.m->advance(std::chrono::milliseconds(400));
    EXPECT_EQ(t.console(),
              (Lines{waiting[0],
                     {"⚠ Azurite is still starting after 30 s — func start not started. Click it again once Azurite "
                      "runs.",
                      LogLevel::Warning}}));
    EXPECT_EQ(t.ctx().service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Stopped);
  }
}

TEST(LocalServices, StoppingSqlAndCosmosSaysSoBeforeTheStopTaskReports) {
  Toolbar t;
  t.ctx().service(ServiceKey::Sql).status.set(ServiceStatus::Running);
  t.ctx().service(ServiceKey::Cosmos).status.set(ServiceStatus::Running);
  t.m->settle();
  t.block("SQL Dev").click();
  ASSERT_FALSE(t.console().empty());
  // The first line is checked straight after the click, without settling, so it must be written
  // before the stop task gets to report.
  EXPECT_EQ(t.console().front(), std::make_pair(std::string("Stopping SQL Edge (vesk-sql-dev)…"), LogLevel::Warning));
  ASSERT_TRUE(t.until([&] { return t.ctx().service(ServiceKey::Sql).status.peek() == ServiceStatus::Stopped; }));
  // Emptied so that the first console line after the next click belongs to Cosmos.
  t.ctx().logs.set({});
  t.block("Cosmos").click();
  ASSERT_FALSE(t.console().empty());
  EXPECT_EQ(t.console().front(),
            std::make_pair(std::string("Stopping Cosmos emulator (vesk-cosmos-emulator)…"), LogLevel::Warning));
  ASSERT_TRUE(t.until([&] { return t.ctx().service(ServiceKey::Cosmos).status.peek() == ServiceStatus::Stopped; }));
  // One forced removal per container. The order is fixed because the Cosmos click comes only after
  // SQL has been seen stopped.
  EXPECT_EQ(read_file(t.setting.docker_calls), "rm -f vesk-sql-dev\nrm -f vesk-cosmos-emulator\n");
}

TEST(LocalServices, SqlStartWithoutADockerDaemonEndsStoppedWithTheHandlersLines) {
  MachineLock port_lock{"ports-1433"};  // the start first tries a login on the SQL port
  // Declared after the port lock and so destroyed before it: the lock is given up only once the
  // toolbar and its child processes are done.
  Toolbar t;
  t.block("SQL Dev").click();
  // Read before settling: the click itself sets the state, so a second click cannot start the
  // service twice.
  EXPECT_EQ(t.ctx().service(ServiceKey::Sql).status.peek(), ServiceStatus::Starting);
  t.m->settle();
  EXPECT_EQ(t.block("SQL Dev").attr("title"), "SQL Dev is starting…");
  ASSERT_TRUE(t.until([&] { return t.ctx().service(ServiceKey::Sql).status.peek() == ServiceStatus::Stopped; }));
  // Other lines may surround the failure, so the console is searched for an error with Docker's
  // own wording, and not compared as a whole.
  bool failure = false;
  for (const auto& [text, level] : t.console())
    if (level == LogLevel::Error && text.find("Cannot connect to the Docker daemon") != std::string::npos)
      failure = true;
  EXPECT_TRUE(failure) << ::testing::PrintToString(t.console());
  // The start handles the SQL password, so each line is searched for it, including those that
  // repeat the tool's output.
  for (const auto& [text, level] : t.console()) EXPECT_EQ(text.find(current_local_sql_password()), std::string::npos);
}

// ---------------------------------------------------------------- switch, badge, setup

TEST(LocalServices, AutoTriggerSwitchFlipsAndReturns) {
  Toolbar t;
  // Fetched on each use, since text, class and tooltip all change with the click.
  auto auto_btn = [&] { return t.m->get(".auto-watch-btn"); };
  EXPECT_EQ(auto_btn().text(), "⚡ Auto");
  EXPECT_EQ(auto_btn().class_attr(), "btn auto-watch-btn on");
  EXPECT_EQ(auto_btn().attr("title"), "Auto-trigger ON — watching Azurite for new blobs every 2.5 s. Click to pause.");
  auto_btn().click();
  // The signal is checked as well as the button: the watcher's switch is the shared state, and the
  // button only shows it.
  EXPECT_FALSE(t.ctx().auto_trigger.peek());
  EXPECT_EQ(auto_btn().text(), "⚡ Off");
  EXPECT_EQ(auto_btn().class_attr(), "btn auto-watch-btn off");
  EXPECT_EQ(auto_btn().attr("title"), "Auto-trigger OFF. Click to resume.");
  auto_btn().click();
  EXPECT_TRUE(t.ctx().auto_trigger.peek());
  EXPECT_EQ(auto_btn().text(), "⚡ Auto");
  EXPECT_TRUE(t.console().empty());
}

TEST(LocalServices, StorageBadgeFollowsTheModeAndIsAbsentWithoutSettings) {
  Toolbar t;
  EXPECT_FALSE(t.m->find(".env-badge")) << "before the first detection";
  // A detection that found no settings hides the badge just as no detection does, since there is
  // no storage mode to show.
  t.ctx().setup_state.set(SetupState(setup_state::NoSettings{}));
  t.m->settle();
  EXPECT_FALSE(t.m->find(".env-badge"));
  struct Case {
    StorageEnvironment mode;
    const char* cls;
    const char* text;
  };
  // One toolbar goes through all four modes, so each round also checks that the badge changes from
  // the mode before it.
  for (const Case& c : {Case{StorageEnvironment::Local, "env-badge local", "🏠 Local"},
                        Case{StorageEnvironment::Azure, "env-badge azure", "☁ Azure"},
                        Case{StorageEnvironment::Mixed, "env-badge mixed", "⚠ Mixed"},
                        Case{StorageEnvironment::Unknown, "env-badge unknown", "? Env"}}) {
    t.ctx().setup_state.set(SetupState(setup_state::Ready{}));
    t.ctx().storage_env.set(c.mode);
    t.m->settle();
    auto badge = t.m->get(".env-badge");
    EXPECT_EQ(badge.class_attr(), c.cls);
    EXPECT_EQ(badge.text(), c.text);
    EXPECT_EQ(badge.attr("title"), "Blob storage mode — open Connectors to switch");
  }
  // The badge depends on there being settings or a template, not on Ready alone. The mode is still
  // Unknown from the last round and does not hide it.
  t.ctx().setup_state.set(SetupState(setup_state::TemplateAvailable{}));
  t.m->settle();
  EXPECT_TRUE(t.m->find(".env-badge"));
}

TEST(LocalServices, SetupButtonWritesTheDefaultsAndRefreshesTheManagedIdentityList) {
  Toolbar t;
  // A made-up entry, so that the empty list at the end shows a refresh and not merely the initial
  // state.
  t.ctx().msi_workflows.set(NameSet{"stale"});
  t.button_titled("Setup — ").click();
  // The state holds no value until a detection has run, so waiting for any value tells that the
  // setup has finished.
  ASSERT_TRUE(t.until([&] { return t.ctx().setup_state.peek().has_value(); }));
  EXPECT_TRUE(fs::exists(t.setting.workspace / "local.settings.json"));
  // After its 800 ms pause the scan finds nothing in this project.
  t.m->advance(std::chrono::milliseconds(800));
  ASSERT_TRUE(t.until([&] { return t.ctx().msi_workflows.peek().empty(); }));
}

// ---------------------------------------------------------------- bundle cache

// Home and temp folders of the cache, private to the test. They are set before the toolbar
// starts its threads and put back after they have stopped: setenv beside a running getenv can
// crash. The third place, under the data folder, is the toolbar setting's own.
struct BundleDirs {
  TempDir dir;
  fs::path under_home = dir / "home" / ".azure-functions-core-tools" / "Functions" / "ExtensionBundles";
  // An empty optional records that a variable was not set, so the destructor can unset it again
  // instead of leaving it as an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  BundleDirs() {
    for (const char* v : {"HOME", "TMPDIR"}) {
      const char* old = std::getenv(v);
      // The value is copied at once, because the pointer from getenv may no longer be valid after
      // the setenv calls below.
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    fs::create_directories(dir / "tmp");  // the toolbar's own folders are made under it
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  ~BundleDirs() {
    for (auto& [v, old] : saved) {
      if (old) ::setenv(v.c_str(), old->c_str(), 1);
      else ::unsetenv(v.c_str());
    }
  }
  // Built from the toolbar's own folder because its setting points XDG_DATA_HOME at dir/data;
  // hence it needs a toolbar that already exists.
  static fs::path under_local(const Toolbar& t) {
    return t.setting.dir / "data" / "Temp" / "Functions" / "ExtensionBundles";
  }
  // Puts a file two folders deep, so the cache can go only if it is deleted recursively.
  static void fill(const fs::path& p) {
    fs::create_directories(p / "Microsoft.Azure.Functions.ExtensionBundle" / "1.0");
    write_file(p / "Microsoft.Azure.Functions.ExtensionBundle" / "1.0" / "bundle.json", "{}");
  }
};

TEST(BundleCacheClear, ReportsEachOutcomeOnTheConsole) {
  // Must come before the toolbar: the variables are then set before its threads start and restored
  // after its destructor has finished.
  BundleDirs d;
  Toolbar t;
  const fs::path under_local = BundleDirs::under_local(t);
  // Empties the console first, so that the wait ends on a line from this click and the returned
  // list holds nothing older.
  auto clear = [&] {
    t.ctx().logs.set({});
    t.button_titled("Clear bundle cache").click();
    EXPECT_TRUE(t.until([&] { return !t.console().empty(); }));
    return t.console();
  };
  // Neither folder exists yet, so this covers the outcome with nothing to delete. It has to come
  // before the folders are filled.
  EXPECT_EQ(clear(), (Lines{{"ℹ No extension-bundle cache found — nothing to clear.", LogLevel::Info}}));

  BundleDirs::fill(d.under_home);
  BundleDirs::fill(under_local);
  // Both places are named in one line, the one under home first and then the one under the data
  // folder.
  EXPECT_EQ(clear(), (Lines{{fmt::format("🧹 Cleared extension-bundle cache ({}, {}). Start func — it will "
                                         "re-download the bundle.",
                                         d.under_home.string(), under_local.string()),
                             LogLevel::Success}}));
  EXPECT_FALSE(fs::exists(d.under_home));
  EXPECT_FALSE(fs::exists(under_local));
  // Clearing leaves the func host alone; the message asks the user to start it.
  EXPECT_EQ(t.ctx().service(ServiceKey::FuncHost).status.peek(), ServiceStatus::Stopped);
}

// ---------------------------------------------------------------- side panels

TEST(SidePanels, ConnectorsOpensTheDataSlotClosesTheAzureSlotAndReloads) {
  Toolbar t;
  EXPECT_EQ(t.m->get("#db-panel-slot").class_attr(), "");
  EXPECT_EQ(t.m->get("#az-panel-slot").class_attr(), "");
  auto toggle = [&] { return t.m->get(".btn-panel"); };
  EXPECT_EQ(toggle().class_attr(), "btn btn-small btn-panel");
  EXPECT_EQ(toggle().attr("title"), "SQL & Service Bus connections — test & configure");
  // Opened by hand so that the click on Connectors has a slot to close; the two slots must not be
  // open together.
  t.ctx().azure_panel_open.set(true);
  t.m->settle();
  EXPECT_EQ(t.m->get("#az-panel-slot").class_attr(), "open");

  EXPECT_EQ(t.m->get("#az-panel-slot").attr("role"), "dialog");
  // A closed slot has no role attribute at all, which is different from an empty one.
  EXPECT_EQ(t.m->get("#db-panel-slot").attr("role"), std::nullopt);

  toggle().click();
  EXPECT_EQ(t.m->get("#db-panel-slot").class_attr(), "open");
  EXPECT_EQ(t.m->get("#az-panel-slot").class_attr(), "");
  // Only the open slot says it is a dialog: what the page's overlays are found by.
  EXPECT_EQ(t.m->get("#db-panel-slot").attr("role"), "dialog");
  EXPECT_EQ(t.m->get("#db-panel-slot").attr("aria-label"), "Connectors");
  EXPECT_EQ(t.m->get("#az-panel-slot").attr("role"), std::nullopt);
  EXPECT_EQ(toggle().class_attr(), "btn btn-small btn-panel active");
  // The load runs in the background, so the test waits for one list and then compares the others
  // at once. They must all be there by the time the Cosmos list is.
  ASSERT_TRUE(t.until([&] { return t.ctx().cosmos_connections.peek().size() == 1; }));
  const auto c = sample_connections();
  EXPECT_EQ(t.ctx().sql_connections.peek(), c.sql_connections);
  EXPECT_EQ(t.ctx().sql_workflows.peek(), NameSet{"receive-order"});
  EXPECT_EQ(t.ctx().msi_workflows.peek(), NameSet{"msi-flow"});
  EXPECT_EQ(t.ctx().sb_namespace.peek(), "orders-ns");
  EXPECT_EQ(t.ctx().sb_queue_refs.peek(), c.sb_queue_refs);
  EXPECT_EQ(t.ctx().sb_namespace_setting.peek(), c.sb_namespace_setting);
  EXPECT_EQ(t.ctx().sb_connection_settings.peek(), c.sb_connection_settings);
  EXPECT_EQ(t.ctx().sftp_connections.peek(), c.sftp_connections);
  EXPECT_EQ(t.ctx().blob_connections.peek(), c.blob_connections);
  EXPECT_EQ(t.ctx().azure_webjobs_storage.peek(), "UseDevelopmentStorage=true");
  EXPECT_EQ(t.m->get("#db-panel-slot [data-tab=sql] [data-connection] .db-card-name").text(), "sql-orders");
  EXPECT_TRUE(t.m->find("#db-panel-slot [data-tab=cosmos] [data-connection=cosmos-orders]").has_value());
  EXPECT_EQ(t.m->get("#db-panel-slot [data-tab=sftp] .sftp-row .sftp-name").text(), "");  // no display name gathered
  EXPECT_EQ(t.m->find_all("#db-panel-slot [data-tab=sftp] .sftp-row").size(), 1u);
  EXPECT_EQ(t.m->get("#db-panel-slot [data-tab=sb] .db-card-name").text(), "incoming");
  EXPECT_TRUE(t.console().empty());

  // Closing starts no load; the lists stay.
  toggle().click();
  t.m->settle();
  EXPECT_EQ(t.m->get("#db-panel-slot").class_attr(), "");
  // Still 1 after open and close: opening loaded once and closing added none.
  EXPECT_EQ(t.scans->reloads.load(), 1);
  EXPECT_EQ(t.ctx().sftp_connections.peek().size(), 1u);
}

TEST(SidePanels, AFailedGatheringEmptiesEveryListQuietly) {
  Toolbar t;
  // Filled beforehand, so that the empty lists checked below come from the failed load and not
  // from a fresh window.
  write_data_panel_connections(t.ctx(), sample_connections());
  // The return type has to be written out: a lambda that only throws is deduced to return void and
  // would not convert to the function type.
  t.scans->reload = []() -> DataPanelConnections { throw std::runtime_error("scan broke"); };
  t.m->get(".btn-panel").click();
  ASSERT_TRUE(t.until([&] { return t.ctx().cosmos_connections.peek().empty(); }));
  EXPECT_TRUE(t.ctx().sql_workflows.peek().empty());
  EXPECT_TRUE(t.ctx().msi_workflows.peek().empty());
  EXPECT_TRUE(t.ctx().sql_connections.peek().empty());
  EXPECT_EQ(t.ctx().sb_namespace.peek(), "");
  EXPECT_TRUE(t.ctx().sb_queue_refs.peek().empty());
  // The two optional settings go back to "not set", not to a present but empty value.
  EXPECT_FALSE(t.ctx().sb_namespace_setting.peek());
  EXPECT_FALSE(t.ctx().sb_connection_settings.peek());
  EXPECT_TRUE(t.ctx().sftp_connections.peek().empty());
  EXPECT_TRUE(t.ctx().blob_connections.peek().empty());
  EXPECT_EQ(t.ctx().azure_webjobs_storage.peek(), "");
  EXPECT_TRUE(t.console().empty());
}

// Every member of the record, and only the SFTP list with SftpList::Keep: the window's
// signals and their writes and reads are all made from the one record.
TEST(SidePanels, TheWindowsListsReadBackAsWrittenAndKeepLeavesOnlyTheSftpList) {
  Toolbar t;
  const DataPanelConnections written = sample_connections();
  // Comparing the whole record means that a member left out by either the write or the read makes
  // the round trip fail.
  write_data_panel_connections(t.ctx(), written);
  EXPECT_EQ(read_data_panel_connections(t.ctx()), written);

  // Writes an empty record over a full one, so whatever survives was kept on purpose. The expected
  // record is likewise empty except for the SFTP list.
  write_data_panel_connections(t.ctx(), DataPanelConnections{}, SftpList::Keep);
  DataPanelConnections kept;
  kept.sftp_connections = written.sftp_connections;
  EXPECT_EQ(read_data_panel_connections(t.ctx()), kept);
}

TEST(SidePanels, AReloadUnderWayStillCompletesAfterThePanelCloses) {
  Toolbar t;
  // Closed before the click, so the reload is certain to be under way when the second click closes
  // the panel.
  t.scans->close_gate();
  t.m->get(".btn-panel").click();
  t.m->get(".btn-panel").click();
  t.m->settle();
  EXPECT_FALSE(t.ctx().data_panel_open.peek());
  t.scans->open_gate();
  // The result is stored in the window's state and not in the panel, so it arrives although the
  // panel that asked for it is closed.
  ASSERT_TRUE(t.until([&] { return t.ctx().cosmos_connections.peek().size() == 1; }));
  EXPECT_EQ(t.ctx().sftp_connections.peek().size(), 1u);
}

// The data panel's two reports, through the handlers the slot hands it.
struct PanelReportProps {
  std::string workspace;
  std::shared_ptr<const MainScreenServices> services;
  std::shared_ptr<std::optional<MainContext>> ctx_out;
  std::shared_ptr<std::function<void(const std::string&)>> changed;
  std::shared_ptr<std::function<void()>> storage;
  bool operator==(const PanelReportProps&) const = default;
};

ui::Element PanelReports(ui::Scope& cx, const PanelReportProps& p) {
  cx.provide_context(p.services);
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  *p.ctx_out = ctx;
  cx.provide_context(ctx);
  // Taken from the scope while rendering, since the handlers run later, outside any render.
  auto services = side_panel_services(cx);
  // A plain pointer to the mounted scope: the handlers may be called only while the page is
  // mounted.
  ui::Scope* scope = &cx;
  TaskSpawner spawn = [scope](std::function<rt::awaitable<void>()> task) { scope->spawn(std::move(task)); };
  *p.changed = [ctx, spawn, ws = p.workspace, services](const std::string& message) {
    // Context, spawner, path and services were captured by value, because this runs after the
    // render and its props reference are gone.
    handle_connections_changed(ctx, spawn, ws, services, message);
  };
  *p.storage = [ctx, spawn, ws = p.workspace, services] {
    spawn([=] { return reload_blob_storage_state(ws, services, ctx); });
  };
  return ui::div();
}

TEST(SidePanels, AChangeReportIsOneWarningBeforeTheReloadsResults) {
  // Made before the mount, so the environment variables point at the private folders when the page
  // first reads them.
  Setting setting;
  auto scans = std::make_shared<Scans>();
  PanelReportProps p{setting.workspace.string(), services_for(scans), std::make_shared<std::optional<MainContext>>(),
                     std::make_shared<std::function<void(const std::string&)>>(),
                     std::make_shared<std::function<void()>>()};
  auto m = Mounted::mount(PanelReports, p);
  m->settle();
  const MainContext& ctx = **p.ctx_out;
  // Holds the reload, so that what the console and the lists show before any result does not
  // depend on timing.
  scans->close_gate();
  (*p.changed)("Saved 2 setting(s) — restart func to apply");
  // Checked without settling: the warning is written in the call itself and not by the task it
  // starts.
  ASSERT_EQ(ctx.logs.peek().size(), 1u);
  EXPECT_EQ(ctx.logs.peek()[0].text, "Saved 2 setting(s) — restart func to apply");
  EXPECT_EQ(ctx.logs.peek()[0].level, LogLevel::Warning);
  EXPECT_TRUE(ctx.sql_connections.peek().empty());
  scans->open_gate();
  ASSERT_TRUE(settle_until(*m, [&] { return ctx.sql_connections.peek().size() == 1; }));
  // Still one line, so a reload that succeeds adds nothing to the console.
  EXPECT_EQ(ctx.logs.peek().size(), 1u);

  // A storage-mode scan that fails shows as unknown; the blob list is still reloaded.
  ctx.storage_env.set(StorageEnvironment::Local);
  scans->mode = []() -> StorageEnvironment { throw std::runtime_error("unreadable"); };
  (*p.storage)();
  ASSERT_TRUE(settle_until(*m, [&] {
    // The size is tested before the element is read, since the list may be empty meanwhile. The
    // name matters too: the first reload brings "blob-archive", and "blob-fresh" comes only from
    // the storage reload.
    return ctx.blob_connections.peek().size() == 1 && ctx.blob_connections.peek()[0].name == "blob-fresh";
  }));
  EXPECT_EQ(ctx.storage_env.peek(), StorageEnvironment::Unknown);
  EXPECT_EQ(ctx.logs.peek().size(), 1u);
}

}  // namespace
