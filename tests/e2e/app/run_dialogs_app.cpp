// The Workflows view and the two run dialogs the project window hosts, mounted alone on a
// shared window state for their browser test and screenshots: the workflow list read
// from the project at CORVANE_RD_WORKSPACE, the Run dialog its ▶ opens, the readiness gate
// a confirm of a workflow that is not ready opens, and the console log they write.
#include "handlers/local_services.h"
#include "components/global_style.h"
#include "screens/log_panel/log_panel.h"
#include "panel_app.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "screens/workflows_view/workflows_view.h"
#include "services/project/workspace_scans.h"
#include "ui/component.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

std::string env_or(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

Element Root(Scope& cx, const e2e::NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(Signal<bool>(false), Signal<bool>(false), local_service_kinds()); });
  cx.provide_context(ctx);
  const std::string workspace = env_or("CORVANE_RD_WORKSPACE");
  cx.use_coroutine([workspace, workflows = ctx.workflows]() -> asio::awaitable<void> {
    auto job = [workspace] { return scan_workflow_triggers(workspace); };
    workflows.set(co_await rt::spawn_blocking(std::move(job)));
  });

  // NOLINTBEGIN(bugprone-unchecked-optional-access): the service table gives these services a
  // log tab
  Element log_area =
      screens::log_panel(screens::LogPanelProps{.workspace = workspace,
                                                .console_log = ctx.logs,
                                                .azurite_log = (*ctx.service(ServiceKey::Azurite).log_tab),
                                                .sb_log = (*ctx.service(ServiceKey::ServiceBus).log_tab),
                                                .java_log = (*ctx.service(ServiceKey::JavaHost).log_tab),
                                                .sqldev_log = (*ctx.service(ServiceKey::Sql).log_tab),
                                                // NOLINTEND(bugprone-unchecked-optional-access)
                                                .on_clear_console = [l = ctx.logs] { l.set({}); },
                                                .debug_log = {}});
  return div().id("app")(
      div().id("harness").style("display:flex;gap:12px;align-items:center;padding:6px 10px")(
          span()("gate: "), span().id("gate-state")(ctx.run_gate.get() ? "open" : "closed"), span()("live: "),
          span().id("live")(fmt::format("{}", ctx.running_workflows.get().size())),
          button().id("push-line").on_click([logs = ctx.logs] {
            push_log(logs, "harness line", LogLevel::Info);
          })("line"),
          button().id("toggle-theme").on_click([light = ctx.light_theme] {
            const bool now = !light.peek();
            light.set(now);
            run_script(fmt::format("document.body.className = '{}';", now ? "light" : ""));
          })("theme")),
      div().id("main").style("display:flex;height:360px")(screens::workflows_view(ctx, workspace)),
      div().id("log-host").style("display:flex;flex-direction:column;height:320px")(std::move(log_area)),
      screens::run_dialogs(workspace));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Run dialogs", Root); }
