// The Settings view mounted alone, for its browser test and its screenshots.
//   CORVANE_SETTINGS_WORKSPACE   the workspace root folder the view edits
// A button outside the view switches between the dark and the light theme.
#include "components/global_style.h"
#include "components/settings_editor/settings_editor.h"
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
  const char* ws = std::getenv("CORVANE_SETTINGS_WORKSPACE");
  return div().style("display:flex;flex-direction:column;height:100vh")(
      div().id("harness").style("position:fixed;right:4px;bottom:4px;z-index:9")(
          button().id("toggle-theme").on_click([] { run_script("document.body.classList.toggle('light')"); })(
              "theme")),
      div().style("display:flex;flex:1;min-height:0")(
          components::settings_editor({.workspace = ws ? std::string(ws) : std::string()})));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Settings", Root); }
