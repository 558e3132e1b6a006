// The DevOps view mounted alone, for its browser test and its screenshots.
//   CORVANE_DEVOPS_WORKSPACE   the workspace whose link holds the organisation and project
// A button outside the view switches between the dark and the light theme.
#include "components/global_style.h"
#include "components/devops_panel/devops_panel.h"
#include "runtime/runtime.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  const char* ws = std::getenv("CORVANE_DEVOPS_WORKSPACE");
  return div().style("display:flex;flex-direction:column;height:100vh")(
      div().id("harness").style("position:fixed;right:4px;bottom:4px;z-index:9")(
          button().id("toggle-theme").on_click([] { run_script("document.body.classList.toggle('light')"); })(
              "theme")),
      div().style("display:flex;flex:1;min-height:0")(
          components::devops_panel({.workspace = ws ? std::string(ws) : std::string()})));
}

}  // namespace

int main() {
  auto& rt = rt::Runtime::global();
  WindowConfig config;
  config.title = "DevOps";
  const char* data = std::getenv("CORVANE_WIRE_DATA");
  config.data_dir = data ? data : "/tmp";
  int rc = run_windows(
      rt, config, [&rt](int) -> std::unique_ptr<PageSession> { return make_app(rt.ui_context(), Root, NoProps{}); },
      ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
