#include "screens/main_views.h"

#include <array>

#include "screens/devops_panel/devops_panel.h"
#include "screens/func_panel/func_panel.h"
#include "screens/graph_panel/graph_panel.h"
#include "screens/settings_editor/settings_editor.h"
#include "screens/tests_panel/tests_panel.h"
#include "screens/workflows_view/workflows_view.h"

namespace corvane::screens {

using namespace ui;

namespace {

constexpr std::string_view kSwitch = "view-switch";
// The Graph view's button stands in a group of its own.
constexpr std::string_view kGraphSwitch = "view-switch view-switch-graph";

// The views, in the order of the view switch: key, name, icon, title, switch group, place
// in the main area, hosting and mount.
constexpr MainViewRecord kViews[] = {
    {MainView::Workflows, "Workflows", "📋", "Workflows — workflow list and run detail", kSwitch, 5,
     MainViewHosting::Always, [](const MainViewInputs& in) { return workflows_view(in.ctx, in.props.workspace); }},
    {MainView::Functions, "Functions", "𝑓(x)", "Functions — browse and edit function app source files", kSwitch, 4,
     MainViewHosting::OnFirstOpen,
     [](const MainViewInputs& in) {
       const LocalService& java = in.ctx.service(ServiceKey::JavaHost);
       // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the service table gives it a log tab
       return func_panel(FuncPanelProps{in.java_folder, java.status, java.slot, in.ctx.logs, *java.log_tab});
     }},
    {MainView::Tests, "Tests", "🧪", "Tests — saved scenarios, replayed against the local emulators", kSwitch, 2,
     MainViewHosting::OnFirstOpen, [](const MainViewInputs& in) { return tests_view(in.props.workspace); }},
    {MainView::DevOps, "DevOps", "🚀", "DevOps — Azure DevOps pipelines and runs", kSwitch, 1,
     MainViewHosting::OnFirstOpen,
     [](const MainViewInputs& in) { return div().id("view-devops")(screens::devops_panel({in.props.workspace})); }},
    {MainView::Settings, "Settings", "🛠", "Settings — edit local.settings.json", kSwitch, 0,
     MainViewHosting::OnFirstOpen,
     [](const MainViewInputs& in) {
       return div().id("view-settings")(screens::settings_editor({in.props.workspace}));
     }},
    {MainView::Graph, "Graph", "🔗", "Graph — workflow chain graph, interactive D3.js visualization", kGraphSwitch, 3,
     MainViewHosting::OnFirstOpen,
     [](const MainViewInputs& in) { return graph_view(in.props.workspace, in.ctx.light_theme); }},
};

// Every MainView once, each place in the main area taken by exactly one view.
consteval bool every_view_once() {
  constexpr std::size_t n = std::size(kViews);
  if (n != kMainViewCount) return false;
  std::array<bool, n> key_taken{}, place_taken{};
  for (const MainViewRecord& v : kViews) {
    const auto k = static_cast<std::size_t>(v.key);
    if (k >= n || key_taken[k] || v.place >= n || place_taken[v.place]) return false;
    key_taken[k] = place_taken[v.place] = true;
  }
  return true;
}
static_assert(every_view_once(), "each main view needs one record and a place in the main area of its own");

}  // namespace

std::span<const MainViewRecord> main_views() { return kViews; }

const MainViewRecord& main_view(MainView key) {
  for (const MainViewRecord& v : kViews)
    if (v.key == key) return v;
  return kViews[0];  // unreachable: every key has its record
}

}  // namespace corvane::screens
