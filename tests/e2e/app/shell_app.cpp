// The program's root window in browser mode with a folder dialog the test answers
// (and the management client at $CORVANE_TEST_MANAGEMENT_BASE when that is set):
// each pick reads the folder from the file $CORVANE_TEST_PICK_FILE (cancelled when
// the file is missing or empty).
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "runtime/runtime.h"
#include "screens/app_window.h"
#include "services/workflows/management_base.h"
#include "app/startup.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace corvane;

class FileAnsweredDialogs : public platform::FileDialogs {
 public:
  std::optional<std::filesystem::path> pick_folder(const platform::DialogRequest&) override {
    const char* file = std::getenv("CORVANE_TEST_PICK_FILE");
    if (!file) return std::nullopt;
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string folder = ss.str();
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    if (folder.empty()) return std::nullopt;
    return std::filesystem::path(folder);
  }
  std::optional<std::filesystem::path> open_file(const platform::DialogRequest&) override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const platform::DialogRequest&) override { return std::nullopt; }
};

}  // namespace

int main() {
  // Tests point the management client at a stand-in host.
  if (const char* base = std::getenv("CORVANE_TEST_MANAGEMENT_BASE"); base && *base) set_management_api_base(base);
  platform::set_file_dialogs(std::make_shared<FileAnsweredDialogs>());
  auto& rt = rt::Runtime::global();
  ui::WindowConfig config = build_window_config(platform::app_data_dir());
  // Tests open and close pages one after another; a slow machine must not close the
  // window between two of them.
  config.page_grace = std::chrono::minutes(10);
  int rc = ui::run_windows(
      rt, config,
      [&rt](int) -> std::unique_ptr<ui::PageSession> {
        return ui::make_app(rt.ui_context(), screens::AppWindow, screens::AppWindowProps{}, "AppWindow");
      },
      ui::UiMode::Browser);
  rt.shutdown();
  return rc;
}
