#pragma once
// What the browser tests' small programs share: one root component run in windows as the
// program runs its own, and the harness button that switches the theme.
#include "runtime/runtime.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <cstdlib>
#include <string>

namespace corvane::e2e {

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

// An environment variable's value; empty when unset.
inline std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The harness button that switches the page between the dark and the light theme.
inline ui::Element theme_toggle() {
  return ui::button().id("toggle-theme").on_click([] {
    ui::run_script("document.body.classList.toggle('light')");
  })("theme");
}

// `panel` filling the page, the theme switch at the bottom right.
inline ui::Element full_page(ui::Element panel) {
  return ui::div().style("display:flex;flex-direction:column;height:100vh")(
      ui::div().id("harness").style("position:fixed;right:4px;bottom:4px;z-index:9")(theme_toggle()),
      ui::div().style("display:flex;flex:1;min-height:0")(std::move(panel)));
}

// Serves `root` in a window titled `title` (or a browser tab, as the environment says).
inline int run_panel_app(const char* title, ui::Element (*root)(ui::Scope&, const NoProps&)) {
  auto& rt = rt::Runtime::global();
  ui::WindowConfig config;
  config.title = title;
  const char* data = std::getenv("CORVANE_WIRE_DATA");
  config.data_dir = data ? data : "/tmp";
  // Tests open and close pages one after another; a slow machine must not close the
  // window between two of them.
  config.page_grace = std::chrono::minutes(10);
  int rc = ui::run_windows(
      rt, config,
      [&rt, root](int) -> std::unique_ptr<ui::PageSession> { return ui::make_app(rt.ui_context(), root, NoProps{}); },
      ui::ui_mode_from_environment());
  rt.shutdown();
  return rc;
}

}  // namespace corvane::e2e
