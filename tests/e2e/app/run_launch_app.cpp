// Running a workflow from the window, mounted alone for its browser test and screenshots:
// the workflow list (fed by the management API at CORVANE_RL_MGMT_BASE) whose ▶ opens the
// run request for the workspace at CORVANE_RL_WORKSPACE, a bare stand-in for the Run
// dialog that shows the request and confirms it, and the console log panel that the run
// task and the live follow write. CORVANE_RL_SB_PORT points the Service Bus probe and
// send at another port.
#include "components/global_style.h"
#include "screens/log_panel/log_panel.h"
#include "screens/workflows_view/workflow_list.h"
#include "handlers/workflows/run_request.h"
#include "runtime/runtime.h"
#include "services/workflows/management_base.h"
#include "services/workflows/workflows.h"
#include "ui/component.h"
#include "panel_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

using corvane::e2e::NoProps;

// Only an unset variable gives the fallback; one set to nothing gives an empty string.
std::string env_or(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// `h` is the bundle passed to the run functions. The four log signals beside it are there because
// the log panel takes one for each of its tabs; no code here writes to them.
struct Harness {
  RunLaunchHandles h;
  Signal<std::vector<std::string>> azurite, sb, java, sqldev;
  Signal<std::string> list_error;
  Signal<bool> light;
};

// An unordered_set has no fixed iteration order, so the names are sorted to give the same text for
// the same set: {b, a} becomes "a,b". An empty set gives an empty string.
std::string joined(const std::unordered_set<std::string>& names) {
  std::vector<std::string> v(names.begin(), names.end());
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& n : v) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Both branches use the id pending-run, so the element can be found whether or not a request is
// waiting. For the target, a blob container wins over a queue, and the trigger's name is shown
// when neither is set: a request with only the queue "orders" reads "queue orders".
Element pending_run(const Harness& hs, const std::string& workspace) {
  const auto& state = hs.h.run_dialog.get();
  if (!state) return div().id("pending-run").cls("empty-state")("No run requested");
  return div().id("pending-run")(
      div()(span()("Run "), strong().id("pending-workflow")(state->workflow), span()(" · "),
            span().id("pending-kind")(state->trigger_kind), span()(" · "),
            span().id("pending-target")(state->blob_container ? "blob " + *state->blob_container
                                        : state->sb_queue     ? "queue " + *state->sb_queue
                                                              : "trigger " + state->trigger_name)),
      pre().id("pending-body").style("margin:6px 0;font-size:12px")(state->body),
      button().id("confirm-run").on_click([h = hs.h, s = *state, workspace] {
        // Works on the copy `s` taken at render, so what is confirmed is what was shown, even if
        // run_dialog has changed since. A request without a queue passes an empty string. Several
        // neighbouring arguments are strings, so keep their order when editing.
        confirm_run(h, s.workflow, s.trigger_name, s.trigger_kind, s.sb_queue.value_or(""), s.body, workspace);
      })("Confirm"),
      button().id("cancel-run").on_click([d = hs.h.run_dialog] { d.set(std::nullopt); })("Cancel"));
}

// A click on a row's run button goes through on_run to open_run_dialog; pending_run renders
// whatever run_dialog holds, and its Confirm button passes that to confirm_run. The rows and the
// harness bar are drawn from the same handles, which is how the progress of a run becomes visible.
Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  Scope* scope = &cx;
  auto& hs = cx.use_hook<Harness>([scope] {
    Harness s;
    // Tasks started through the handles run in Root's scope, not in that of the list or the button
    // that was clicked. The raw pointer is valid only as long as that scope, so a copy of the
    // handles must not outlive it.
    s.h.spawn = [scope](std::function<rt::awaitable<void>()> task) { scope->spawn(std::move(task)); };
    // Unset, empty or non-numeric text parses to 0 and keeps the default port already in the
    // options; "5673" replaces it.
    if (auto port = std::strtol(env_or("CORVANE_RL_SB_PORT", "0").c_str(), nullptr, 10); port > 0)
      s.h.options.sb_port = static_cast<std::uint16_t>(port);
    return s;
  });
  const std::string workspace = env_or("CORVANE_RL_WORKSPACE");
  cx.use_coroutine([h = hs.h, err = hs.list_error]() -> asio::awaitable<void> {
    const std::string base = env_or("CORVANE_RL_MGMT_BASE");
    if (base.empty()) co_return;
    // The base must be set before list_workflows is called, or the request would not go to the
    // address given. A failed listing leaves the workflows as they were and puts its error in the
    // harness bar; an empty base ends the coroutine earlier, with no list and no error.
    set_management_api_base(base);
    auto listed = co_await list_workflows();
    if (listed) h.workflows.set(std::move(*listed));
    else err.set(listed.error());
  });

  const auto& h = hs.h;
  // Selecting a row only sets the signal, while running one goes through open_run_dialog. The
  // three empty fields are details this harness doesn't gather.
  screens::WorkflowListProps lp{
      .workflows = h.workflows.get(),
      .selected = h.store.selected_workflow.get(),
      .running = h.store.live.get(),
      .with_runs = h.store.workflows_with_runs.get(),
      .uses_sql = {},
      .msi_trigger = {},
      .connectors = {},
      .last_triggered = h.trigger_times.get(),
      .on_select = [sel = h.store.selected_workflow](std::string n) { sel.set(std::move(n)); },
      .on_run =
          [h, workspace](screens::WorkflowRunRequest r) {
            open_run_dialog(h, workspace, r.name, r.trigger_name, r.trigger_type);
          }};

  // The panel gets the same log signal the run handles carry, so clearing it here empties the log
  // itself and not just the view.
  Element log_area = screens::log_panel(screens::LogPanelProps{.workspace = workspace,
                                                               .console_log = h.logs,
                                                               .azurite_log = hs.azurite,
                                                               .sb_log = hs.sb,
                                                               .java_log = hs.java,
                                                               .sqldev_log = hs.sqldev,
                                                               .on_clear_console = [l = h.logs] { l.set({}); },
                                                               .debug_log = {}});

  // Keyed by run name, so a row keeps its identity when its status changes; the names must be
  // unique within the list. The action rows below follow the same rule.
  std::vector<Element> run_rows;
  for (const auto& r : h.store.runs.get())
    run_rows.push_back(li().key(r.name).cls("harness-run")(r.name + " " + r.properties.status));
  std::vector<Element> action_rows;
  for (const auto& a : h.store.run_actions.get())
    action_rows.push_back(li().key(a.name).cls("harness-action")(a.name + " " + a.properties.status));

  return div().style("display:flex;flex-direction:column;height:100vh")(
      div().id("harness").style("display:flex;gap:12px;align-items:center;padding:6px 10px")(
          span()("selected: "), span().id("selected")(h.store.selected_workflow.get().value_or("")), span()("tab: "),
          span().id("detail-tab")(h.detail_tab.get()), span()("live: "), span().id("live")(joined(h.store.live.get())),
          span().id("list-error")(hs.list_error.get()), button().id("toggle-theme").on_click([light = hs.light] {
            // The script replaces the body's whole class attribute, so any other class set there
            // would be lost. The signal and the page must change together, since the next click
            // works from the signal alone.
            const bool now = !light.peek();
            light.set(now);
            run_script(fmt::format("document.body.className = '{}';", now ? "light" : ""));
          })("theme")),
      div().style("display:flex;height:300px;gap:10px")(
          div().id("list-host").style("display:flex;width:320px")(screens::workflow_list(std::move(lp))),
          div()
              .id("run-host")
              .style("flex:1;padding:8px;overflow:auto")(pending_run(hs, workspace),
                                                         ul().id("harness-runs")(std::move(run_rows)),
                                                         ul().id("harness-actions")(std::move(action_rows)))),
      div().id("log-host").style("display:flex;flex-direction:column;height:360px")(std::move(log_area)));
}

}  // namespace

// Each page session builds its own Root, and with it its own Harness, so selections and logs are
// not shared between pages.
int main() { return corvane::e2e::run_panel_app("Run launch", Root); }
