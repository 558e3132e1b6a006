// The project window's Azure side mounted alone, for its browser test and screenshots:
// the panel toggles, the link dialog's slot, the side-panel slots, the console log and
// the setup state the banners would show.
//   CORVANE_AZURE_WORKSPACE   the workspace root folder
// The workflow list is read from the project's folders; the Azure CLI counts as signed in.
#include "handlers/local_services.h"
#include "components/global_style.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "screens/screen_tasks.h"
#include "screens/side_panels/side_panels.h"
#include "services/project/workspace_scans.h"
#include "ui/component.h"
#include "panel_app.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

using corvane::e2e::NoProps;

std::string setup_text(const std::optional<SetupState>& s) {
  if (!s) return "checking";
  if (auto* n = std::get_if<setup_state::NeedsValues>(&*s)) {
    std::string out = "needs values:";
    for (const auto& k : n->need_value) out += " " + k;
    return out;
  }
  if (std::holds_alternative<setup_state::Ready>(*s)) return "ready";
  return "other";
}

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  const char* env = std::getenv("CORVANE_AZURE_WORKSPACE");
  const std::string ws = env ? env : "";
  auto& ctx = cx.use_hook<MainContext>(
      [] { return new_main_context(Signal<bool>(false), Signal<bool>(false), local_service_kinds()); });
  cx.provide_context(ctx);
  cx.use_hook<bool>([&] {
    ctx.az_status.set(AzSignedIn{"tester"});
    cx.spawn([ctx, ws]() -> boost::asio::awaitable<void> {
      auto job = [ws] { return scan_workflow_triggers(ws); };
      auto found = co_await screens::run_blocking(std::move(job));
      if (found) ctx.workflows.set(std::move(*found));
      auto setup_job = [ws] { return detect_setup_state(ws); };
      auto state = co_await screens::run_blocking(std::move(setup_job));
      if (state) ctx.setup_state.set(std::move(*state));
    });
    return true;
  });
  std::vector<Element> lines;
  std::size_t i = 0;
  for (const auto& e : ctx.logs.get())
    lines.push_back(
        li().key(std::to_string(i++)).attr("data-level", std::to_string(static_cast<int>(e.level)))(e.text));
  return div()
      .id("main-screen")
      .style("display:flex;flex-direction:column;height:100vh")(
          screens::link_dialog_slot(ws),
          div().id("toolbar")(div().style("flex:1"), div().cls("toolbar-panels")(screens::panel_toggles(ws)),
                              button().id("toggle-theme").on_click([] {
                                run_script("document.body.classList.toggle('light')");
                              })("theme")),
          div().id("main").style("display:flex;flex:1;min-height:0")(div().style("flex:1"),
                                                                     screens::side_panel_slots(ctx, ws)),
          div().id("harness-setup")(setup_text(ctx.setup_state.get())), ul().id("harness-console")(std::move(lines)));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Azure", Root); }
