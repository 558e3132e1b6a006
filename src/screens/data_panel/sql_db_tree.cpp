#include "screens/data_panel/sql_tab_state.h"

#include <fmt/format.h>

#include "services/app/local_endpoints.h"

namespace corvane::screens::sql_tab {

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr const char* kConfirmStyle = "font-size:10px; padding:0 5px; background:var(--red,#f85149); color:#fff;";
constexpr const char* kSmallActionStyle = "font-size:10px; padding:0 5px; opacity:0.7;";

void set_loads(const TabState& st, int delta) {
  *st.loads_open += delta;
  st.tree_loading.set(*st.loads_open > 0);
  if (st.report_loads) st.report_loads(*st.loads_open);
}

}  // namespace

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

namespace {

std::string drop_key_db(const std::string& db) { return fmt::format("db::{}", db); }
std::string drop_key_table(const std::string& db, const SqlTableInfo& t) {
  return fmt::format("{}::{}:{}", db, t.schema, t.table);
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
    out.push_back(button().cls("btn btn-small").style("font-size:10px; padding:0 4px;").on_click([st] {
      st.pending_drop.set(std::nullopt);
    })("✕"));
  } else {
    out.push_back(
        button().cls("btn btn-small").style(kSmallActionStyle).title(std::move(arm_title)).on_click([st, key] {
          st.pending_drop.set(key);
        })(std::move(arm_label)));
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

}  // namespace

Element database_row(Scope& cx, const TabState& st, const SqlDatabaseEntry& d) {
  const bool expanded = st.expanded_dbs.get().contains(d.name);
  Scope* scope = &cx;
  std::vector<Element> drop =
      two_click_drop(st, drop_key_db(d.name), "Click again to drop database", "Drop database — requires confirmation",
                     "🗑", [scope, st, name = d.name] {
                       change_task(
                           *scope, st, [name] { return drop_database(name); }, Step{DropSqlDatabase{name}});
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

}  // namespace corvane::screens::sql_tab
