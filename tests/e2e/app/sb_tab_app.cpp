// The data panel's Service Bus tab mounted alone with a status line, for its browser test
// and screenshots.
//   CORVANE_SB_QUEUES     the project's queues, comma-separated (trigger workflow "wf" on each)
//   CORVANE_SB_PORT       the broker port the tab's actions use
//   CORVANE_SB_WORKSPACE  the project folder handed to the tab
#include "handlers/local_services.h"
#include "components/global_style.h"
#include "runtime/runtime.h"
#include "screens/data_panel/sb_tab.h"
#include "window_state/main_context.h"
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
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(Signal<bool>(false), Signal<bool>(false), local_service_kinds()); });
  cx.provide_context(ctx);
  auto open = cx.use_signal(true);
  auto tab = cx.use_signal(std::string("sb"));
  auto status = cx.use_signal(PanelStatus{});
  auto subscription = cx.use_signal(std::optional<std::string>{});
  const auto& refs = cx.use_hook<std::vector<SbQueueRef>>([] {
    std::vector<SbQueueRef> out;
    std::string list = env_text("CORVANE_SB_QUEUES");
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      if (comma > at) out.push_back({.queue = list.substr(at, comma - at), .trigger_workflows = {"wf"}});
      at = comma + 1;
    }
    return out;
  });
  std::optional<Element> line;
  if (const auto& st = status.get())
    line = div().cls(st->second ? "settings-status error" : "settings-status ok")(st->first);
  return div().style("display:flex;height:100vh;justify-content:flex-end;background:var(--bg0)")(
      div().id("harness").style("position:fixed;left:4px;bottom:4px;z-index:9")(
          button().id("clear-status").on_click([status] { status.set(std::nullopt); })("clear"),
          corvane::e2e::theme_toggle()),
      div()
          .cls("db-panel")
          .style("width:620px;overflow:auto")(
              div().id("status")(std::move(line)),
              div().cls("tab-pane")(component(
                  SbTab,
                  SbTabProps{refs, "localhost", env_text("CORVANE_SB_WORKSPACE"), subscription, open, tab, status},
                  "SbTab"))));
}

}  // namespace

int main() {
  if (const char* port = std::getenv("CORVANE_SB_PORT"); port && *port)
    corvane::override_local_broker_port(static_cast<std::uint16_t>(std::atoi(port)));
  return corvane::e2e::run_panel_app("Service Bus", Root);
}
