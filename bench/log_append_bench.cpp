// The program's work for one line appended to a log tab that already holds 2,000, 4,000
// or 20,000 lines: the panel's render, the list's rows, the tree diff and the patch, on
// one core. The Java tab stands for every tab whose writer does not cap it (Java, SQL
// Dev, Mock); the Service Bus tab also folds its emulator's noise; the Console tab is
// capped, so its figure is the cap's.
#include <boost/asio.hpp>
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>

#include "screens/log_panel/log_panel.h"
#include "ui/component.h"

using namespace corvane;
using namespace corvane::screens;

namespace {

using Lines = std::vector<std::string>;

// Appends per measured run: the tab grows by a tenth of its smallest size at most.
constexpr std::int64_t kAppends = 200;

std::string java_line(std::size_t n) {
  static const char* kinds[] = {
      "[INFO] Executing function 'OrderLookup' (Reason='This function was programmatically called', Id={:08x}-{:06})",
      "[INFO] Executed 'Functions.OrderLookup' (Succeeded, Id={:08x}-{:06}, Duration=4ms)",
      "[WARNING] Slow response from the SQL pool {:08x}-{:06}, retrying",
  };
  return fmt::format(fmt::runtime(kinds[n % 3]), n, n);
}

enum class Target { Java, ServiceBus, Console };

void append_lines(benchmark::State& state, Target target) {
  const auto n = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context io;
  ConsoleLog console;
  ui::Signal<Lines> azurite, sb, java, sqldev;
  Lines seed;
  for (std::size_t i = 0; i < n; ++i) seed.push_back(java_line(i));
  if (target == Target::Java) java.set(seed);
  if (target == Target::ServiceBus) sb.set(seed);
  for (std::size_t i = 0; i < n; ++i) push_log(console, java_line(i), LogLevel::Info);
  LogPanelProps props{.workspace = "",
                      .console_log = console,
                      .azurite_log = azurite,
                      .sb_log = sb,
                      .java_log = java,
                      .sqldev_log = sqldev,
                      .on_clear_console = [] {},
                      .debug_log = std::filesystem::temp_directory_path() / "corvane-log-append-bench-none.log"};
  auto app = ui::make_app(io, LogPanel, std::move(props));
  std::size_t bytes = 0;
  app->set_sender([&](std::string m) { bytes += m.size(); });
  app->on_message(R"({"t":"hello"})");
  io.poll();
  bytes = 0;
  std::size_t next = n;
  for (auto _ : state) {
    std::string line = java_line(next++);
    switch (target) {
      case Target::Java: java.update([&](Lines& l) { l.push_back(std::move(line)); }); break;
      case Target::ServiceBus: sb.update([&](Lines& l) { l.push_back(std::move(line)); }); break;
      case Target::Console: push_log(console, std::move(line), LogLevel::Info); break;
    }
    io.restart();
    io.poll();
  }
  state.counters["patch_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void BM_AppendJava(benchmark::State& s) { append_lines(s, Target::Java); }
void BM_AppendServiceBus(benchmark::State& s) { append_lines(s, Target::ServiceBus); }
void BM_AppendConsole(benchmark::State& s) { append_lines(s, Target::Console); }

BENCHMARK(BM_AppendJava)->Arg(2000)->Arg(4000)->Arg(20000)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendServiceBus)->Arg(2000)->Arg(4000)->Arg(20000)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendConsole)->Arg(2000)->Arg(20000)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);

}  // namespace
