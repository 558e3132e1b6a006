#include "core/build_info.h"
#include "runtime/runtime.h"
#include "startup.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace {

using namespace corvane;

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

// Stands in for the root screen until it lands: a page with the program's name.
ui::Element PlaceholderRoot(ui::Scope&, const NoProps&) {
  return ui::main().cls("placeholder")(ui::h1()(fmt::format("Corvane {}", build::version)));
}

}  // namespace

int main() {
  const auto data_dir = run_startup();
  auto& rt = rt::Runtime::global();
  const ui::WindowConfig config = build_window_config(data_dir);
  int rc = ui::run_windows(
      rt, config,
      [&rt](int) -> std::unique_ptr<ui::PageSession> {
        return ui::make_app(rt.ui_context(), PlaceholderRoot, NoProps{}, "PlaceholderRoot");
      },
      ui::ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
