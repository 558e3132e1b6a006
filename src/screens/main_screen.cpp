#include "screens/main_screen.h"

#include <fmt/format.h>

#include <filesystem>

#include "screens/main_context.h"
#include "update_check.h"

namespace corvane::screens {

std::string main_window_title(const std::string& workspace) {
  auto p = std::filesystem::path(workspace);
  std::string last = p.filename().string();
  if (last.empty()) last = p.parent_path().filename().string();  // "/a/b/" names b
  if (last.empty()) last = workspace;
  return fmt::format("Corvane {} — {}", kAppVersion, last);
}

ui::Element MainScreen(ui::Scope& cx, const MainScreenProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  cx.set_title(main_window_title(props.workspace));
  cx.use_effect([logs = ctx.logs] { drain_startup_notices(logs); });
  return ui::div().id("main-screen");
}

}  // namespace corvane::screens
