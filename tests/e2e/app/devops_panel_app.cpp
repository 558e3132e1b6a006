// The DevOps view mounted alone, for its browser test and its screenshots.
//   CORVANE_DEVOPS_WORKSPACE   the workspace whose link holds the organisation and project
// A button outside the view switches between the dark and the light theme.
#include "components/global_style.h"
#include "screens/devops_panel/devops_panel.h"
#include "runtime/runtime.h"
#include "ui/component.h"
#include "panel_app.h"

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

using corvane::e2e::NoProps;

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  return corvane::e2e::full_page(
      screens::devops_panel({.workspace = corvane::e2e::env_text("CORVANE_DEVOPS_WORKSPACE")}));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("DevOps", Root); }
