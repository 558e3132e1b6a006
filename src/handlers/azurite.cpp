#include "handlers/azurite.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/text.h"
#include "runtime/channel.h"
#include "runtime/timer.h"
#include "services/tools.h"
#include "utils.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint16_t kBlobPort = 10000, kQueuePort = 10001, kTablePort = 10002;
// The reset waits at least as long as readiness may take (30 attempts of 500 ms plus
// their probes), so a slow start does not leave the Functions host stopped.
constexpr int kResetRunningChecks = 80;

// Whether something accepts connections on 127.0.0.1:port; the connection is closed at once.
rt::awaitable<bool> probe_port(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  socket.close(ec);
  co_return !ec ? true : false;
}

bool owned_by_us(std::uint32_t pid) {
  struct stat st {};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

// Ends the owner of the blob port only when it is a storage emulator of this user;
// anything else is reported and left running.
void end_stale_emulator(std::uint16_t port, std::string& report) {
  auto owner = find_port_owner(port);
  if (!owner) return;
  if (owner->command_line.find("azurite") != std::string::npos && owned_by_us(owner->pid)) {
    kill_port_owner(port);
    return;
  }
  report = fmt::format("Port {} is held by process {} ({}), which is not a storage emulator of this user — left running.",
                       port, owner->pid, owner->command_line.empty() ? "command line unreadable" : owner->command_line);
}

void spawn_on_ui(rt::awaitable<void> task) {
  asio::co_spawn(rt::Runtime::global().ui_executor(), std::move(task), asio::detached);
}

}  // namespace

AzuriteLaunch spawn_azurite_process() {
  AzuriteLaunch launch;
  launch.program = resolve_tool_path("azurite");
  const auto dir = azurite_data_dir();
  const auto log = azurite_debug_log_path();
  launch.data_dir = dir.string();
  launch.debug_log = log.string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  { std::ofstream truncate(log, std::ios::binary | std::ios::trunc); }
  return launch;
}

std::expected<std::size_t, std::string> wipe_azurite_data() { return wipe_folder_contents(azurite_data_dir()); }

rt::awaitable<void> pump_azurite_output(OutputReceiver rx, AzuriteHooks hooks) {
  while (auto line = co_await rx.recv()) {
    if (trim(line->text).empty() || is_azurite_flow_table_noise(line->text)) continue;
    hooks.log(std::move(line->text), kLogInfo);
  }
}

rt::awaitable<void> wait_for_azurite_ports(AzuriteHooks hooks) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    co_await rt::sleep_for(500ms);
    bool all = true;
    for (std::uint16_t port : {kBlobPort, kQueuePort, kTablePort}) {
      if (!co_await probe_port(port)) {
        all = false;
        break;
      }
    }
    if (all) {
      hooks.set_status(ServiceStatus::Running);
      hooks.log("Azurite ready — blob :10000  queue :10001  table :10002", kLogSuccess);
      co_return;
    }
  }
  hooks.set_status(ServiceStatus::Stopped);
  hooks.log("⚠ Azurite process started but ports didn't bind in 15 s. Check the Azurite tab for errors.", kLogError);
}

rt::awaitable<void> azurite_start_task(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot) {
  if (co_await probe_port(kBlobPort)) {
    hooks.log("Port 10000 already in use — killing stale azurite process…", kLogWarn);
    auto kill = [] {
      std::string report;
      end_stale_emulator(kBlobPort, report);
      return report;
    };
    const std::string report = co_await rt::spawn_blocking(std::move(kill));
    if (!report.empty()) hooks.log(report, kLogError);
    bool free = false;
    for (int i = 0; i < 10 && !free; ++i) {
      co_await rt::sleep_for(300ms);
      free = !co_await probe_port(kBlobPort);
    }
    if (!free) {
      hooks.set_status(ServiceStatus::Stopped);
      hooks.log("⚠ Port 10000 still in use after killing azurite. Another process may be using it.", kLogError);
      co_return;
    }
  }

  auto prepare = [] { return spawn_azurite_process(); };
  const AzuriteLaunch launch = co_await rt::spawn_blocking(std::move(prepare));
  hooks.log(fmt::format("$ {} --location {} --debug {} --skipApiVersionCheck --loose", launch.program, launch.data_dir,
                        launch.debug_log),
            kLogInfo);

  auto start = [slot, launch] {
    const std::vector<std::string> args = {"--location", launch.data_dir, "--debug", launch.debug_log,
                                           "--skipApiVersionCheck", "--loose"};
    return start_managed_process_quiet(*slot, launch.program, args, std::nullopt);
  };
  auto started = co_await rt::spawn_blocking(std::move(start));
  if (!started) {
    hooks.set_status(ServiceStatus::Stopped);
    hooks.log(fmt::format("Azurite error: {}", started.error()), kLogError);
    co_return;
  }
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(started->out), std::move(started->err), std::move(tx), true);
  spawn_on_ui(pump_azurite_output(std::move(rx), hooks));
  spawn_on_ui(wait_for_azurite_ports(hooks));
}

void start_azurite(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot) {
  hooks.set_status(ServiceStatus::Starting);
  spawn_on_ui(azurite_start_task(std::move(hooks), std::move(slot)));
}

void stop_azurite(const AzuriteHooks& hooks, const std::shared_ptr<ManagedProcess>& slot) {
  auto stopped = stop_managed_process(*slot);
  if (!stopped) {
    hooks.log(fmt::format("Error: {}", stopped.error()), kLogError);
    return;
  }
  hooks.set_status(ServiceStatus::Stopped);
  hooks.log("Azurite stopped.", kLogWarn);
}

namespace {

rt::awaitable<void> reset_task(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot, FuncResetHooks func) {
  if (co_await probe_port(kBlobPort)) {
    bool free = false;
    for (int i = 0; i < 3 && !free; ++i) {
      co_await rt::sleep_for(100ms);
      free = !co_await probe_port(kBlobPort);
    }
    if (!free) {
      hooks.log(
          "⚠ Port 10000 still in use — another Azurite instance may be running. Kill it manually (lsof -i :10000), "
          "then click ⟳ Reset again.",
          kLogError);
      co_return;
    }
  }
  auto wipe = [] { return wipe_azurite_data(); };
  auto wiped = co_await rt::spawn_blocking(std::move(wipe));
  if (!wiped) {
    hooks.log(fmt::format("Could not clear {}: {}", azurite_data_dir().string(), wiped.error()), kLogError);
    co_return;
  }
  hooks.log(fmt::format("Azurite data wiped ({} item(s)) — starting fresh…", *wiped), kLogSuccess);
  start_azurite(hooks, slot);
  bool running = false;
  for (int i = 0; i < kResetRunningChecks; ++i) {
    if (hooks.status() == ServiceStatus::Running) {
      running = true;
      break;
    }
    co_await rt::sleep_for(250ms);
  }
  if (!running) {
    hooks.log("⚠ Azurite did not reach Running — func not restarted. Check the log above, then click ⟳ Reset again.",
              kLogError);
    co_return;
  }
  hooks.log("Azurite clean — restarting func to recreate run-history tables…", kLogSuccess);
  if (func.start) func.start();
}

}  // namespace

void reset_azurite(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot, FuncResetHooks func) {
  hooks.log("⟳ Resetting Azurite — stopping func and Azurite…", kLogWarn);
  if (func.process) (void)stop_managed_process(*func.process);
  (void)stop_managed_process(*slot);
  if (func.set_stopped) func.set_stopped();
  spawn_on_ui(reset_task(std::move(hooks), std::move(slot), std::move(func)));
}

}  // namespace corvane
