/*
 * Runs the SQL tab in the UI harness against a scripted TDS server, a silent listener or a closed
 * port, and checks what it shows, records and sends. A test first sets the local port override, if
 * it needs one, and then mounts the tab through a host component. That host hands the recorder,
 * the edited settings and the count of open tree loads back through a shared probe, which the
 * tests poll until the asynchronous work is done. The port override, clipboard and file dialogs
 * are global to the process, so they are reset afterwards. The last tests call the password
 * masking and shell quoting functions directly, without a tab.
 */
#include "handlers/local_services.h"
#include "screens/data_panel/sql_tab.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/json.h"
#include "platform/dialogs.h"
#include "window_state/main_context.h"
#include "screens/screens_support.h"
#include "services/scenario/recorder.h"
#include "services/sql/sql_runner.h"
#include "services/sql/tds_peer.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;
using namespace std::chrono_literals;

namespace {

Json col(std::string name, std::string type) { return {{"name", std::move(name)}, {"type", std::move(type)}}; }
// Builds one rule of the scripted server: a batch that matches the pattern is answered with a
// single row set. The keys in extra are merged into the rule itself, beside "match" and "reply",
// and replace a key of the same name. For example, {"database": "shop"} ties the table list to
// that database.
Json rows_rule(std::string match, Json columns, Json rows, Json extra = Json::object()) {
  Json r = {{"match", std::move(match)},
            {"reply", Json::array({{{"rows", {{"columns", std::move(columns)}, {"rows", std::move(rows)}}}}})}};
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// Two databases, two tables in "shop", and a batch the server rejects.
Json shop_script() {
  // The table rule is limited to "shop", which is what leaves "empty" without tables. CREATE,
  // TRUNCATE, DROP and SELECT 1 match no rule here, and the tests rely on the server accepting
  // them.
  return {
      {"rules",
       Json::array(
           {rows_rule("FROM sys.databases", Json::array({col("name", "nvarchar")}), Json::array({{"empty"}, {"shop"}})),
            rows_rule("FROM sys.tables",
                      Json::array({col("s", "nvarchar"), col("t", "nvarchar"), col("rows", "bigint")}),
                      Json::array({{"dbo", "Orders", 12}, {"sales", "Items", 0}}), {{"database", "shop"}}),
            {{"match", "^BOOM"},
             {"reply",
              Json::array({{{"error", {{"number", 102}, {"message", "Incorrect syntax near 'BOOM'."}}}}})}}})}};
}

// A port on 127.0.0.1 that nothing listens on (just released).
std::uint16_t closed_port() {
  // Port 0 lets the system pick a free port. The acceptor is closed on return, so a later
  // connection to that port is refused quickly instead of hanging.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Shared between a test and the mounted host. max_loads keeps the highest count ever reported, so
// two loads that overlapped only between two checks still show up.
struct SqlProbe {
  RecorderSignal recorder;
  ui::Signal<SettingStore> edits;
  int max_loads = 0;
  int loads = 0;
};

struct SqlHostProps {
  std::vector<SqlConnectionTarget> connections;
  SettingStore edits;
  std::shared_ptr<SqlProbe> probe;
  bool operator==(const SqlHostProps&) const = default;
};

ui::Element SqlHost(ui::Scope& cx, const SqlHostProps& h) {
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(ui::Signal<bool>(true), ui::Signal<bool>(false), local_service_kinds()); });
  cx.provide_context(ctx);
  // The callback holds its own shared_ptr, so the probe stays alive for as long as the tab can
  // still report a load.
  cx.provide_context(SqlTabProbe{[p = h.probe](int open) {
    p->loads = open;
    p->max_loads = std::max(p->max_loads, open);
  }});
  // The signals are handed over while the host renders, so a test may use probe->recorder and
  // probe->edits only after mounting.
  h.probe->recorder = ctx.recorder;
  // The props supply just the starting value. From then on the tab and the test look at the same
  // signal, which is how a test can read what was typed into a card.
  auto edits = cx.use_signal(h.edits);
  h.probe->edits = edits;
  return component(SqlTab, SqlTabProps{h.connections, edits}, "SqlTab");
}

// Within this namespace the struct hides the component of the same name from here on. SqlHost has
// to stay above it, because there SqlTab must still mean the component.
struct SqlTab {
  TempDir ws;
  std::shared_ptr<SqlProbe> probe = std::make_shared<SqlProbe>();
  // Declared last, so the mounted tab is destroyed before the probe and the workspace folder it
  // uses.
  std::unique_ptr<Mounted> m;
  explicit SqlTab(std::vector<SqlConnectionTarget> connections = {}, SettingStore edits = {}) {
    m = Mounted::mount(SqlHost, SqlHostProps{std::move(connections), std::move(edits), probe});
    m->settle();
  }
  // The body runs before the members are destroyed, so the tab can still be driven while its last
  // load finishes. A test should declare its server before its SqlTab, so that the server is still
  // there to answer during this wait.
  ~SqlTab() {
    if (!m) return;
    // No tree load may come back after the app is gone.
    settle_until(*m, [&] { return probe->loads == 0; });
  }
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, 30s); }
  // Recording goes into the temporary workspace. Call it before the actions under test, since
  // earlier ones are not captured.
  void record_on() { start_recording(probe->recorder, "rec", ws.path()); }
  // The steps recorded, pauses left out.
  std::vector<Step> steps() const {
    std::vector<Step> out;
    for (const auto& s : probe->recorder.peek().steps)
      if (!std::holds_alternative<Sleep>(s)) out.push_back(s);
    return out;
  }
  // The texts come in document order, and those of several matching rows are joined into one list.
  std::vector<std::string> texts(std::string_view sel) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(sel)) out.push_back(e.text());
    return out;
  }
  El action(const std::string& name) { return m->get("[data-action=" + name + "]"); }
};

class SqlTabTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early. The test's local variables are gone by then, so
  // the override still holds while a tab waits for its last load.
  void TearDown() override { override_local_sql_port(std::nullopt); }
};

TEST_F(SqlTabTest, TreeShowsTheServersDatabasesAndTables) {
  TdsPeer peer(shop_script());
  override_local_sql_port(peer.port());
  SqlTab t;
  // The message is about the project's connections only. The tree of the local server is
  // independent of them and still fills below.
  EXPECT_EQ(t.m->get(".empty-state").text(), "No SQL connections found in connections.json");
  ASSERT_TRUE(t.wait([&] { return t.m->find("[data-db=shop]").has_value(); }));
  ASSERT_EQ(t.m->find_all(".db-tree-entry").size(), 2u);
  // Databases start folded, so no table rows exist until the database row is clicked.
  EXPECT_FALSE(t.m->find(".db-table-row"));
  ASSERT_TRUE(t.m->get("[data-db=shop] .db-tree-db").click());
  EXPECT_EQ(t.m->find_all("[data-db=shop] .db-table-row").size(), 2u);
  const std::string first = t.m->find_all("[data-db=shop] .db-table-row")[0].text();
  EXPECT_NE(first.find("📋 dbo.Orders"), std::string::npos) << first;
  EXPECT_NE(first.find("12"), std::string::npos) << first;
  ASSERT_TRUE(t.m->get("[data-db=empty] .db-tree-db").click());
  EXPECT_NE(t.m->get("[data-db=empty]").text().find("(no tables)"), std::string::npos);

  // "Use" fills the database field and does not fold the row.
  for (auto& b : t.m->find_all("[data-db=shop] .db-tree-db button"))
    if (b.text() == "Use") {
      ASSERT_TRUE(b.click());
    }
  EXPECT_EQ(t.m->get("[name=run-database]").attr("value"), "shop");
  // The Use button sits inside the row that folds on a click, so two remaining rows show that its
  // click did not reach the row.
  EXPECT_EQ(t.m->find_all("[data-db=shop] .db-table-row").size(), 2u);
  EXPECT_TRUE(t.action("run-sql").attr("disabled"));  // no SQL yet
}

TEST_F(SqlTabTest, SuccessfulChangesAreRecordedAndFailuresAreShownOnly) {
  TdsPeer peer(shop_script());
  override_local_sql_port(peer.port());
  SqlTab t;
  t.record_on();
  ASSERT_TRUE(t.wait([&] { return t.m->find("[data-db=shop]").has_value(); }));

  // A name of blanks keeps Create disabled; surrounding blanks are trimmed.
  ASSERT_TRUE(t.m->get("[name=new-db-name]").input("   "));
  EXPECT_TRUE(t.action("create-db").attr("disabled"));
  // The trailing blank must be gone everywhere: in the message here, and in the recorded step and
  // the batch checked at the end.
  ASSERT_TRUE(t.m->get("[name=new-db-name]").input("demo "));
  ASSERT_TRUE(t.action("create-db").click());
  ASSERT_TRUE(t.wait([&] { return t.m->find(".db-card div.db-test-ok").has_value(); }));
  EXPECT_EQ(t.m->get(".db-card div.db-test-ok").text(), "✅ Database [demo] ready.");

  // Flush truncates at once.
  ASSERT_TRUE(t.m->get("[data-db=shop] .db-tree-db").click());
  // Stops after the first Flush button, which belongs to dbo.Orders, the first table in the
  // script. The expected TRUNCATE below names that table.
  for (auto& b : t.m->find_all("[data-db=shop] .db-table-row button"))
    if (b.text() == "⌫ Flush") {
      ASSERT_TRUE(b.click());
      break;
    }
  // No confirmation is clicked in between. The two steps are the database creation and this
  // truncation.
  ASSERT_TRUE(t.wait([&] { return t.steps().size() == 2; }));

  // A rejected script shows its error and records nothing.
  ASSERT_TRUE(t.m->get("[name=run-database]").input("shop"));
  ASSERT_TRUE(t.m->get("[name=run-sql]").input("BOOM"));
  ASSERT_TRUE(t.action("run-sql").click());
  ASSERT_TRUE(t.wait([&] { return t.m->find("pre.db-test-error-detail").has_value(); }));
  EXPECT_NE(t.m->get("pre.db-test-error-detail").text().find("Incorrect syntax near 'BOOM'."), std::string::npos);

  // A script that runs is recorded with the trimmed texts.
  ASSERT_TRUE(t.m->get("[name=run-sql]").input("  SELECT 1  \n"));
  // Editing the script clears the old error, so what appears next can only come from the second
  // run.
  EXPECT_FALSE(t.m->find("pre.db-test-error-detail"));
  ASSERT_TRUE(t.action("run-sql").click());
  ASSERT_TRUE(t.wait([&] { return t.m->find("pre.db-test-ok").has_value(); }));

  // The comparison is exact, so it also proves that the rejected BOOM script left no step behind.
  EXPECT_EQ(t.steps(), (std::vector<Step>{Step{CreateSqlDatabase{"demo"}}, Step{TruncateTable{"shop", "dbo", "Orders"}},
                                          Step{RunSql{"shop", "SELECT 1", std::nullopt}}}));
  auto batches = peer.batches();
  // Searches the batches instead of comparing the full list, because the tree's own queries are
  // sent to the same server.
  EXPECT_NE(std::find(batches.begin(), batches.end(), "IF DB_ID(N'demo') IS NULL CREATE DATABASE [demo]"),
            batches.end());
  EXPECT_NE(std::find(batches.begin(), batches.end(), "TRUNCATE TABLE [dbo].[Orders]"), batches.end());
}

TEST_F(SqlTabTest, DropsAskForConfirmationOneRowAtATime) {
  TdsPeer peer(shop_script());
  override_local_sql_port(peer.port());
  SqlTab t;
  t.record_on();
  ASSERT_TRUE(t.wait([&] { return t.m->find("[data-db=shop]").has_value(); }));
  ASSERT_TRUE(t.m->get("[data-db=shop] .db-tree-db").click());
  auto buttons = [&](const std::string& sel) { return t.texts(sel + " button"); };
  // Clicks the first button with that text and returns false if there is none. For the table rows
  // that first match is dbo.Orders.
  auto click_text = [&](const std::string& sel, const std::string& text) {
    for (auto& b : t.m->find_all(sel + " button"))
      if (b.text() == text) return b.click();
    return false;
  };
  const std::string db = "[data-db=shop] .db-tree-db";
  const std::string table = "[data-db=shop] .db-table-row";
  ASSERT_TRUE(click_text(db, "🗑"));
  EXPECT_EQ(buttons(db), (std::vector<std::string>{"Use", "⚠ Confirm", "✕"}));
  EXPECT_EQ(t.m->find_all(table).size(), 2u);  // the click did not fold the row
  // The table's drop takes the confirmation over.
  ASSERT_TRUE(click_text(table, "🗑 Drop"));
  EXPECT_EQ(buttons(db), (std::vector<std::string>{"Use", "🗑"}));
  // The first three texts belong to Orders, which is asking for confirmation, and the last two to
  // Items, which is unchanged.
  EXPECT_EQ(buttons(table), (std::vector<std::string>{"⌫ Flush", "⚠ Confirm", "✕", "⌫ Flush", "🗑 Drop"}));
  ASSERT_TRUE(click_text(table, "✕"));
  // Neither opening the confirmation, moving it to another row nor cancelling it records anything.
  EXPECT_TRUE(t.steps().empty());
  // After a cancel the whole exchange starts again: the first click only asks, and the second one
  // drops.
  ASSERT_TRUE(click_text(table, "🗑 Drop"));
  ASSERT_TRUE(click_text(table, "⚠ Confirm"));
  ASSERT_TRUE(t.wait([&] { return t.steps().size() == 1; }));
  EXPECT_EQ(t.steps()[0], (Step{DropTable{"shop", "dbo", "Orders"}}));
  // The scripted server keeps listing "shop" whatever was dropped, so the row is still there for
  // the database drop.
  ASSERT_TRUE(click_text(db, "🗑"));
  ASSERT_TRUE(click_text(db, "⚠ Confirm"));
  ASSERT_TRUE(t.wait([&] { return t.steps().size() == 2; }));
  EXPECT_EQ(t.steps()[1], (Step{DropSqlDatabase{"shop"}}));
  auto batches = peer.batches();
  EXPECT_NE(std::find(batches.begin(), batches.end(), "DROP TABLE [dbo].[Orders]"), batches.end());
}

TEST_F(SqlTabTest, ASilentServerHoldsAtMostOneLoad) {
  // Accepts connections but never answers the login, which keeps a tree load open for as long as
  // the listener lives.
  Listener silent("127.0.0.1");
  override_local_sql_port(silent.port);
  auto t = std::make_unique<SqlTab>();
  ASSERT_TRUE(t->wait([&] { return t->probe->loads == 1; }));
  EXPECT_EQ(t->action("refresh").text(), "↻ …");
  EXPECT_TRUE(t->action("refresh").attr("disabled"));
  // Five passes of 3 seconds give a periodic refresh several chances to start a second load while
  // the first one hangs.
  for (int pass = 0; pass < 5; ++pass) {
    t->m->advance(3s);
    t->m->settle();
  }
  // The peak shows that loads never overlapped, and the current count shows that the first one has
  // not ended.
  EXPECT_EQ(t->probe->max_loads, 1);
  EXPECT_EQ(t->probe->loads, 1);  // the first load is still waiting for its login
  // The listener goes: the stuck login fails and the tree stays empty.
  silent.child.kill_group();
  // Killing the listener breaks the open connection, so the load ends with an error and the count
  // falls back to 0.
  ASSERT_TRUE(t->wait([&] { return t->probe->loads == 0; }));
  EXPECT_EQ(t->m->get(".db-tree").text(), "No databases yet — create one below.");
}

// Whatever listens on the local port is not logged in to as sa while this window's SQL
// Dev container is not running and no server was named for the console.
TEST_F(SqlTabTest, NoLoginWhileTheContainerIsNotOursOrNamed) {
  // The one test of the tab that sets no port override, since an override would name a server and
  // allow the login.
  auto t = std::make_unique<SqlTab>();
  for (int pass = 0; pass < 3; ++pass) {
    t->m->advance(3s);
    t->m->settle();
  }
  // A refresh by hand must obey the same rule as the automatic one. The peak is checked afterwards
  // because it would also reveal a load that started and ended in between.
  ASSERT_TRUE(t->m->get("[data-action=refresh]").click());
  t->m->settle();
  EXPECT_EQ(t->probe->max_loads, 0);
  EXPECT_EQ(t->m->get(".db-tree").text(), "No databases yet — create one below.");
}

TEST_F(SqlTabTest, CopyShellCommandFindsTheLegacyToolsAndQuotesThePassword) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "npm/bin");
  // The fake docker is placed where a lookup under the npm prefix finds it. The link target must
  // be absolute, because a relative one would be resolved from the link's own folder.
  std::filesystem::create_symlink(std::filesystem::absolute(peer("fake_docker.py")), dir.path() / "npm/bin/docker");
  ScopedEnv npm{"NPM_CONFIG_PREFIX", (dir.path() / "npm").string()};
  ScopedEnv fake{"FAKE_DOCKER_DIR", dir.path().string()};
  // Only the legacy path is set to succeed, so the tab has to move past the mssql-tools18 location
  // before it finds a usable sqlcmd.
  write_file(dir.path() / "fixture.json", R"({"exec": {"paths": {"/opt/mssql-tools/bin/sqlcmd": {"exit": 0}}}})");
  override_local_sql_port(closed_port());
  auto clip = std::make_shared<platform::MemoryClipboard>();
  platform::set_clipboard(clip);
  SqlTab t;
  ASSERT_TRUE(t.action("copy-shell").click());
  ASSERT_TRUE(t.wait([&] { return t.m->find(".db-copy-note").has_value(); }));
  EXPECT_EQ(t.m->get(".db-copy-note").text(), "📋 Copied (legacy tools)");
  const std::string pw = current_local_sql_password();
  // Unlike the line for the newer tools, the legacy one carries no -C. The password is quoted by
  // the same helper that is tested on its own below.
  EXPECT_EQ(clip->text(), "docker exec -it vesk-sql-dev /opt/mssql-tools/bin/sqlcmd -S localhost -U sa -P " +
                              shell_single_quote(pw) + " -d master");
  // The note is temporary and must be gone after 3 seconds.
  t.m->advance(3s);
  t.m->settle();
  EXPECT_FALSE(t.m->find(".db-copy-note"));
  platform::set_clipboard(nullptr);
}

TEST_F(SqlTabTest, ConnectionCardsEditTheirSettingsAndShowTheParsedHost) {
  override_local_sql_port(closed_port());
  // Four kinds of card: a connection string held in a setting, two MSI connections that share the
  // Shared_Server setting, and one of another kind with no settings at all. b-msi names no setting
  // for its database.
  SqlConnectionTarget cs{"orders",     "",           "",          "Data Source=dbhost,1433;Initial Catalog=x",
                         std::nullopt, std::nullopt, "Orders_CS", SqlAuthKind::ConnectionString};
  SqlConnectionTarget msi_a{"a-msi",      "tcp:nowhere.invalid,1433",         "db", "", "Shared_Server", "Db_A",
                            std::nullopt, SqlAuthKind::ManagedServiceIdentity};
  SqlConnectionTarget msi_b{"b-msi",      "tcp:nowhere.invalid,1433",         "", "", "Shared_Server", std::nullopt,
                            std::nullopt, SqlAuthKind::ManagedServiceIdentity};
  SqlConnectionTarget other{"odd", "", "", "", std::nullopt, std::nullopt, std::nullopt, SqlAuthKind::Other};
  // "odd" is shown as a card but left out of the seeding, as it names no setting to seed.
  SqlTab t({cs, msi_a, msi_b, other}, seed_sql_settings({cs, msi_a, msi_b}));
  EXPECT_FALSE(t.m->find(".empty-state"));
  // In a Data Source the comma separates host and port, so "dbhost,1433" gives dbhost and 1433.
  EXPECT_EQ(t.m->get("[data-connection=orders] .db-parsed-host").text(), "Parsed host: dbhost (port 1433)");
  EXPECT_EQ(t.m->get("[data-connection=orders] .db-auth-badge").class_attr(), "db-auth-badge cs");
  EXPECT_EQ(t.m->get("[data-connection=a-msi] .db-auth-badge").text(), "MSI");
  EXPECT_EQ(t.m->get("[data-connection=odd] .db-auth-badge").class_attr(), "db-auth-badge");
  EXPECT_EQ(t.m->get("[data-connection=orders] .btn-fetch").attr("title"), "Test TCP:1433");
  El odd_test = t.m->get("[data-connection=odd] .btn-fetch");
  EXPECT_TRUE(odd_test.attr("disabled"));
  EXPECT_EQ(odd_test.attr("title"), "Configure a host first");

  // Clearing the connection string takes the parsed host and the test away.
  ASSERT_TRUE(t.m->get("[data-connection=orders] textarea").input("Database=x"));
  EXPECT_FALSE(t.m->find("[data-connection=orders] .db-parsed-host"));
  EXPECT_TRUE(t.m->get("[data-connection=orders] .btn-fetch").attr("disabled"));
  EXPECT_EQ(t.probe->edits.peek().at("Orders_CS"), "Database=x");

  // Two cards on one setting follow each other's typing.
  ASSERT_TRUE(t.m->find_all("[data-connection=a-msi] input")[0].input("tcp:elsewhere.invalid"));
  // Edits are stored under the setting name, not per card, so both cards read the same
  // Shared_Server entry.
  EXPECT_EQ(t.m->find_all("[data-connection=b-msi] input")[0].attr("value"), "tcp:elsewhere.invalid");
  // A field that names no setting is read-only and stores nothing.
  El literal_db = t.m->find_all("[data-connection=b-msi] input")[1];
  EXPECT_TRUE(literal_db.attr("readonly"));
  // The harness reports false because a read-only field takes no input.
  EXPECT_FALSE(literal_db.input("x"));
  EXPECT_FALSE(t.probe->edits.peek().contains(""));

  // The Server text is probed as it is: the name lookup fails.
  ASSERT_TRUE(t.m->get("[data-connection=a-msi] .btn-fetch").click());
  // The .invalid domain is reserved and never resolves, so the test fails at the name lookup
  // without needing any real host.
  ASSERT_TRUE(t.wait([&] { return t.m->find("[data-connection=a-msi] .db-test-err").has_value(); }));
  const std::string detail = t.m->get("[data-connection=a-msi] .db-test-error-detail").text();
  EXPECT_TRUE(detail.starts_with("DNS: ")) << detail;
  EXPECT_EQ(t.m->get("[data-connection=a-msi] .db-test-err").attr("title"), detail);
  // The setting is shared but the test result is not: it stays with the card whose button was
  // clicked.
  EXPECT_FALSE(t.m->find("[data-connection=b-msi] .db-test-err"));
}

TEST_F(SqlTabTest, ImportFillsTheScriptOrReportsWhyItCouldNot) {
  override_local_sql_port(closed_port());
  TempDir dir;
  const auto good = dir.path() / "seed.sql";
  const auto bad = dir.path() / "bad.sql";
  write_file(good, "CREATE TABLE t (Id INT);\nGO\n");
  // The bytes ff and fe never occur in valid UTF-8, so the file exists but can't be read as text.
  write_file(bad, std::string("SELECT '\xff\xfe'"));
  auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  // The answers are used in the order they were pushed. The third click finds none left, which
  // stands for a cancelled dialog.
  dialogs->push_answer(good);
  dialogs->push_answer(bad);
  platform::set_file_dialogs(dialogs);
  SqlTab t;
  ASSERT_TRUE(t.action("import-sql").click());
  ASSERT_TRUE(t.wait([&] { return t.m->get("[name=run-sql]").attr("value") == "CREATE TABLE t (Id INT);\nGO\n"; }));
  ASSERT_TRUE(t.action("import-sql").click());
  ASSERT_TRUE(t.wait([&] { return t.m->find("pre.db-test-error-detail").has_value(); }));
  const std::string err = t.m->get("pre.db-test-error-detail").text();
  EXPECT_TRUE(err.starts_with("Failed to read " + bad.string() + ": ")) << err;
  // A failed import reports its error but leaves the script imported before it in place.
  EXPECT_EQ(t.m->get("[name=run-sql]").attr("value"), "CREATE TABLE t (Id INT);\nGO\n");
  // A cancelled dialog changes nothing.
  ASSERT_TRUE(t.action("import-sql").click());
  // A cancel changes nothing on screen, so the number of dialog calls is the only sign that it has
  // been handled.
  ASSERT_TRUE(t.wait([&] { return dialogs->calls().size() == 3; }));
  t.m->settle();
  // The error of the failed import remains, so a cancel does not clear earlier messages either.
  EXPECT_TRUE(t.m->find("pre.db-test-error-detail").has_value());
  const auto calls = dialogs->calls();
  const auto& filters = calls[0].request.filters;
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "SQL");
  EXPECT_EQ(filters[0].extensions, std::vector<std::string>{"sql"});
  EXPECT_EQ(filters[1].name, "All files");
  platform::set_file_dialogs(nullptr);
}

TEST(SqlPasswordMask, TheFieldHidesPasswordsAndAnEditKeepsThem) {
  const std::string stored = "Server=h;User Id=sa;Password=s3cr;et;PWD = two";
  // A value runs up to the next semicolon, so s3cr is masked and et is left as a separate part.
  // The mask has eight dots whatever the length, and it also replaces the blank after "PWD =".
  EXPECT_EQ(mask_sql_passwords(stored), "Server=h;User Id=sa;Password=••••••••;et;PWD =••••••••");
  // An empty password gets no dots, so the field does not suggest that one is stored.
  EXPECT_EQ(mask_sql_passwords("Server=h;Password="), "Server=h;Password=");
  // Typing elsewhere keeps both passwords; a new password replaces its own.
  EXPECT_EQ(unmask_sql_passwords("Server=h2;User Id=sa;Password=••••••••;et;PWD = ••••••••", stored),
            "Server=h2;User Id=sa;Password=s3cr;et;PWD = two");
  // Only a value that is still dots is filled from the stored string: "new" is kept as typed,
  // while PWD gets "two" back.
  EXPECT_EQ(unmask_sql_passwords("Server=h;Password=new;PWD = ••••••••", stored), "Server=h;Password=new;PWD = two");
  // A password removed from the text stays removed and is not added again from the stored string.
  EXPECT_EQ(unmask_sql_passwords("Server=h", stored), "Server=h");
}

TEST(SqlShellLine, PasswordsAreQuotedForAPosixShell) {
  EXPECT_EQ(shell_single_quote("TideMark_Harvester7!"), "'TideMark_Harvester7!'");
  // Nothing can be escaped inside POSIX single quotes, so the quote is closed, a backslashed quote
  // is added and a new one is opened: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_single_quote("it's"), "'it'\\''s'");
  // The first location is the newer mssql-tools18, whose line includes -C to trust the server's
  // certificate.
  EXPECT_EQ(sqlcmd_command_line(kSqlcmdLocations[0], "a'b"),
            "docker exec -it vesk-sql-dev /opt/mssql-tools18/bin/sqlcmd -S localhost -U sa -P 'a'\\''b' -C -d master");
}

}  // namespace
