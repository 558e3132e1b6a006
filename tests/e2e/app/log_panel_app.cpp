// The log panel mounted alone, for its browser test, its screenshot and its
// responsiveness benchmark. A few buttons outside the panel stand in for the program's
// writers.
//   CORVANE_LOG_DEBUG   the debug.log the panel's tailer follows (default: the emulator's)
//   CORVANE_LOG_SEED    console entries written at start (default 12, a mixed set)
//   CORVANE_LOG_RATE    host lines per second written into the console log (default 0)
#include "components/global_style.h"
#include "screens/log_panel/log_panel.h"
#include "runtime/runtime.h"
#include "ui/clock.h"
#include "ui/component.h"
#include "panel_app.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

using namespace corvane;
using namespace corvane::ui;
using namespace std::chrono_literals;

using corvane::e2e::NoProps;

using Lines = std::vector<std::string>;

// The coroutine and the button handlers each keep their own copy of this struct, yet must draw
// numbers from one sequence. That is why `next` sits behind a shared_ptr: a plain integer would be
// copied along, and two writers would repeat each other's host lines.
struct Logs {
  ConsoleLog console;
  Signal<Lines> azurite, sb, java, sqldev;
  std::shared_ptr<std::uint64_t> next = std::make_shared<std::uint64_t>(0);
};

// Unset and empty both give the fallback. Text that doesn't start with a number gives 0, not the
// fallback, and "50x" gives 50, since strtol stops at the first character it can't use.
long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The number picks the pattern and fills both of its fields, so a line can be traced back to its
// place in the sequence. For n = 16, 16 % 3 = 1 picks "Executed", with an Id that starts 00000010
// (hex) and ends 000000000016.
std::string host_line(std::uint64_t n) {
  static const char* kinds[] = {
      "Executing 'Functions.orders-flow' (Reason='New queue message detected', Id={:08x}-1f2e-4c3d-9b8a-00{:010})",
      "Executed 'Functions.orders-flow' (Succeeded, Id={:08x}-1f2e-4c3d-9b8a-00{:010}, Duration=12ms)",
      "Workflow action 'Parse_JSON' of run {:08x}{:010} finished in 3 ms",
  };
  // The pattern is chosen at run time, so fmt::runtime is needed in place of the compile-time
  // format check. A new pattern must take two integers in this order, and the modulus must follow
  // the array's length.
  return fmt::format(fmt::runtime(kinds[n % 3]), n, n);
}

// A count of 12, or a negative one, selects the handwritten set, which has twelve console entries
// and also fills three of the other logs. Another count writes that many generated console lines
// and leaves the other logs empty; 0 writes nothing.
void seed(const Logs& l, long count) {
  if (count >= 0 && count != 12) {
    // Advances the shared counter, so later lines carry on from here: after a seed of 500, the
    // next host line is number 500. The handwritten set leaves the counter at 0.
    for (long i = 0; i < count; ++i) push_log(l.console, host_line((*l.next)++), LogLevel::Info);
    return;
  }
  push_log(l.console, "🚀 Starting Functions host — func host start --port 7071", LogLevel::Info);
  push_log(l.console, "Host started (312ms)", LogLevel::Success);
  push_log(
      l.console,
      "AzureWebJobsStorage = DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=Eby8vdM02xNOcqFl==;",
      LogLevel::Info);
  push_log(l.console, "   at Microsoft.Azure.WebJobs.Host.Executors.FunctionExecutor.TryExecuteAsync()",
           LogLevel::Error);
  push_log(l.console, "An unhandled exception occurred in the message batch receive loop", LogLevel::Error);
  push_log(l.console, "🎭 Mock server listening on http://127.0.0.1:41873", LogLevel::Success);
  push_log(l.console, "🎭 → GET /api/orders?code", LogLevel::Info);
  push_log(l.console, "⚠ Workflow 'orders-flow' has no trigger run yet", LogLevel::Warning);
  push_log(l.console, "Host error: timeout waiting for the storage emulator", LogLevel::Error);
  push_log(l.console, "🎭 → POST https://h/api/run?code=hostkey123", LogLevel::Info);
  push_log(l.console, "Executed 'Functions.orders-flow' (Succeeded, Duration=12ms)", LogLevel::Success);
  push_log(l.console, "ServiceProviderActionJob serviceBus receive failed", LogLevel::Error);
  l.sb.set({"10:12:00 Emulator Service is Successfully Up!", "10:12:00 BufferQueue not supported",
            "10:12:00 Trc Id=\"40065\" ignored", "10:12:01 Queue 'orders' created",
            "10:12:02 warn: retrying connection", "10:12:03 error: entity not found"});
  l.java.set({"[INFO] Scanning for projects...", "[WARNING] Using platform encoding", "[INFO] BUILD SUCCESS",
              "[ERROR] Failed to execute goal"});
  l.sqldev.set({"10:12:01 → [master]", "10:12:01   ▸ (L1) CREATE TABLE Orders (Id INT)",
                "10:12:01   ↷ already exists — skipped", "10:12:02   ✓ OK"});
}

Element Root(Scope& cx, const NoProps&) {
  cx.head("global-style", style_sheet(std::string(components::global_stylesheet())));
  // Seeding happens inside the hook's initialiser so that it belongs to creating the state; in the
  // body of Root it would add the lines again on each render.
  auto& logs = cx.use_hook<Logs>([] {
    Logs l;
    seed(l, env_number("CORVANE_LOG_SEED", 12));
    return l;
  });
  const long rate = env_number("CORVANE_LOG_RATE", 0);
  cx.use_coroutine([l = logs, rate]() -> asio::awaitable<void> {
    // With a positive rate there are about 100 slices a second, so 2500 gives 25 lines a slice.
    // The lower bound of 1 keeps the integer division from yielding empty slices.
    if (rate <= 0) co_return;
    // Written in 10 ms slices, as a chatty host's output arrives.
    const long per_slice = std::max(1L, rate / 100);
    for (;;) {
      // The loop has no exit of its own, and this is its only suspension point; without it the
      // coroutine would never hand its thread back.
      co_await sleep_for(10ms);
      for (long i = 0; i < per_slice; ++i) push_log(l.console, host_line((*l.next)++), LogLevel::Info);
    }
  });
  // getenv may return null, and neither a path nor a string may be built from a null pointer,
  // hence the checks here and on the workspace. Unset leaves an empty path.
  const char* debug = std::getenv("CORVANE_LOG_DEBUG");
  auto props = screens::LogPanelProps{
      .workspace = std::getenv("CORVANE_LOG_WORKSPACE") ? std::getenv("CORVANE_LOG_WORKSPACE") : "",
      .console_log = logs.console,
      .azurite_log = logs.azurite,
      .sb_log = logs.sb,
      .java_log = logs.java,
      .sqldev_log = logs.sqldev,
      .on_clear_console = [c = logs.console] { c.set({}); },
      .debug_log = debug ? std::filesystem::path(debug) : std::filesystem::path(),
  };
  // Handlers run after Root has returned, so they capture this copy by value.
  auto l = logs;
  return div().style("display:flex;flex-direction:column;height:100vh;justify-content:flex-end")(
      div().id("harness")(button().id("add-line").on_click([l] {
        push_log(l.console, host_line((*l.next)++), LogLevel::Info);
      })("add line"),
                          button().id("add-burst").on_click([l] {
                            for (int i = 0; i < 50; ++i) push_log(l.console, host_line((*l.next)++), LogLevel::Info);
                          })("add 50"),
                          button().id("add-java").on_click([l] {
                            // Appends in place; set would drop the Java lines already there.
                            l.java.update([](Lines& v) { v.push_back("[INFO] Java line"); });
                          })("add java")),
      screens::log_panel(std::move(props)));
}

}  // namespace

int main() { return corvane::e2e::run_panel_app("Log panel", Root); }
