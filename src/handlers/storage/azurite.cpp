#include "handlers/storage/azurite.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/fs.h"
#include "core/text.h"
#include "core/utf8.h"
#include "handlers/child_watch.h"
#include "handlers/port_probe.h"
#include "platform/process.h"
#include "runtime/blocking.h"
#include "runtime/channel.h"
#include "runtime/timer.h"
#include "services/app/tools.h"
#include "common/utils.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint16_t kBlobPort = 10000, kQueuePort = 10001, kTablePort = 10002;
constexpr int kReadinessAttempts = 30;
constexpr auto kReadinessPause = 500ms;
// The reset waits for Running at least as long as readiness may take (30 pauses of
// 500 ms plus their probes), so a slow start does not leave the Functions host stopped.
constexpr auto kResetCheckPause = 250ms;
constexpr int kResetRunningChecks = 2 * kReadinessAttempts * (kReadinessPause / kResetCheckPause);

// Ends the owner of the blob port only when it is a storage emulator of this user; the
// owner that is left running is described in the returned text.
std::string end_stale_emulator() {
  auto owner = find_port_owner(kBlobPort);
  if (!owner) return "Port 10000 is held by a process that can't be identified — left running.";
  const bool ours = owner->pid != platform::current_pid() && platform::owned_by_current_user(owner->pid);
  if (ours && owner->command_line.find("azurite") != std::string::npos) {
    // The very process that was checked, not whatever holds the port by now; gently,
    // so that it writes out what it still holds.
    platform::end_process(owner->pid, kStopGrace);
    return {};
  }
  return fmt::format(
      "Port 10000 is held by process {} ({}), which is not a storage emulator of this user — left running.", owner->pid,
      owner->command_line.empty() ? "command line unreadable" : owner->command_line);
}

// The line refusing a start because another Corvane window runs the emulator on its
// port; empty when no other window does.
std::string other_window_emulator() {
  auto owner = find_port_owner(kBlobPort);
  if (!owner) return {};
  auto program = other_program_owner(owner->pid);
  if (!program) return {};
  return fmt::format(
      "⚠ Azurite is already running for another Corvane window (Corvane process {}, Azurite process {}) — it is left "
      "running and not started here. Stop it in that window to run Azurite from this one.",
      *program, owner->pid);
}

rt::awaitable<void> start_task(ui::Signal<ServiceStatus> status, ProcessSlot process, ConsoleLog logs,
                               TaskSpawner spawn) {
  if (co_await probe_port(kBlobPort)) {
    auto look = [] { return other_window_emulator(); };
    auto looked = co_await rt::run_blocking(std::move(look));
    const std::string other = looked ? std::move(*looked) : std::string();
    if (!other.empty()) {
      status.set(ServiceStatus::Stopped);
      push_log(logs, other, LogLevel::Warning);
      co_return;
    }
    push_log(logs, "Port 10000 already in use — killing stale azurite process…", LogLevel::Warning);
    auto kill = [] { return end_stale_emulator(); };
    // Raw: the stale emulator ended here is reported and waited out below.
    const std::string left = co_await rt::spawn_blocking(std::move(kill));
    if (!left.empty()) push_log(logs, left, LogLevel::Warning);
    bool free = false;
    for (int i = 0; i < 10 && !free; ++i) {
      co_await rt::sleep_for(300ms);
      free = !co_await probe_port(kBlobPort);
    }
    if (!free) {
      status.set(ServiceStatus::Stopped);
      push_log(logs, "⚠ Port 10000 still in use after killing azurite. Another process may be using it.",
               LogLevel::Error);
      co_return;
    }
  }

  AzuriteLaunch launch;
  try {
    auto prepare = [] { return spawn_azurite_process(); };
    // Raw: the data folder and log made ready here belong to the start the lines below finish.
    launch = co_await rt::spawn_blocking(std::move(prepare));
  } catch (const std::exception& e) {
    launch.problem = e.what();
  }
  if (!launch.problem.empty()) {
    status.set(ServiceStatus::Stopped);
    push_log(logs, fmt::format("Azurite error: {}", decode_utf8_lossy(launch.problem)), LogLevel::Error);
    co_return;
  }
  push_log(logs,
           fmt::format("$ {} --location {} --debug {} --skipApiVersionCheck --loose --disableTelemetry",
                       decode_utf8_lossy(launch.program), decode_utf8_lossy(launch.data_dir),
                       decode_utf8_lossy(launch.debug_log)),
           LogLevel::Info);

  std::expected<ChildOutput, std::string> started = std::unexpected(std::string());
  try {
    auto start = [slot = process.peek(), launch] {
      const std::vector<std::string> args = {"--location",        launch.data_dir,         "--debug",
                                             launch.debug_log,    "--skipApiVersionCheck", "--loose",
                                             "--disableTelemetry"};
      return start_managed_process_quiet(*slot, launch.program, args, std::nullopt);
    };
    // Raw: the child started here is in the slot; the status below says so, cancelled or not.
    started = co_await rt::spawn_blocking(std::move(start));
  } catch (const std::exception& e) {
    status.set(ServiceStatus::Stopped);
    push_log(logs, fmt::format("Azurite task error: {}", e.what()), LogLevel::Error);
    co_return;
  }
  if (!started) {
    status.set(ServiceStatus::Stopped);
    push_log(logs, fmt::format("Azurite error: {}", started.error()), LogLevel::Error);
    co_return;
  }
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(started->out), std::move(started->err), std::move(tx), true, started->tail);
  auto lines = std::make_shared<OutputReceiver>(std::move(rx));
  spawn_bound(spawn, [lines, logs] { return pump_azurite_output(std::move(*lines), logs); });
  spawn_bound(spawn, [status, logs, slot = process.peek(), generation = started->generation] {
    return wait_for_azurite_ports(status, logs, slot, generation);
  });
  ChildWatch exit_watch{.service = "Azurite",
                        .status = status,
                        .logs = logs,
                        .slot = process.peek(),
                        .generation = started->generation,
                        .tail = started->tail};
  spawn_bound(spawn, [exit_watch = std::move(exit_watch)] { return watch_child_exit(exit_watch); });
}

rt::awaitable<void> reset_task(ui::Signal<ServiceStatus> status, ProcessSlot process, FuncRestart func, ConsoleLog logs,
                               TaskSpawner spawn) {
  if (co_await probe_port(kBlobPort)) {
    bool free = false;
    for (int i = 0; i < 3 && !free; ++i) {
      co_await rt::sleep_for(100ms);
      free = !co_await probe_port(kBlobPort);
    }
    if (!free) {
      push_log(logs,
               "⚠ Port 10000 still in use — another Azurite instance may be running. Kill it manually (lsof -i "
               ":10000), then click ⟳ Reset again.",
               LogLevel::Error);
      co_return;
    }
  }
  std::expected<std::size_t, std::string> wiped = 0;
  try {
    auto wipe = [] { return wipe_azurite_data(); };
    // Raw: what the wipe removed is reported below, cancelled or not.
    wiped = co_await rt::spawn_blocking(std::move(wipe));
  } catch (const std::exception&) {
    wiped = 0;  // an aborted worker counts as nothing removed
  }
  if (!wiped) {
    push_log(logs, fmt::format("Could not clear {}: {}", decode_utf8_lossy(azurite_data_dir().string()), wiped.error()),
             LogLevel::Error);
    co_return;
  }
  push_log(logs, fmt::format("Azurite data wiped ({} item(s)) — starting fresh…", *wiped), LogLevel::Success);
  start_azurite(status, process, logs, spawn);
  // Readiness always ends in Running or Stopped; Stopped means the start has given up.
  bool running = false;
  for (int i = 0; i < kResetRunningChecks; ++i) {
    const ServiceStatus now = status.peek();
    if (now == ServiceStatus::Running) {
      running = true;
      break;
    }
    if (now == ServiceStatus::Stopped) break;
    co_await rt::sleep_for(kResetCheckPause);
  }
  if (!running) {
    push_log(logs,
             "⚠ Azurite did not reach Running — func not restarted. Check the log above, then click ⟳ Reset again.",
             LogLevel::Error);
    co_return;
  }
  push_log(logs, "Azurite clean — restarting func to recreate run-history tables…", LogLevel::Success);
  if (func.start) func.start();
}

}  // namespace

AzuriteLaunch spawn_azurite_process() {
  AzuriteLaunch launch;
  launch.program = resolve_tool_path("azurite");
  const auto dir = azurite_data_dir();
  const auto log = azurite_debug_log_path();
  launch.data_dir = dir.string();
  launch.debug_log = log.string();
  if (auto made = ensure_private_folder(dir); !made) {
    launch.problem = fmt::format("Azurite data folder {}: {}", dir.string(), made.error());
  } else if (auto emptied = truncate_file_no_follow(log); !emptied) {
    launch.problem = fmt::format("Azurite log {}: {}", log.string(), emptied.error());
  }
  return launch;
}

std::expected<std::size_t, std::string> wipe_azurite_data() { return wipe_folder_contents(azurite_data_dir()); }

rt::awaitable<void> pump_azurite_output(OutputReceiver rx, ConsoleLog logs) {
  // The loop's condition holds a line; clang-tidy does not follow a co_await there.
  // NOLINTBEGIN(bugprone-unchecked-optional-access)
  while (auto line = co_await rx.recv()) {
    if (trim(line->text).empty() || is_azurite_flow_table_noise(line->text)) continue;
    push_log(logs, std::move(line->text), LogLevel::Info);
  }
  // NOLINTEND(bugprone-unchecked-optional-access)
}

rt::awaitable<void> wait_for_azurite_ports(ui::Signal<ServiceStatus> status, ConsoleLog logs,
                                           std::shared_ptr<ManagedProcess> slot, std::uint64_t generation) {
  auto superseded = [&] { return slot && !managed_process_current(*slot, generation); };
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    co_await rt::sleep_for(kReadinessPause);
    if (superseded()) co_return;
    bool all = true;
    for (std::uint16_t port : {kBlobPort, kQueuePort, kTablePort}) {
      if (!co_await probe_port(port)) {
        all = false;
        break;
      }
    }
    if (superseded()) co_return;
    if (all) {
      status.set(ServiceStatus::Running);
      push_log(logs, "Azurite ready — blob :10000  queue :10001  table :10002", LogLevel::Success);
      co_return;
    }
  }
  if (superseded()) co_return;
  status.set(ServiceStatus::Stopped);
  push_log(logs, "⚠ Azurite process started but ports didn't bind in 15 s. Check the Azurite tab for errors.",
           LogLevel::Error);
}

void start_azurite(ui::Signal<ServiceStatus> status, ProcessSlot process, ConsoleLog logs, TaskSpawner spawn) {
  status.set(ServiceStatus::Starting);
  spawn_bound(spawn, [status, process, logs, spawn] { return start_task(status, process, logs, spawn); });
}

void stop_azurite(const ui::Signal<ServiceStatus>& status, const ProcessSlot& process, const ConsoleLog& logs) {
  auto stopped = stop_managed_process(*process.peek());
  if (!stopped) {
    push_log(logs, fmt::format("Error: {}", stopped.error()), LogLevel::Error);
    return;
  }
  status.set(ServiceStatus::Stopped);
  push_log(logs, "Azurite stopped.", LogLevel::Warning);
}

void reset_azurite(ui::Signal<ServiceStatus> status, ProcessSlot process, FuncRestart func, ConsoleLog logs,
                   TaskSpawner spawn) {
  push_log(logs, "⟳ Resetting Azurite — stopping func and Azurite…", LogLevel::Warning);
  (void)stop_managed_process(*func.process.peek());
  (void)stop_managed_process(*process.peek());
  func.status.set(ServiceStatus::Stopped);
  // The emulator's process has ended: a reset that stops before the restart must not
  // leave it shown as running.
  status.set(ServiceStatus::Stopped);
  spawn_bound(spawn, [status, process, func, logs, spawn] { return reset_task(status, process, func, logs, spawn); });
}

void reset_azurite(ui::Signal<ServiceStatus> status, ProcessSlot process, const FuncHostHandles& host,
                   std::filesystem::path workspace_root) {
  FuncRestart func{host.host_status, ProcessSlot(host.slot),
                   [host, root = std::move(workspace_root)] { start_func(host, root); }};
  reset_azurite(std::move(status), std::move(process), std::move(func), host.logs, host.spawn);
}

}  // namespace corvane
