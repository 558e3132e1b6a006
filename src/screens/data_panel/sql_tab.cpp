#include "screens/data_panel/sql_tab.h"

#include <chrono>

#include "screens/data_panel/sql_tab_state.h"
#include "window_state/main_context.h"
#include "ui/clock.h"
#include "services/app/app_config.h"
#include "services/app/tools.h"
#include "services/app/local_endpoints.h"
#include "services/scenario/recorder.h"
#include "services/sql/sql_admin.h"
#include "services/sql/sql_runner.h"

namespace corvane::screens::sql_tab {

void record(const TabState& st, Step step) {
  if (st.recorder) record_step(*st.recorder, std::move(step));
}

}  // namespace corvane::screens::sql_tab

namespace corvane::screens {

using namespace ui;
using namespace std::chrono_literals;
using namespace sql_tab;

namespace {

// How often the tree is loaded while the tab is mounted.
constexpr auto kTreeReloadEvery = 3s;

}  // namespace

Element SqlTab(Scope& cx, const SqlTabProps& p) {
  const auto& st = cx.use_hook<TabState>([&] {
    TabState s;
    if (auto* ctx = cx.try_use_context<MainContext>()) {
      s.recorder = ctx->recorder;
      s.sql_status = ctx->service(ServiceKey::Sql).status;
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
