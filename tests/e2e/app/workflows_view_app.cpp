// The Workflows view's panels mounted alone, for their browser test, screenshots and the
// list's filter benchmark:
//   - the workflow list, fed by list_workflows from the management API at
//     CORVANE_WV_MGMT_BASE (or CORVANE_WV_COUNT generated workflows);
//   - the outline rail of the workflow.json at CORVANE_WV_OUTLINE beside its source view;
//   - the Functions panel on the folder CORVANE_WV_FUNC_FOLDER, with a clipboard kept in
//     memory that the harness shows.
#include "components/global_style.h"
#include "screens/run_detail/outline_rail.h"
#include "screens/workflows_view/workflow_list.h"
#include "core/fs.h"
#include "platform/dialogs.h"
#include "runtime/runtime.h"
#include "screens/func_panel/func_panel.h"
#include "services/workflows/management_base.h"
#include "services/workflows/workflows.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

std::string env_or(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

struct Harness {
  Signal<std::vector<WorkflowItem>> workflows;
  Signal<std::optional<std::string>> selected;
  Signal<std::string> last_run;
  Signal<std::string> list_error;
  Signal<screens::CollapsedRows> collapsed;
  Signal<ServiceStatus> java_status;
  std::shared_ptr<ManagedProcess> java_slot = std::make_shared<ManagedProcess>();
  ConsoleLog logs;
  Signal<std::vector<std::string>> java_log;
  Signal<std::string> clipboard_text;
  Signal<bool> light;
};

std::vector<WorkflowItem> generated(long n) {
  static const char* types[] = {"Request", "Recurrence", "ServiceProvider", "ApiConnection"};
  std::vector<WorkflowItem> out;
  for (long i = 0; i < n; ++i) {
    WorkflowItem w;
    w.name = fmt::format("{}-flow-{:04}", i % 3 ? "orders" : "check", i);
    w.trigger_name = "manual";
    w.trigger_type = types[i % 4];
    if (i % 4 == 2) w.service_provider_id = "/serviceProviders/serviceBus";
    w.healthy = i % 17 != 0;
    w.disabled = i % 23 == 0;
    out.push_back(std::move(w));
  }
  return out;
}

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  auto& h = cx.use_hook<Harness>([] { return Harness{}; });
  cx.use_coroutine([h]() -> asio::awaitable<void> {
    if (long n = std::strtol(env_or("CORVANE_WV_COUNT", "0").c_str(), nullptr, 10); n > 0) {
      h.workflows.set(generated(n));
      co_return;
    }
    const std::string base = env_or("CORVANE_WV_MGMT_BASE");
    if (base.empty()) co_return;
    set_management_api_base(base);
    auto listed = co_await list_workflows();
    if (listed) h.workflows.set(std::move(*listed));
    else h.list_error.set(listed.error());
  });

  screens::WorkflowListProps lp{.workflows = h.workflows.get(),
                                .selected = h.selected.get(),
                                .running = {},
                                .with_runs = {},
                                .uses_sql = {},
                                .msi_trigger = {},
                                .connectors = {},
                                .last_triggered = {},
                                .on_select = [sel = h.selected](std::string n) { sel.set(std::move(n)); },
                                .on_run =
                                    [run = h.last_run](screens::WorkflowRunRequest r) {
                                      run.set(fmt::format("{}|{}|{}", r.name, r.trigger_name, r.trigger_type));
                                    }};

  Element outline_host = div().id("outline-host").style("display:flex;height:320px");
  if (const std::string path = env_or("CORVANE_WV_OUTLINE"); !path.empty()) {
    const std::string text = read_file(path).value_or("");
    const auto rows = outline::build_workflow_outline(text);
    std::vector<Element> lines;
    outline_host.children(
        div().cls("outline-rail")(screens::outline_rail_items(rows, h.collapsed.get(), std::nullopt, h.collapsed)),
        pre().id("source-pre").style("flex:1;overflow:auto;margin:0;line-height:18px;font-size:12px")(text));
  }

  Element func_host = div().id("func-host").style("display:flex;height:360px");
  if (const std::string folder = env_or("CORVANE_WV_FUNC_FOLDER"); !folder.empty()) {
    func_host.children(
        screens::func_panel(screens::FuncPanelProps{folder, h.java_status, h.java_slot, h.logs, h.java_log}));
  }

  std::vector<Element> log_lines;
  for (const auto& e : h.logs.get()) log_lines.push_back(div().cls("harness-log")(e.text));

  return div().style("display:flex;flex-direction:column;height:100vh")(
      div().id("harness")(span().id("selected")(h.selected.get().value_or("")), " ",
                          span().id("last-run")(h.last_run.get()), " ", span().id("list-error")(h.list_error.get()),
                          " ", button().id("read-clipboard").on_click([t = h.clipboard_text] {
                            t.set(platform::clipboard()->text().value_or(""));
                          })("read clipboard"),
                          pre().id("clipboard-text").style("display:none")(h.clipboard_text.get()),
                          button().id("toggle-theme").on_click([light = h.light] {
                            const bool now = !light.peek();
                            light.set(now);
                            run_script(fmt::format("document.body.className = '{}';", now ? "light" : ""));
                          })("theme"),
                          div().id("harness-logs").style("display:none")(std::move(log_lines))),
      div().id("list-host").style("display:flex;height:360px")(screens::workflow_list(std::move(lp))),
      std::move(outline_host), std::move(func_host));
}

}  // namespace

int main() {
  platform::set_clipboard(std::make_shared<platform::MemoryClipboard>());
  auto& rt = rt::Runtime::global();
  WindowConfig config;
  config.title = "Workflows view";
  const char* data = std::getenv("CORVANE_WIRE_DATA");
  config.data_dir = data ? data : "/tmp";
  // Tests open and close pages one after another; a slow machine must not close the
  // window between two of them.
  config.page_grace = std::chrono::minutes(10);
  int rc = run_windows(
      rt, config, [&rt](int) -> std::unique_ptr<PageSession> { return make_app(rt.ui_context(), Root, NoProps{}); },
      ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
