#include "screens/data_panel/sql_tab.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "screens/main_context.h"
#include "screens/screen_tasks.h"
#include "services/app/app_config.h"
#include "services/app/tools.h"
#include "services/project/local_endpoints.h"
#include "services/scenario/recorder.h"
#include "services/sql/sql_admin.h"
#include "ui/virtual_list.h"
#include "services/sql/sql_runner.h"

namespace corvane::screens {

using namespace ui;
using namespace std::chrono_literals;

namespace {

// How often the tree is loaded while the tab is mounted.
constexpr auto kTreeReloadEvery = 3s;
// How long the copy note stays.
constexpr auto kCopyNoteFor = 3s;
// One `docker exec … test -x` probe; it answers at once when the container runs.
constexpr std::chrono::milliseconds kSqlcmdProbeLimit{10000};

constexpr const char* kRunPlaceholder =
    "CREATE SCHEMA myschema;\nCREATE TABLE [myschema].[MyTable] (\n  Id INT IDENTITY(1,1) PRIMARY KEY,\n  Name "
    "NVARCHAR(100)\n);";
constexpr const char* kConfirmStyle =
    "font-size:10px; padding:0 5px; background:var(--red,#f85149); color:#fff;";
constexpr const char* kSmallActionStyle = "font-size:10px; padding:0 5px; opacity:0.7;";
constexpr const char* kRunResultStyle = "font-size:11px; white-space:pre-wrap; margin:4px 0 0;";
constexpr const char* kNoSettingTitle = "Not an app setting in connections.json — edit connections.json directly.";

// A success text or an error text.
struct Outcome {
  bool ok = false;
  std::string text;
  // The result sets of a run, shown as tables above the text's notes.
  std::vector<SqlResultTable> tables = {};
  bool operator==(const Outcome&) const = default;
};

using NameSet = std::set<std::string>;
using ProbeResults = std::unordered_map<std::string, SqlProbeResult>;

struct TabState {
  Signal<std::vector<SqlDatabaseEntry>> db_tree{std::vector<SqlDatabaseEntry>{}};
  Signal<bool> tree_loading{false};
  Signal<NameSet> expanded_dbs{NameSet{}};
  Signal<std::optional<std::string>> pending_drop{std::nullopt};
  Signal<std::string> new_db_name{std::string()};
  Signal<bool> creating_db{false};
  Signal<std::optional<Outcome>> create_result{std::nullopt};
  Signal<std::string> run_database{std::string()};
  Signal<std::string> run_sql_text{std::string()};
  Signal<bool> running_sql{false};
  Signal<std::optional<Outcome>> run_result{std::nullopt};
  Signal<std::optional<std::string>> copy_note{std::nullopt};
  Signal<ProbeResults> test_results{ProbeResults{}};
  Signal<NameSet> testing{NameSet{}};
  // Tree loads under way; the loading flag shows while any runs.
  std::shared_ptr<int> loads_open = std::make_shared<int>(0);
  // Bumped by every copy: only the newest copy's note is cleared by its own timer.
  std::shared_ptr<std::uint64_t> copies = std::make_shared<std::uint64_t>(0);
  std::optional<RecorderSignal> recorder;
  std::function<void(int)> report_loads;
  // The project window's SQL Dev status: whether the container is the one it started.
  std::optional<Signal<ServiceStatus>> sql_status;
};

void record(const TabState& st, Step step) {
  if (st.recorder) record_step(*st.recorder, std::move(step));
}

void set_loads(const TabState& st, int delta) {
  *st.loads_open += delta;
  st.tree_loading.set(*st.loads_open > 0);
  if (st.report_loads) st.report_loads(*st.loads_open);
}

// Starts one tree load; loads asked for by the user or after a change may overlap, and
// the one that ends last wins.
void reload_sql_tree(Scope& cx, const TabState& st) {
  // The login carries the sa password: it goes only to the container this window started,
  // or to the server named for the console, never to whatever else listens on the port.
  const bool ours = local_sql_port_named() || (st.sql_status && st.sql_status->peek() == ServiceStatus::Running);
  if (!ours) {
    if (!st.db_tree.peek().empty()) st.db_tree.set({});
    return;
  }
  set_loads(st, +1);
  cx.spawn([st]() -> asio::awaitable<void> {
    struct Done {
      TabState st;
      ~Done() { set_loads(st, -1); }
    } done{st};
    auto tree = co_await load_sql_tree();
    st.db_tree.set(std::move(tree));
  });
}

std::string drop_key_db(const std::string& db) { return fmt::format("db::{}", db); }
std::string drop_key_table(const std::string& db, const SqlTableInfo& t) {
  return fmt::format("{}::{}:{}", db, t.schema, t.table);
}

// The text a setting field shows: its entry in the edits, the empty text without one.
std::string edit_text(const SettingStore& edits, const std::optional<std::string>& setting) {
  if (!setting) return {};
  auto it = edits.find(*setting);
  return it == edits.end() ? std::string() : it->second;
}

Element setting_field(Element field, const std::optional<std::string>& setting, const std::string& text,
                      const Signal<SettingStore>& edits) {
  field.value(text);
  if (setting && !setting->empty()) {
    field.on_input([edits, name = *setting](const Event& e) {
      edits.update([&](SettingStore& m) { m[name] = e.value; });
    });
  } else {
    // A literal in connections.json: there is no setting a Save could write it to.
    field.flag("readonly", true).title(kNoSettingTitle);
  }
  return field;
}

// The connection string with its password masked; an edit that keeps the mask keeps the
// stored password.
Element connection_string_field(const std::optional<std::string>& setting, const std::string& text,
                                const Signal<SettingStore>& edits) {
  Element field = textarea()
                      .cls("db-field-textarea")
                      .attr("placeholder",
                            "Server=localhost;Database=ODS_Brenvo;User Id=sa;Password=...;TrustServerCertificate=true")
                      .value(mask_sql_passwords(text));
  if (setting && !setting->empty()) {
    field.on_input([edits, name = *setting](const Event& e) {
      edits.update([&](SettingStore& m) { m[name] = unmask_sql_passwords(e.value, m[name]); });
    });
  } else {
    field.flag("readonly", true).title(kNoSettingTitle);
  }
  return field;
}

Element connection_card(Scope& cx, const SqlConnectionTarget& t, const Signal<SettingStore>& edits,
                        const TabState& st) {
  const SettingStore& values = edits.get();
  const std::string host = sql_host_under_test(t, values);
  const bool running = st.testing.get().contains(t.name);
  std::optional<SqlProbeResult> result;
  if (auto it = st.test_results.get().find(t.name); it != st.test_results.get().end()) result = it->second;
  Scope* scope = &cx;

  std::optional<Element> chip;
  if (result) {
    if (result->ok)
      chip = span().cls("db-test-ok")(fmt::format("✅ {}ms", result->elapsed_ms.value_or(0)));
    else
      chip = span().cls("db-test-err").title(result->error.value_or(""))("❌ unreachable");
  }
  const char* badge = t.auth == SqlAuthKind::ManagedServiceIdentity ? "db-auth-badge msi"
                      : t.auth == SqlAuthKind::ConnectionString     ? "db-auth-badge cs"
                                                                    : "db-auth-badge";
  Element test_button = button()
                            .cls("btn btn-small btn-fetch")
                            .disabled(running || host.empty())
                            .title(host.empty() ? "Configure a host first" : "Test TCP:1433")
                            .on_click([scope, t, edits, st] {
                              const std::string at = sql_host_under_test(t, edits.peek());
                              st.testing.update([&](NameSet& s) { s.insert(t.name); });
                              scope->spawn([st, at, name = t.name]() -> asio::awaitable<void> {
                                auto job = [at] { return probe_sql_host(at, kLocalSqlPort); };
                                auto probed = co_await run_blocking(std::move(job));
                                SqlProbeResult r;
                                if (probed)
                                  r = std::move(*probed);
                                else
                                  r.error = "Task failed";
                                st.test_results.update([&](ProbeResults& m) { m.insert_or_assign(name, r); });
                                st.testing.update([&](NameSet& s) { s.erase(name); });
                              });
                            })(running ? "Testing…" : "⚡ Test");

  std::vector<Element> body;
  switch (t.auth) {
    case SqlAuthKind::ConnectionString: {
      const std::string text = edit_text(values, t.connection_string_setting);
      body.push_back(div().cls("db-field-row").style("align-items:flex-start;")(
          label().cls("db-field-label")("Connection String"),
          connection_string_field(t.connection_string_setting, text, edits)));
      if (auto parsed = parse_sql_server_host(text))
        body.push_back(div().cls("db-parsed-host")("Parsed host: ", span().cls("db-parsed-host-name")(*parsed),
                                                   " (port 1433)"));
      break;
    }
    case SqlAuthKind::ManagedServiceIdentity:
      body.push_back(div().cls("db-field-row")(
          label().cls("db-field-label")("Server"),
          setting_field(input().cls("db-field-input").attr("placeholder", "e.g. localhost or myserver.database.windows.net"),
                        t.server_setting, edit_text(values, t.server_setting), edits)));
      body.push_back(div().cls("db-field-row")(
          label().cls("db-field-label")("Database"),
          setting_field(input().cls("db-field-input").attr("placeholder", "e.g. vesk"), t.database_setting,
                        edit_text(values, t.database_setting), edits)));
      body.push_back(div().cls("db-msi-note")(
          "Auth: Managed Identity — works on Azure. For local dev, point Server to a local SQL instance."));
      break;
    case SqlAuthKind::Other:
      body.push_back(div().cls("db-msi-note")("Unknown auth type — edit connections.json directly."));
      break;
  }
  std::optional<Element> detail;
  if (result && !result->ok && result->error) detail = div().cls("db-test-error-detail")(*result->error);

  return div().key("conn:" + t.name).cls("db-card").attr("data-connection", t.name)(
      div().cls("db-card-header")(span().cls("db-card-name")(t.name), span().cls(badge)(sql_auth_label(t.auth)),
                                  div().style("margin-left:auto;display:flex;gap:8px;align-items:center")(
                                      std::move(chip), std::move(test_button))),
      std::move(body), std::move(detail));
}

// Awaits `action`, records `step` when it succeeded, then loads the tree again.
template <class Action>
void change_task(Scope& cx, const TabState& st, Action action, Step step) {
  Scope* scope = &cx;
  cx.spawn([scope, st, action = std::move(action), step = std::move(step)]() -> asio::awaitable<void> {
    auto done = co_await action();
    if (done) record(st, step);
    reload_sql_tree(*scope, st);
  });
}

// A drop takes two clicks: the first arms this row's button, the second (or ✕) disarms it.
std::vector<Element> two_click_drop(const TabState& st, const std::string& key, std::string confirm_title,
                                    std::string arm_title, std::string arm_label, std::function<void()> drop) {
  std::vector<Element> out;
  if (st.pending_drop.get() == key) {
    out.push_back(button()
                      .cls("btn btn-small")
                      .style(kConfirmStyle)
                      .title(std::move(confirm_title))
                      .on_click([st, drop = std::move(drop)] {
                        st.pending_drop.set(std::nullopt);
                        drop();
                      })("⚠ Confirm"));
    out.push_back(button().cls("btn btn-small").style("font-size:10px; padding:0 4px;").on_click([st] { st.pending_drop.set(std::nullopt); })(
        "✕"));
  } else {
    out.push_back(button()
                      .cls("btn btn-small")
                      .style(kSmallActionStyle)
                      .title(std::move(arm_title))
                      .on_click([st, key] { st.pending_drop.set(key); })(std::move(arm_label)));
  }
  return out;
}

Element table_row(Scope& cx, const TabState& st, const std::string& db, const SqlTableInfo& t) {
  Scope* scope = &cx;
  std::vector<Element> drop = two_click_drop(st, drop_key_table(db, t), "Click again to confirm drop",
                                             "Drop table — requires confirmation", "🗑 Drop", [scope, st, db, t] {
                                               change_task(
                                                   *scope, st, [db, t] { return drop_table(db, t.schema, t.table); },
                                                   Step{DropTable{db, t.schema, t.table}});
                                             });
  return div()
      .key(t.schema + "." + t.table)
      .cls("db-table-row")
      .style("display:flex; align-items:center; padding:1px 0 1px 20px; gap:4px;")(
          span().style("font-size:11px; color:var(--fg-dim, #888); flex:1;")(fmt::format("📋 {}.{}", t.schema, t.table)),
          span().style("font-size:10px; opacity:0.55; font-variant-numeric:tabular-nums;")(std::to_string(t.rows)),
          button()
              .cls("btn btn-small")
              .style(kSmallActionStyle)
              .title("Truncate — delete all rows, keep table")
              .on_click([scope, st, db, t] {
                change_task(
                    *scope, st, [db, t] { return truncate_table(db, t.schema, t.table); },
                    Step{TruncateTable{db, t.schema, t.table}});
              })("⌫ Flush"),
          std::move(drop));
}

Element database_row(Scope& cx, const TabState& st, const SqlDatabaseEntry& d) {
  const bool expanded = st.expanded_dbs.get().contains(d.name);
  Scope* scope = &cx;
  std::vector<Element> drop = two_click_drop(st, drop_key_db(d.name), "Click again to drop database",
                                             "Drop database — requires confirmation", "🗑", [scope, st, name = d.name] {
                                               change_task(
                                                   *scope, st, [name] { return drop_database(name); },
                                                   Step{DropSqlDatabase{name}});
                                             });
  // The header toggles the row; a click on one of its buttons goes to that button alone.
  Element header = div()
                       .cls("db-tree-db")
                       .style("display:flex; align-items:center; gap:4px; cursor:pointer; padding:2px 0;")
                       .on_click([st, name = d.name] {
                         st.expanded_dbs.update([&](NameSet& s) {
                           if (!s.erase(name)) s.insert(name);
                         });
                       })(span().style("font-size:11px;")(expanded ? "▾" : "▸"),
                          span().style("font-size:12px; font-weight:600;")(fmt::format("🗄 {}", d.name)),
                          button()
                              .cls("btn btn-small")
                              .style("margin-left:auto; font-size:10px; padding:1px 6px;")
                              .title("Use this database")
                              .on_click([st, name = d.name] { st.run_database.set(name); })("Use"),
                          std::move(drop));
  std::vector<Element> tables;
  if (expanded) {
    if (d.tables.empty())
      tables.push_back(div().style("padding-left:20px; font-size:11px; opacity:0.55;")("(no tables)"));
    else
      for (const auto& t : d.tables) tables.push_back(table_row(cx, st, d.name, t));
  }
  return div().key(d.name).cls("db-tree-entry").attr("data-db", d.name)(std::move(header), std::move(tables));
}

void import_sql_file(Scope& cx, const TabState& st) {
  cx.spawn([st]() -> asio::awaitable<void> {
    auto ask = [] {
      platform::DialogRequest req;
      req.title = "Import .sql";
      req.filters = {{"SQL", {"sql"}}, {"All files", {"*"}}};
      return platform::file_dialogs()->open_file(req);
    };
    auto picked = co_await run_blocking(std::move(ask));
    if (picked && !*picked) co_return;  // cancelled
    if (!picked) {
      st.run_result.set(Outcome{false, fmt::format("Read task failed: {}", picked.error())});
      co_return;
    }
    const std::filesystem::path path = **picked;
    auto load = [path]() -> std::expected<std::string, std::string> {
      auto bytes = read_file(path);
      if (!bytes) return bytes;
      if (!is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
      return bytes;
    };
    auto read = co_await run_blocking(std::move(load));
    if (!read) {
      st.run_result.set(Outcome{false, fmt::format("Read task failed: {}", read.error())});
    } else if (!*read) {
      st.run_result.set(Outcome{false, fmt::format("Failed to read {}: {}", path.string(), read->error())});
    } else {
      st.run_sql_text.set(std::move(**read));
      st.run_result.set(std::nullopt);
    }
  });
}

// The first sqlcmd location whose `test -x` succeeds in the container, if any.
std::optional<SqlcmdLocation> find_sqlcmd_in_container() {
  for (const auto& at : kSqlcmdLocations) {
    auto done = platform::run_capture(
        docker_command({"exec", std::string(kSqlDevContainer), "test", "-x", std::string(at.path)}), kSqlcmdProbeLimit);
    if (done && done->exit_code == 0) return at;
  }
  return std::nullopt;
}

void copy_shell_line(Scope& cx, const TabState& st) {
  const std::uint64_t copy = ++*st.copies;
  cx.spawn([st, copy]() -> asio::awaitable<void> {
    auto probe = [] { return find_sqlcmd_in_container(); };
    auto found = co_await rt::spawn_peer_wait(std::move(probe));
    co_await stop_if_cancelled();
    if (!found) {
      st.copy_note.set("⚠ sqlcmd not found in container — is SQL Dev running?");
    } else {
      std::string line = sqlcmd_command_line(*found, current_local_sql_password());
      auto write = [line] { return platform::clipboard()->set_text(line); };
      auto written = co_await run_blocking(std::move(write));
      if (written && *written)
        st.copy_note.set(fmt::format("📋 Copied{}", found->label));
      else
        st.copy_note.set(fmt::format("⚠ Detected{} — clipboard unavailable", found->label));
    }
    co_await sleep_for(kCopyNoteFor);
    if (*st.copies == copy) st.copy_note.set(std::nullopt);
  });
}

// A result row of one line (11 px type, 2 px padding, a 1 px border), and the result's box.
constexpr int kSqlRowHeight = 20;
constexpr int kSqlResultHeight = 300;

// One result set: its column names as the header, one row per returned row.
Element result_table(const SqlResultTable& t) {
  std::vector<Element> head;
  for (const auto& c : t.columns) head.push_back(th()(c.empty() ? std::string("(no name)") : c));
  // Only the rows in view are in the page: a result of many thousand rows stays quick.
  auto rows = std::make_shared<const std::vector<std::vector<std::string>>>(t.rows);
  ui::VirtualListProps vl;
  vl.count = rows->size();
  vl.row_height = kSqlRowHeight;
  vl.view_height = kSqlResultHeight;
  vl.cls = "sql-result-wrap";
  vl.rows_tag = "tbody";
  vl.frame = [head = std::move(head)](Element body) {
    return table().cls("sql-result-table")(thead()(tr()(head)), std::move(body));
  };
  vl.row = [rows](std::size_t i) {
    std::vector<Element> cells;
    for (const auto& v : (*rows)[i]) cells.push_back(td().cls_if(v == "NULL", "sql-null")(v));
    return tr().key(std::to_string(i))(std::move(cells));
  };
  const std::size_t n = rows->size();
  return div().cls("sql-result")(div().cls("sql-result-count")(fmt::format("{} row{}", grouped_count(n), n == 1 ? "" : "s")),
                                 virtual_list(std::move(vl)));
}

// A run's result sets as tables, then the lines that are not rows (counts and notes).
Element run_outcome_block(const Outcome& o) {
  std::vector<Element> parts;
  for (const auto& t : o.tables) parts.push_back(result_table(t));
  std::string notes;
  for (std::string_view line : split(o.text, "\n")) {
    if (trim(line).empty() || !is_sql_status_line(line)) continue;
    notes += std::string(trim(line)) + "\n";
  }
  if (!notes.empty()) parts.push_back(pre().cls("db-test-ok").style(kRunResultStyle)(std::string(trim(notes))));
  return div().cls("sql-run-result")(std::move(parts));
}

Element outcome_block(const std::optional<Outcome>& o, bool preformatted) {
  if (!o) return Element();
  if (o->ok && !o->tables.empty()) return run_outcome_block(*o);
  const std::string text(trim(o->text));
  if (preformatted) return pre().cls(o->ok ? "db-test-ok" : "db-test-error-detail").style(kRunResultStyle)(text);
  if (o->ok) return div().cls("db-test-ok").style("padding:4px 8px; font-size:12px;")(text);
  return div().cls("db-test-error-detail")(text);
}

Element forms_card(Scope& cx, const TabState& st) {
  Scope* scope = &cx;
  const std::string& new_name = st.new_db_name.get();
  const bool creating = st.creating_db.get();
  const std::string& run_db = st.run_database.get();
  const std::string& run_sql = st.run_sql_text.get();
  const bool running = st.running_sql.get();

  auto create = [scope, st] {
    const std::string name(trim(st.new_db_name.peek()));
    if (name.empty()) return;
    st.creating_db.set(true);
    st.create_result.set(std::nullopt);
    scope->spawn([scope, st, name]() -> asio::awaitable<void> {
      auto made = co_await create_database(name);
      if (made) record(st, Step{CreateSqlDatabase{name}});
      st.create_result.set(made ? Outcome{true, *made} : Outcome{false, made.error()});
      st.creating_db.set(false);
      reload_sql_tree(*scope, st);
    });
  };
  auto run = [scope, st] {
    const std::string database(trim(st.run_database.peek()));
    const std::string sql(trim(st.run_sql_text.peek()));
    if (database.empty() || sql.empty()) return;
    st.running_sql.set(true);
    st.run_result.set(std::nullopt);
    scope->spawn([scope, st, database, sql]() -> asio::awaitable<void> {
      auto ran = co_await run_sql_script_tables(database, sql);
      if (ran) record(st, Step{RunSql{database, sql, std::nullopt}});
      st.run_result.set(ran ? Outcome{true, ran->text, std::move(ran->tables)} : Outcome{false, ran.error()});
      st.running_sql.set(false);
      reload_sql_tree(*scope, st);
    });
  };

  return div().key("forms").cls("db-card")(
      div().cls("db-card-header")(span().cls("db-card-name")("Create Database"),
                                  span().cls("db-auth-badge cs")(std::string(kSqlDevContainer))),
      div().cls("db-field-row")(
          label().cls("db-field-label")("Name"),
          input()
              .cls("db-field-input")
              .attr("name", "new-db-name")
              .attr("placeholder", "e.g. mydb")
              .value(new_name)
              .on_input([st](const Event& e) {
                st.new_db_name.set(e.value);
                st.create_result.set(std::nullopt);
              }),
          button()
              .cls("btn btn-small btn-fetch")
              .attr("data-action", "create-db")
              .style("margin-left:8px; white-space:nowrap;")
              .disabled(creating || trim(new_name).empty())
              .on_click(create)(creating ? "Creating…" : "Create")),
      outcome_block(st.create_result.get(), false),
      div().cls("db-card-header").style("margin-top:12px;")(span().cls("db-card-name")("Run SQL")),
      div().cls("db-field-row")(label().cls("db-field-label")("Database"),
                                input()
                                    .cls("db-field-input")
                                    .attr("name", "run-database")
                                    .attr("placeholder", "e.g. mydb")
                                    .value(run_db)
                                    .on_input([st](const Event& e) {
                                      st.run_database.set(e.value);
                                      st.run_result.set(std::nullopt);
                                    })),
      div().cls("db-field-row").style("align-items:flex-start;")(
          label().cls("db-field-label")("SQL"),
          textarea()
              .cls("db-field-textarea")
              .attr("name", "run-sql")
              .style("font-family:monospace; font-size:12px; min-height:120px;")
              .attr("placeholder", kRunPlaceholder)
              .value(run_sql)
              .on_input([st](const Event& e) {
                st.run_sql_text.set(e.value);
                st.run_result.set(std::nullopt);
              })),
      div().style("display:flex; justify-content:flex-end; gap:6px; margin-top:4px;")(
          button()
              .cls("btn btn-small")
              .attr("data-action", "import-sql")
              .title("Load SQL from a .sql file on disk")
              .on_click([scope, st] { import_sql_file(*scope, st); })("📂 Import .sql"),
          button()
              .cls("btn btn-small btn-fetch")
              .attr("data-action", "run-sql")
              .disabled(running || trim(run_db).empty() || trim(run_sql).empty())
              .on_click(run)(running ? "Running…" : "▶ Run")),
      outcome_block(st.run_result.get(), true));
}

}  // namespace

namespace {

bool is_password_key(std::string_view part) {
  auto eq = part.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string key = to_lower_ascii(trim(part.substr(0, eq)));
  return key == "password" || key == "pwd";
}

// The password values of the string's parts, in order.
std::vector<std::string> password_values(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view part : split(text, ";"))
    if (is_password_key(part)) out.emplace_back(part.substr(part.find('=') + 1));
  return out;
}

}  // namespace

std::string mask_sql_passwords(std::string_view connection_string) {
  std::string out;
  bool first = true;
  for (std::string_view part : split(connection_string, ";")) {
    if (!first) out += ';';
    first = false;
    if (is_password_key(part) && part.size() > part.find('=') + 1)
      out += std::string(part.substr(0, part.find('=') + 1)) + std::string(kSqlPasswordMask);
    else
      out += part;
  }
  return out;
}

std::string unmask_sql_passwords(std::string_view typed, std::string_view stored) {
  const std::vector<std::string> old = password_values(stored);
  std::string out;
  bool first = true;
  std::size_t index = 0;
  for (std::string_view part : split(typed, ";")) {
    if (!first) out += ';';
    first = false;
    if (is_password_key(part)) {
      const std::string_view value = part.substr(part.find('=') + 1);
      if (trim(value) == kSqlPasswordMask && index < old.size()) {
        out += std::string(part.substr(0, part.find('=') + 1)) + old[index];
        ++index;
        continue;
      }
      ++index;
    }
    out += part;
  }
  return out;
}

std::string shell_single_quote(std::string_view text) {
  return "'" + replace_all(text, "'", "'\\''") + "'";
}

std::string sqlcmd_command_line(const SqlcmdLocation& at, std::string_view password) {
  return fmt::format("docker exec -it {} {} -S localhost -U sa -P {}{} -d master", kSqlDevContainer, at.path,
                     shell_single_quote(password), at.extra);
}

std::string sql_host_under_test(const SqlConnectionTarget& target, const SettingStore& edits) {
  switch (target.auth) {
    case SqlAuthKind::ConnectionString:
      return parse_sql_server_host(edit_text(edits, target.connection_string_setting)).value_or("");
    case SqlAuthKind::ManagedServiceIdentity:
      return edit_text(edits, target.server_setting);
    case SqlAuthKind::Other:
      break;
  }
  return {};
}

Element SqlTab(Scope& cx, const SqlTabProps& p) {
  const auto& st = cx.use_hook<TabState>([&] {
    TabState s;
    if (auto* ctx = cx.try_use_context<MainContext>()) {
      s.recorder = ctx->recorder;
      s.sql_status = ctx->sql_status;
    }
    if (auto* probe = cx.try_use_context<SqlTabProbe>()) s.report_loads = probe->loads_open;
    return s;
  });
  Scope* scope = &cx;
  cx.use_hook<bool>([&] {
    reload_sql_tree(cx, st);
    // The tree follows changes made elsewhere; a pass is skipped while a load is still
    // open, so a server that never answers cannot gather stuck logins.
    cx.spawn([scope, st]() -> asio::awaitable<void> {
      for (;;) {
        co_await sleep_for(kTreeReloadEvery);
        if (*st.loads_open == 0) reload_sql_tree(*scope, st);
      }
    });
    return true;
  });

  const bool loading = st.tree_loading.get();
  const auto& tree = st.db_tree.get();
  const std::optional<std::string>& note = st.copy_note.get();

  std::vector<Element> out;
  if (p.connections.empty())
    out.push_back(div().key("empty").cls("empty-state")("No SQL connections found in connections.json"));
  out.push_back(div().key("title").cls("db-section-title")(
      "🛠 SQL Dev Console",
      button()
          .cls("btn btn-small")
          .attr("data-action", "refresh")
          .style("margin-left:8px; font-size:11px;")
          .disabled(loading)
          .on_click([scope, st] { reload_sql_tree(*scope, st); })(loading ? "↻ …" : "↻ Refresh"),
      button()
          .cls("btn btn-small")
          .attr("data-action", "copy-shell")
          .style("margin-left:6px; font-size:11px;")
          .title("Copy a docker-exec sqlcmd command line to the clipboard")
          .on_click([scope, st] { copy_shell_line(*scope, st); })("📋 Copy shell command"),
      note ? std::optional<Element>(
                 span().cls("db-copy-note").style("margin-left:8px; font-size:11px; color: var(--text2);")(*note))
           : std::nullopt));
  if (tree.empty()) {
    out.push_back(div().key("tree").cls("db-card db-tree")(
        span().style("font-size:12px; opacity:0.6;")("No databases yet — create one below.")));
  } else {
    std::vector<Element> rows;
    for (const auto& d : tree) rows.push_back(database_row(cx, st, d));
    out.push_back(div().key("tree").cls("db-card db-tree").style("padding:6px 8px;")(std::move(rows)));
  }
  out.push_back(forms_card(cx, st));
  for (const auto& c : p.connections) out.push_back(connection_card(cx, c, p.setting_edits, st));
  return div().cls("sql-tab")(std::move(out));
}

}  // namespace corvane::screens
