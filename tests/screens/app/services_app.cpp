// The program's own start-up and window in browser mode, with the storage emulator and
// the Functions host started through their handlers, as the toolbar starts them, on the
// workspace $CORVANE_TEST_WORKSPACE. Prints "services running" once both run, and the
// console log's lines to standard error.
#include "handlers/storage/azurite.h"
#include "handlers/funchost/func_start.h"
#include "handlers/port_probe.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"
#include "screens/app_window.h"
#include "app/startup.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace corvane;
using namespace std::chrono_literals;

rt::awaitable<void> drive(FuncHostHandles h, ProcessSlot storage_slot, std::filesystem::path workspace) {
  start_azurite(h.storage_status, storage_slot, h.logs);
  bool func_started = false;
  std::size_t shown = 0;
  for (;;) {
    co_await rt::sleep_for(200ms);
    const auto& log = h.logs.peek();
    for (; shown < log.size(); ++shown) std::fprintf(stderr, "log: %s\n", log[shown].text.c_str());
    if (!func_started && h.storage_status.peek() == ServiceStatus::Running) {
      func_started = true;
      start_func(h, workspace);
    }
    if (func_started && h.host_status.peek() == ServiceStatus::Running && co_await probe_port(7071)) {
      std::printf("services running\n");
      std::fflush(stdout);
      co_return;
    }
  }
}

}  // namespace

int main() {
  const auto data_dir = run_startup();
  auto& rt = rt::Runtime::global();
  const char* ws = std::getenv("CORVANE_TEST_WORKSPACE");
  FuncHostHandles h;
  h.slot = std::make_shared<ManagedProcess>();
  ProcessSlot storage_slot(std::make_shared<ManagedProcess>());
  rt::asio::co_spawn(rt.ui_executor(), drive(h, storage_slot, ws ? ws : "."), rt::asio::detached);
  int rc = ui::run_windows(
      rt, build_window_config(data_dir),
      [&rt](int) -> std::unique_ptr<ui::PageSession> {
        return ui::make_app(rt.ui_context(), screens::AppWindow, screens::AppWindowProps{}, "AppWindow");
      },
      ui::UiMode::Browser);
  rt.shutdown();
  return rc;
}
