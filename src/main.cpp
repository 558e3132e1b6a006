#include "runtime/runtime.h"
#include "screens/app_window.h"
#include "app/startup.h"
#include "handlers/local_services.h"
#include "services/app/tools.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

int main() {
  using namespace corvane;
  const auto data_dir = run_startup();
  auto& rt = rt::Runtime::global();
  ui::WindowConfig config = build_window_config(data_dir);
  config.after_first_window = [] { start_npm_prefix_lookup(); };
  int rc = ui::run_windows(
      rt, config,
      [&rt](int) -> std::unique_ptr<ui::PageSession> {
        return ui::make_app(rt.ui_context(), screens::AppWindow, screens::AppWindowProps{}, "AppWindow");
      },
      ui::ui_mode_from_environment());
  // The last window has closed: the stops of its services (files put back) finish first.
  (void)wait_for_service_closes(std::chrono::seconds(20));
  rt.shutdown();
  return rc;
}
