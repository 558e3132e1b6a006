// The component framework in a real page: a root with an input bound to a signal,
// a part that re-renders every 100 ms on its own, the typed text shown back, and a
// toolbar service block whose start takes a moment.
#include "components/toolbar/service_block.h"
#include "runtime/runtime.h"
#include "ui/clock.h"
#include "ui/component.h"
#include "ui/window/desktop_app.h"

#include <fmt/format.h>

namespace {

using namespace corvane;
using namespace corvane::ui;
using namespace std::chrono_literals;

struct NoProps {
  bool operator==(const NoProps&) const = default;
};

Element Ticker(Scope& cx, const NoProps&) {
  auto ticks = cx.use_signal(0);
  cx.use_coroutine([ticks]() -> asio::awaitable<void> {
    for (;;) {
      co_await sleep_for(100ms);
      ticks.set(ticks.peek() + 1);
    }
  });
  return span().cls("tick")(fmt::format("tick {}", ticks.get()));
}

// A service whose start takes a moment: Stopped → Starting → (300 ms) → Running.
Element Service(Scope& cx, const NoProps&) {
  auto status = cx.use_signal(ServiceStatus::Stopped);
  auto* scope = &cx;
  return div().id("service")(components::service_block(
      {.label = "Azurite",
       .command = "azurite",
       .on_start =
           [status, scope] {
             status.set(ServiceStatus::Starting);
             scope->spawn([status]() -> asio::awaitable<void> {
               co_await sleep_for(300ms);
               status.set(ServiceStatus::Running);
             });
           },
       .on_stop = [status] { status.set(ServiceStatus::Stopped); },
       .status = status.get()}));
}

Element Root(Scope& cx, const NoProps&) {
  auto value = cx.use_signal(std::string());
  return div()(h1().id("heading")("Components"),
               input().id("field").value(value.get()).on_input([value](const Event& e) { value.set(e.value); }),
               component(Ticker, NoProps{}, "Ticker"), div().id("echo")(value.get()),
               component(Service, NoProps{}, "Service"));
}

}  // namespace

int main() {
  auto& rt = rt::Runtime::global();
  WindowConfig config;
  config.title = "Components app";
  const char* data = std::getenv("CORVANE_WIRE_DATA");
  config.data_dir = data ? data : "/tmp";
  int rc = run_windows(
      rt, config, [&rt](int) -> std::unique_ptr<PageSession> { return make_app(rt.ui_context(), Root, NoProps{}); },
      ui_mode_from_environment());
  rt.shutdown();
  return rc;
}
