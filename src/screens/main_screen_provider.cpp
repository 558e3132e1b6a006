#include "screens/main_screen_provider.h"

#include <boost/asio.hpp>

#include "handlers/local_services.h"
#include "window_state/main_context.h"
#include "screens/main_screen.h"
#include "common/utils.h"

namespace corvane::screens {

ui::Element MainScreenWithContext(ui::Scope& cx, const MainScreenWithContextProps& props) {
  auto& ctx = cx.use_hook<MainContext>(
      [&] { return new_main_context(props.light_theme, props.app_flag, local_service_kinds()); });
  // Whatever the window's services still run ends with it: its close, or the way back to
  // the welcome screen, runs each one's stop.
  cx.use_hook<ServicesCloser>([&] { return ServicesCloser(ctx, props.workspace, cx.app().io().get_executor()); });
  cx.provide_context(ctx);
  // A component below that fails says so in the console log, as an error line.
  cx.provide_context(
      ui::FailureLog{[logs = ctx.logs](const std::string& line) { push_log(logs, line, LogLevel::Error); }});
  return ui::component(MainScreen, MainScreenProps{props.workspace, props.on_back}, "MainScreen");
}

}  // namespace corvane::screens
