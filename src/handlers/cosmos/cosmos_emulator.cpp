#include "handlers/cosmos/cosmos_emulator.h"

#include "core/text.h"
#include "core/utf8.h"
#include "runtime/timer.h"
#include "services/cosmos/cosmos_check.h"
#include "services/cosmos/cosmos_query.h"
#include "services/app/tools.h"
#include "services/project/local_defaults.h"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

namespace corvane {

namespace {

namespace asio = boost::asio;


std::string port_mapping(std::uint16_t port) { return fmt::format("127.0.0.1:{}:{}", port, port); }

// What became of one docker command run to its end on the blocking pool.
struct DockerRun {
  std::optional<std::string> task_error;   // the blocking job itself failed
  std::optional<std::string> spawn_error;  // docker could not be started
  platform::Captured result;
};

rt::awaitable<DockerRun> docker_run(std::vector<std::string> args) {
  DockerRun run;
  try {
    auto r = co_await run_docker(std::move(args));
    if (r) run.result = std::move(*r);
    else run.spawn_error = r.error();
  } catch (const std::exception& e) {
    run.task_error = e.what();
  }
  co_return run;
}

// True when something accepts a TCP connection on 127.0.0.1 at the API port.
rt::awaitable<bool> api_port_open() {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  asio::ip::tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), kCosmosEmulatorApiPort);
  auto [ec] = co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.close(ignored);
  co_return !ec;
}

std::vector<std::string> remove_args() { return {"rm", "-f", std::string(kCosmosEmulatorContainer)}; }

std::string masked_connection_string() {
  return fmt::format("AccountEndpoint=http://localhost:{};AccountKey=<emulator key>;", kCosmosEmulatorApiPort);
}

}  // namespace

std::vector<std::string> cosmos_emulator_run_args() {
  return {"run",
          "-d",
          "--name",
          std::string(kCosmosEmulatorContainer),
          "-p",
          port_mapping(kCosmosEmulatorApiPort),
          "-p",
          port_mapping(kCosmosEmulatorExplorerPort),
          std::string(kCosmosEmulatorImage)};
}

std::string cosmos_emulator_command_text() {
  std::string text = "docker";
  for (const auto& a : cosmos_emulator_run_args()) text += " " + a;
  return text;
}

rt::awaitable<void> cosmos_emulator_start_task(ui::Signal<ServiceStatus> status, CosmosLogSink log, std::string key,
                                               CosmosEmulatorTiming timing) {
  if (co_await api_port_open()) {
    // Requests signed with the key follow once this says Running: only a listener that
    // answers as Cosmos DB counts.
    auto endpoint = fmt::format("http://127.0.0.1:{}", kCosmosEmulatorApiPort);
    auto confirmed = co_await confirm_cosmos_answers(endpoint, key);
    if (!confirmed) {
      log(fmt::format("❌ Port {} is in use, but what listens there does not answer as a Cosmos emulator ({}). "
                      "Stop that program, then start again.",
                      kCosmosEmulatorApiPort, confirmed.error()),
          LogLevel::Error);
      status.set(ServiceStatus::Stopped);
      co_return;
    }
    log(fmt::format("Cosmos emulator already reachable on port {} — marking as running.", kCosmosEmulatorApiPort),
        LogLevel::Success);
    status.set(ServiceStatus::Running);
    co_return;
  }

  // An old container of the same name, running or not, would make docker run fail.
  co_await docker_run(remove_args());

  log("$ " + cosmos_emulator_command_text(), LogLevel::Info);
  log("  Connection string for local.settings.json:", LogLevel::Info);
  log("  CosmosDBConnection = " + masked_connection_string(), LogLevel::Info);

  auto run = co_await docker_run(cosmos_emulator_run_args());
  if (run.task_error) {
    log(fmt::format("❌ spawn error: {}", *run.task_error), LogLevel::Error);
    status.set(ServiceStatus::Stopped);
    co_return;
  }
  if (run.spawn_error) {
    log(fmt::format("❌ Could not run docker: {}", *run.spawn_error), LogLevel::Error);
    log("  hint: make sure Docker Desktop is running.", LogLevel::Warning);
    status.set(ServiceStatus::Stopped);
    co_return;
  }
  if (run.result.exit_code != 0) {
    log(fmt::format("❌ docker run failed: {}", stderr_text(run.result)), LogLevel::Error);
    status.set(ServiceStatus::Stopped);
    co_return;
  }
  log("Cosmos emulator container started — waiting for API to be ready…", LogLevel::Success);

  for (int attempt = 1; attempt <= kCosmosReadyAttempts; ++attempt) {
    co_await rt::sleep_for(timing.pause);
    if (co_await api_port_open()) {
      log(fmt::format("✅ Cosmos emulator ready — API: http://localhost:{}  Explorer: http://localhost:{}",
                      kCosmosEmulatorApiPort, kCosmosEmulatorExplorerPort),
          LogLevel::Success);
      status.set(ServiceStatus::Running);
      co_return;
    }
    if (attempt % 5 == 0)
      log(fmt::format("Still waiting for Cosmos emulator… ({}/{})", attempt, kCosmosReadyAttempts), LogLevel::Info);
  }
  log("❌ Cosmos emulator did not become ready in time. Check Docker logs.", LogLevel::Error);
  log(fmt::format("  $ docker logs {}", kCosmosEmulatorContainer), LogLevel::Warning);
  status.set(ServiceStatus::Stopped);
}

rt::awaitable<void> cosmos_emulator_stop_task(ui::Signal<ServiceStatus> status, CosmosLogSink log) {
  auto run = co_await docker_run(remove_args());
  if (run.task_error || run.spawn_error) {
    log(fmt::format("❌ {}", run.task_error ? *run.task_error : *run.spawn_error), LogLevel::Error);
    co_return;
  }
  if (run.result.exit_code != 0) log(fmt::format("⚠ docker rm: {}", stderr_text(run.result)), LogLevel::Warning);
  else log("Cosmos emulator stopped.", LogLevel::Success);
  status.set(ServiceStatus::Stopped);
}

namespace {

// The executor of the window that is handling the click, else the program's UI thread.
asio::any_io_executor ui_executor() {
  if (auto* r = ui::Reactor::current()) return r->io().get_executor();
  return rt::Runtime::global().ui_executor();
}

CosmosLogSink into(ConsoleLog logs) {
  return [logs = std::move(logs)](std::string text, LogLevel level) { push_log(logs, std::move(text), level); };
}

}  // namespace

void start_cosmos_emulator(ui::Signal<ServiceStatus> status, ConsoleLog logs, TaskSpawner spawn) {
  status.set(ServiceStatus::Starting);
  if (spawn) {
    spawn([status, log = into(std::move(logs)), key = current_cosmos_emulator_key()] {
      return cosmos_emulator_start_task(status, log, key);
    });
    return;
  }
  asio::co_spawn(ui_executor(),
                 cosmos_emulator_start_task(status, into(std::move(logs)), current_cosmos_emulator_key()),
                 asio::detached);
}

void stop_cosmos_emulator(ui::Signal<ServiceStatus> status, ConsoleLog logs, TaskSpawner spawn) {
  push_log(logs, fmt::format("Stopping Cosmos emulator ({})…", kCosmosEmulatorContainer), LogLevel::Warning);
  if (spawn) {
    spawn([status, log = into(std::move(logs))] { return cosmos_emulator_stop_task(status, log); });
    return;
  }
  asio::co_spawn(ui_executor(), cosmos_emulator_stop_task(status, into(std::move(logs))), asio::detached);
}

}  // namespace corvane
