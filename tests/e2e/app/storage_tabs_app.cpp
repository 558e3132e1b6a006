// The data panel with the storage emulator running, for the Blob and SFTP tabs' browser
// test and screenshots. The panel starts closed; "#toggle-panel" opens and closes it.
//   CORVANE_ST_WORKSPACE   the workspace whose lists the panel is given (gathered at start)
//   CORVANE_ST_BLOB_URL    the Blob service's base URL (an emulator on a free port)
#include "components/global_style.h"
#include "runtime/runtime.h"
#include "screens/data_panel/data_panel.h"
#include "services/data_panel/data_panel.h"
#include "services/storage/azurite_client.h"
#include "ui/component.h"
#include "panel_app.h"

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;
using namespace corvane::screens;

using corvane::e2e::env_text;
using corvane::e2e::NoProps;

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  const std::string workspace = env_text("CORVANE_ST_WORKSPACE");
  auto open = cx.use_signal(false);
  const auto& gathered = cx.use_hook<DataPanelConnections>(
      [&] { return gather_data_panel_connections(std::filesystem::path(workspace)); });
  DataPanelInputs in;
  in.workspace = workspace;
  in.connections = gathered;
  in.storage_running = true;
  in.open = open;
  return div().style("display:flex;height:100vh;justify-content:flex-end;background:var(--bg0)")(
      div().id("harness").style("position:fixed;left:4px;bottom:4px;z-index:9")(
          button().id("toggle-panel").on_click([open] { open.set(!open.peek()); })("panel"),
          corvane::e2e::theme_toggle()),
      div().id("db-panel-slot").attr("class", open.get() ? "open" : "")(data_panel(std::move(in))));
}

}  // namespace

int main() {
  if (const std::string url = env_text("CORVANE_ST_BLOB_URL"); !url.empty()) {
    AzuriteClientSettings settings;
    settings.base_url = url;
    set_azurite_client_settings(settings);
  }
  return corvane::e2e::run_panel_app("Storage tabs", Root);
}
