// The data panel mounted alone in an open slot, for its browser test and screenshots.
// With the argument --tab-labels it prints the chips' labels, one a line in the table's
// order, and ends.
//   CORVANE_DP_WORKSPACE        the workspace whose lists the panel is given (gathered at start)
//   CORVANE_DP_TAB              the tab to show first (default: the panel's own)
//   CORVANE_DP_RENDER_LIMIT_MS  how long a `dotnet script` render may run (default: the program's)
//   CORVANE_DP_SQL_PORT         the port of the local SQL server the SQL tab talks to (default 1433)
// A counter button outside the panel shows that the window answers while work runs.
#include "components/global_style.h"
#include "runtime/runtime.h"
#include "screens/data_panel/data_panel.h"
#include "screens/data_panel/data_panel_tabs.h"
#include "screens/data_panel/maps_tab.h"
#include "services/data_panel/data_panel.h"
#include "services/sql/sql_runner.h"
#include "ui/component.h"
#include "panel_app.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

using namespace corvane;
using namespace corvane::ui;
using namespace corvane::screens;

using corvane::e2e::env_text;
using corvane::e2e::NoProps;

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  const std::string workspace = env_text("CORVANE_DP_WORKSPACE");
  if (const std::string limit = env_text("CORVANE_DP_RENDER_LIMIT_MS"); !limit.empty())
    cx.provide_context(MapsTabLimits{std::chrono::milliseconds(std::stol(limit))});
  const std::string first_tab = env_text("CORVANE_DP_TAB");
  cx.provide_context(DataPanelProbe{[first_tab](const DataPanelTabInputs& t) {
    if (!first_tab.empty()) t.active_tab.set(first_tab);
  }});
  auto open = cx.use_signal(true);
  auto pings = cx.use_signal(0);
  const auto& gathered = cx.use_hook<DataPanelConnections>(
      [&] { return gather_data_panel_connections_without_sftp(std::filesystem::path(workspace)); });
  DataPanelInputs in;
  in.workspace = workspace;
  in.connections = gathered;
  in.open = open;
  return div().style("display:flex;height:100vh;justify-content:flex-end;background:var(--bg0)")(
      div().id("harness").style("position:fixed;left:4px;bottom:4px;z-index:9")(
          button().id("ping").on_click([pings] { pings.set(pings.peek() + 1); })(std::to_string(pings.get())),
          corvane::e2e::theme_toggle()),
      div().id("db-panel-slot").attr("class", open.get() ? "open" : "")(data_panel(std::move(in))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--tab-labels") == 0) {
    for (const DataPanelTab& tab : data_panel_tabs()) std::cout << tab.label() << '\n';
    return 0;
  }
  if (const std::string port = env_text("CORVANE_DP_SQL_PORT"); !port.empty())
    corvane::override_local_sql_port(static_cast<std::uint16_t>(std::stoi(port)));
  return corvane::e2e::run_panel_app("Data panel", Root);
}
