#include "core/build_info.h"
#include "platform/folders.h"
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

std::filesystem::path data_folder() {
  auto base = platform::local_data_dir();
  std::filesystem::path dir = (base ? *base : platform::temp_dir()) / "Corvane";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace

int main() {
  auto& rt = rt::Runtime::global();
  ui::WindowConfig config;
  config.title = fmt::format("Corvane {}", build::version);
  config.icon_rgba = draw_app_icon();
  config.icon_width = config.icon_height = kIconSize;
  config.data_dir = data_folder();
  int rc = ui::run_windows(
      rt, config,
      [&rt](int) -> std::unique_ptr<ui::PageSession> {
        return ui::make_app(rt.ui_context(), PlaceholderRoot, NoProps{}, "PlaceholderRoot");
      },
      ui::ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
