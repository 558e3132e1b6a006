#pragma once
// What the browser tests' small programs share: one root component run in windows as the
// program runs its own, and the harness button that switches the theme.
#include "runtime/runtime.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <cstdlib>

namespace corvane::e2e {

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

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
