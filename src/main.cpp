#include "core/build_info.h"
#include "core/json.h"
#include "platform/folders.h"
#include "runtime/runtime.h"
#include "startup.h"
#include "ui/window/desktop_app.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace {

using namespace corvane;

// Stands in for the root screen until it lands: a page with the program's name.
class PlaceholderRoot : public ui::PageSession {
 public:
  void on_message(std::string_view json) override {
    if (json.find("\"hello\"") == std::string_view::npos) return;
    send(Json{{"t", "full"},
              {"html", fmt::format("<main class=\"placeholder\"><h1>Corvane {}</h1></main>", build::version)},
              {"head", ""},
              {"title", fmt::format("Corvane {}", build::version)}}
             .dump());
  }
};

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
  int rc = ui::run_windows(rt, config, [](int) { return std::make_unique<PlaceholderRoot>(); },
                           ui::ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
