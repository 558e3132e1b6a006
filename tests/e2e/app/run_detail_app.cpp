// The run detail view mounted alone for its browser test, benchmark and screenshots: a
// project window's shared state with the management API at CORVANE_RD_MGMT_BASE and the
// workspace at CORVANE_RD_WORKSPACE, a harness bar that selects a workflow (as the list
// does), marks it live and switches the theme, the view itself, and the log panel whose
// tailer follows the storage emulator's debug log at CORVANE_RD_DEBUG_LOG.
#include "handlers/local_services.h"
#include "components/global_style.h"
#include "screens/log_panel/log_panel.h"
#include "handlers/workflows/run_request.h"
#include "handlers/workflows/workflow_select.h"
#include "window_state/main_context.h"
#include "screens/run_detail/run_detail.h"
#include "services/workflows/management_base.h"
#include "services/workflows/workflows.h"
#include "ui/component.h"
#include "panel_app.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

using corvane::e2e::NoProps;

std::string env_or(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  auto light = cx.use_signal(false);
  auto flag = cx.use_signal(false);
  auto& ctx = cx.use_hook<MainContext>([&] { return new_main_context(light, flag, local_service_kinds()); });
  cx.provide_context(ctx);
  const std::string workspace = env_or("CORVANE_RD_WORKSPACE", "/tmp");
  cx.use_coroutine([ctx]() -> asio::awaitable<void> {
    const std::string base = env_or("CORVANE_RD_MGMT_BASE");
    if (base.empty()) co_return;
    set_management_api_base(base);
    auto listed = co_await list_workflows();
    if (listed) ctx.workflows.set(std::move(*listed));
    ctx.service(ServiceKey::Azurite).status.set(ServiceStatus::Running);
    ctx.service(ServiceKey::FuncHost).status.set(ServiceStatus::Running);
  });

  std::vector<Element> picks;
  for (const auto& w : ctx.workflows.get())
    picks.push_back(
        button().key(w.name).cls("pick-workflow").attr("data-name", w.name).on_click([ctx, workspace, n = w.name] {
          select_workflow(workflow_select_handles(ctx, {}), n, workspace);
        })(w.name));
  const auto sel = ctx.selected_workflow.get();
  const bool live = sel && ctx.running_workflows.get().contains(*sel);

  // NOLINTBEGIN(bugprone-unchecked-optional-access): the service table gives these services a
  // log tab, and a run dialog is read where it is shown
  Element log_area =
      screens::log_panel(screens::LogPanelProps{.workspace = workspace,
                                                .console_log = ctx.logs,
                                                .azurite_log = (*ctx.service(ServiceKey::Azurite).log_tab),
                                                .sb_log = (*ctx.service(ServiceKey::ServiceBus).log_tab),
                                                .java_log = (*ctx.service(ServiceKey::JavaHost).log_tab),
                                                .sqldev_log = (*ctx.service(ServiceKey::Sql).log_tab),
                                                .on_clear_console = [l = ctx.logs] { l.set({}); },
                                                .debug_log = env_or("CORVANE_RD_DEBUG_LOG")});
  return div().style("display:flex;flex-direction:column;height:100vh")(
      div().id("harness").style("display:flex;gap:8px;align-items:center;padding:4px 10px;font-size:12px")(
          std::move(picks),
          span().id("azurite-lines")(std::to_string((*ctx.service(ServiceKey::Azurite).log_tab).get().size())),
          span().id("dialog")(ctx.run_dialog.get() ? "dialog:" + ctx.run_dialog.get()->workflow : "no-dialog"),
          // NOLINTEND(bugprone-unchecked-optional-access)
          button().id("toggle-live").on_click([ctx] {
            auto s = ctx.selected_workflow.peek();
            if (!s) return;
            ctx.running_workflows.update([&](NameSet& set) {
              if (!set.erase(*s)) set.insert(*s);
            });
          })(live ? "stop live" : "make live"),
          button().id("toggle-theme").on_click([light] {
            const bool now = !light.peek();
            light.set(now);
            run_script(fmt::format("document.body.className = '{}';", now ? "light" : ""));
          })("theme")),
      div()
          .id("detail-host")
          .style("display:flex;flex:1;min-height:0")(screens::run_detail::run_detail_view(workspace)),
      div().id("log-host").style("display:flex;flex-direction:column;height:160px")(std::move(log_area)));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Run detail", Root); }
