#include "screens/data_panel/sql_tab_state.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "screens/screen_tasks.h"
#include "ui/virtual_list.h"

namespace corvane::screens::sql_tab {

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRunPlaceholder =
    "CREATE SCHEMA myschema;\nCREATE TABLE [myschema].[MyTable] (\n  Id INT IDENTITY(1,1) PRIMARY KEY,\n  Name "
    "NVARCHAR(100)\n);";
constexpr const char* kRunResultStyle = "font-size:11px; white-space:pre-wrap; margin:4px 0 0;";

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
  return div().cls("sql-result")(
      div().cls("sql-result-count")(fmt::format("{} row{}", grouped_count(n), n == 1 ? "" : "s")),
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

}  // namespace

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
      div().cls("db-field-row")(label().cls("db-field-label")("Name"),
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
      div().cls("db-card-header").cls("dp-space-above")(span().cls("db-card-name")("Run SQL")),
      div().cls("db-field-row")(label().cls("db-field-label")("Database"), input()
                                                                               .cls("db-field-input")
                                                                               .attr("name", "run-database")
                                                                               .attr("placeholder", "e.g. mydb")
                                                                               .value(run_db)
                                                                               .on_input([st](const Event& e) {
                                                                                 st.run_database.set(e.value);
                                                                                 st.run_result.set(std::nullopt);
                                                                               })),
      div()
          .cls("db-field-row")
          .cls("dp-top")(label().cls("db-field-label")("SQL"),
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

}  // namespace corvane::screens::sql_tab
