// The Settings view mounted alone, for its browser test and its screenshots.
//   CORVANE_SETTINGS_WORKSPACE   the workspace root folder the view edits
// A button outside the view switches between the dark and the light theme.
#include "components/global_style.h"
#include "screens/settings_editor/settings_editor.h"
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
      screens::settings_editor({.workspace = corvane::e2e::env_text("CORVANE_SETTINGS_WORKSPACE")}));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Settings", Root); }
