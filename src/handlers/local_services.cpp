#include "handlers/local_services.h"

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <thread>
#include <utility>

#include "handlers/cosmos/cosmos_emulator.h"
#include "handlers/funchost/func_start.h"
#include "handlers/funchost/java_host.h"
#include "handlers/mock/mock_server.h"
#include "handlers/servicebus/sb_emulator.h"
#include "handlers/sql/sql_emulator.h"
#include "handlers/storage/azurite.h"
#include "runtime/task_census.h"
#include "services/servicebus/sb_amqp.h"
#include "services/sql/sql_runner.h"
#include "services/storage/azurite_health.h"
#include "ui/clock.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The group the close tasks count under, which the program's end waits for.
constexpr const char* kCloseGroup = "service-close";
constexpr auto kNeedPoll = 100ms;

const LocalService& own(const MainContext& ctx, ServiceKey key) { return ctx.service(key); }

// --- the command texts: what each block's tooltip shows, never run --------------------

std::string azurite_command() { return fmt::format("azurite --location {}", azurite_data_dir().string()); }
std::string sb_command() {
  return fmt::format("docker run -p 127.0.0.1:{0}:{0} -e ACCEPT_EULA=Y {1}", kSbAmqpPort, kSbEmulatorImage);
}
std::string sql_command() {
  return fmt::format("docker run -d --name {} -p 127.0.0.1:{}:{} -e ACCEPT_EULA=Y {}", kSqlDevContainer,
                     local_sql_port(), 1433, kSqlEdgeImage);
}
std::string cosmos_command() { return cosmos_emulator_command_text(); }
std::string mock_command() { return "scan workflows → serve stubbed HTTP on localhost (start before func)"; }
std::string func_command() { return "func start"; }
std::string java_command() { return fmt::format("func host start --port {}", kJavaHostPort); }

// --- the handles each handler takes, made from the records in this one place ----------

SbEmulatorHandles sb_handles(const MainContext& ctx, TaskSpawner spawn) {
  const LocalService& s = own(ctx, ServiceKey::ServiceBus);
  // The service table gives Service Bus a log tab (main_context_test checks which).
  // NOLINTBEGIN(bugprone-unchecked-optional-access)
  return SbEmulatorHandles{.status = s.status,
                           .slot = s.slot,
                           .log = ctx.logs,
                           .sb_log = *s.log_tab,
                           .executor = std::nullopt,
                           .spawn = std::move(spawn)};
  // NOLINTEND(bugprone-unchecked-optional-access)
}

// Closes the slot on the blocking pool; true when a child was running in it.
rt::awaitable<bool> close_slot(std::shared_ptr<ManagedProcess> slot) {
  auto job = [slot] {
    const bool running = managed_process_running(*slot);
    (void)close_managed_process(*slot);
    return running;
  };
  // Raw: the close ends a child, which its caller reports, cancelled or not.
  co_return co_await rt::spawn_blocking(std::move(job));
}

// --- Azurite ----------------------------------------------------------------------------

void azurite_start(const ServiceCall& c) {
  start_azurite(c.service.status, ProcessSlot(c.service.slot), c.ctx.logs, c.spawn);
}
void azurite_stop(const ServiceCall& c) { stop_azurite(c.service.status, ProcessSlot(c.service.slot), c.ctx.logs); }
void azurite_reset(const ServiceCall& c) {
  reset_azurite(c.service.status, ProcessSlot(c.service.slot), func_host_handles(c.ctx, c.spawn),
                fs::path(c.workspace));
}
rt::awaitable<void> azurite_close(MainContext ctx, std::string) {
  const LocalService& s = own(ctx, ServiceKey::Azurite);
  if (!co_await close_slot(s.slot)) co_return;
  s.status.set(ServiceStatus::Stopped);
  push_log(ctx.logs, "Azurite stopped.", LogLevel::Warning);
}

// --- Service Bus emulator ---------------------------------------------------------------

void sb_start(const ServiceCall& c) {
  c.spawn([h = sb_handles(c.ctx, c.spawn), root = c.workspace] { return start_sb_emulator(h, root); });
}
void sb_stop(const ServiceCall& c) {
  c.spawn([h = sb_handles(c.ctx, c.spawn), root = c.workspace] { return stop_sb_emulator(h, root); });
}
void sb_reset(const ServiceCall& c) {
  c.spawn([h = sb_handles(c.ctx, c.spawn), root = c.workspace] { return reset_sb_emulator(h, root); });
}
rt::awaitable<void> sb_close(MainContext ctx, std::string workspace) {
  const LocalService& s = own(ctx, ServiceKey::ServiceBus);
  // Only a compose run of this window is taken down: the compose project is the machine's.
  if (managed_process_running(*s.slot)) {
    // Named first: g++ 12 mishandles a braced temporary inside a co_await's full-expression.
    auto handles = sb_handles(ctx, {});
    co_await stop_sb_emulator(std::move(handles), workspace);
  }
  (void)co_await close_slot(s.slot);
}

// --- SQL Dev and the Cosmos DB emulator: containers of Docker, not children of ours ---

void sql_start(const ServiceCall& c) {
  c.service.status.set(ServiceStatus::Starting);
  c.spawn([sinks = sql_edge_sinks(c.ctx.logs, c.service.status)] { return start_sql_edge(sinks); });
}
void sql_stop(const ServiceCall& c) {
  push_log(c.ctx.logs, fmt::format("Stopping SQL Edge ({})…", kSqlDevContainer), LogLevel::Warning);
  c.spawn([sinks = sql_edge_sinks(c.ctx.logs, c.service.status)] { return stop_sql_edge(sinks); });
}
void cosmos_start(const ServiceCall& c) { start_cosmos_emulator(c.service.status, c.ctx.logs, c.spawn); }
void cosmos_stop(const ServiceCall& c) { stop_cosmos_emulator(c.service.status, c.ctx.logs, c.spawn); }

// --- the mock server --------------------------------------------------------------------

void mock_start(const ServiceCall& c) {
  launch_mock_server(c.workspace, mock_status_sink(c.service.status), c.service.server, mock_log_sink(c.ctx.logs),
                     c.spawn);
}
void mock_stop(const ServiceCall& c) {
  c.spawn([status = mock_status_sink(c.service.status), slot = c.service.server, log = mock_log_sink(c.ctx.logs)] {
    return stop_mock_server(status, slot, log);
  });
}
rt::awaitable<void> mock_close(MainContext ctx, std::string) {
  const LocalService& s = own(ctx, ServiceKey::Mock);
  co_await close_mock_server(mock_status_sink(s.status), s.server, mock_log_sink(ctx.logs));
}

// --- the Functions host -----------------------------------------------------------------

void func_start(const ServiceCall& c) {
  const FuncHostHandles h = func_host_handles(c.ctx, c.spawn);
  start_func(h, fs::path(c.workspace));
  // A start after a wait comes with the status Starting; one that was refused (no launch
  // under way) puts it back.
  if (h.host_status.peek() == ServiceStatus::Starting && !func_host_in_use(h))
    h.host_status.set(ServiceStatus::Stopped);
}
void func_stop(const ServiceCall& c) { stop_func(func_host_handles(c.ctx, c.spawn), fs::path(c.workspace)); }
rt::awaitable<void> func_close(MainContext ctx, std::string workspace) {
  const FuncHostHandles h = func_host_handles(ctx, {});
  if (func_host_in_use(h)) {
    co_await close_func(h, fs::path(workspace));
  } else {
    (void)co_await close_slot(h.slot);
  }
}

// --- the Java function app's host (started from the Functions view) -------------------

rt::awaitable<void> java_close(MainContext ctx, std::string) {
  const LocalService& s = own(ctx, ServiceKey::JavaHost);
  if (!co_await close_slot(s.slot)) co_return;
  s.status.set(ServiceStatus::Stopped);
  push_log(ctx.logs, "Java Function App stopped.", LogLevel::Warning);
}

// Every member is named in each kind, in the order ServiceKind declares them.
const std::array<ServiceKind, kServiceCount> kKinds = {{
    {.key = ServiceKey::Azurite,
     .label = "Azurite",
     .command = azurite_command,
     .child_slot = true,
     .server_slot = false,
     .log_tab = true,
     .needs = std::nullopt,
     .start = azurite_start,
     .stop = azurite_stop,
     .reset = azurite_reset,
     .reset_title = "Stop func + Azurite, wipe storage, restart both — fixes 'run not recording' and 'runtime state is "
                    "missing'",
     .close = azurite_close},
    {.key = ServiceKey::ServiceBus,
     .label = "SB Emulator",
     .command = sb_command,
     .child_slot = true,
     .server_slot = false,
     .log_tab = true,
     .needs = std::nullopt,
     .start = sb_start,
     .stop = sb_stop,
     .reset = sb_reset,
     .reset_title = "Stop emulator, wipe Config.json + Docker volumes, restart fresh — fixes wrong namespace, "
                    "NullReferenceException, SQL Edge corruption",
     .close = sb_close},
    // Containers of Docker, not children of ours: a window's close leaves them running.
    {.key = ServiceKey::Sql,
     .label = "SQL Dev",
     .command = sql_command,
     .child_slot = false,
     .server_slot = false,
     .log_tab = true,
     .needs = std::nullopt,
     .start = sql_start,
     .stop = sql_stop,
     .reset = nullptr,
     .reset_title = {},
     .close = nullptr},
    {.key = ServiceKey::Cosmos,
     .label = "Cosmos",
     .command = cosmos_command,
     .child_slot = false,
     .server_slot = false,
     .log_tab = false,
     .needs = std::nullopt,
     .start = cosmos_start,
     .stop = cosmos_stop,
     .reset = nullptr,
     .reset_title = {},
     .close = nullptr},
    {.key = ServiceKey::Mock,
     .label = "Mock APIs",
     .command = mock_command,
     .child_slot = false,
     .server_slot = true,
     .log_tab = false,
     .needs = std::nullopt,
     .start = mock_start,
     .stop = mock_stop,
     .reset = nullptr,
     .reset_title = {},
     .close = mock_close},
    {.key = ServiceKey::FuncHost,
     .label = "func start",
     .command = func_command,
     .child_slot = true,
     .server_slot = false,
     .log_tab = false,
     .needs = ServiceKey::Azurite,
     .start = func_start,
     .stop = func_stop,
     .reset = nullptr,
     .reset_title = {},
     .close = func_close},
    // Started from the Functions view, not the toolbar.
    {.key = ServiceKey::JavaHost,
     .label = "Java",
     .command = java_command,
     .child_slot = true,
     .server_slot = false,
     .log_tab = true,
     .needs = std::nullopt,
     .start = nullptr,
     .stop = nullptr,
     .reset = nullptr,
     .reset_title = {},
     .close = java_close},
}};

// Waits while the needed service is starting, then starts the service; a need that did
// not come up is left to the start's own check to refuse.
rt::awaitable<void> start_after_need(MainContext ctx, ServiceKey key, TaskSpawner spawn, std::string workspace) {
  const LocalService& s = own(ctx, key);
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): started only for a service with a need
  const LocalService& need = own(ctx, *s.needs);
  const auto deadline = ui::Clock::now() + kNeedWaitLimit;
  while (need.status.peek() == ServiceStatus::Starting && ui::Clock::now() < deadline)
    co_await ui::sleep_for(kNeedPoll);
  if (need.status.peek() == ServiceStatus::Starting) {
    s.status.set(ServiceStatus::Stopped);
    push_log(ctx.logs,
             fmt::format("⚠ {} is still starting after {} s — {} not started. Click it again once {} runs.", need.label,
                         kNeedWaitLimit.count(), s.label, need.label),
             LogLevel::Warning);
    co_return;
  }
  // Still shown Starting: the start takes it on from there, and one that refuses sets it back.
  s.start(ServiceCall{ctx, s, std::move(spawn), std::move(workspace)});
}

}  // namespace

std::span<const ServiceKind> local_service_kinds() { return kKinds; }

void start_local_service(const ServiceCall& c) {
  const LocalService& s = c.service;
  if (!s.start) return;
  if (s.needs && c.ctx.service(*s.needs).status.peek() == ServiceStatus::Starting) {
    const LocalService& need = c.ctx.service(*s.needs);
    s.status.set(ServiceStatus::Starting);
    push_log(c.ctx.logs, fmt::format("⏳ {} waits for {} to finish starting…", s.label, need.label), LogLevel::Info);
    spawn_bound(c.spawn, [ctx = c.ctx, key = s.key, spawn = c.spawn, workspace = c.workspace] {
      return start_after_need(ctx, key, spawn, workspace);
    });
    return;
  }
  s.start(c);
}

void close_local_services(MainContext ctx, std::string workspace, rt::asio::any_io_executor ex) {
  if (!ctx.services) return;
  for (const auto& s : *ctx.services) {
    if (!s.close) continue;
    rt::asio::co_spawn(ex, rt::counted(kCloseGroup, s.close(ctx, workspace)), rt::asio::detached);
  }
}

bool wait_for_service_closes(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (rt::live_tasks(kCloseGroup) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

ServicesCloser::ServicesCloser(MainContext ctx, std::string workspace, rt::asio::any_io_executor ex)
    : ctx_(std::move(ctx)), workspace_(std::move(workspace)), ex_(std::move(ex)) {}

ServicesCloser::ServicesCloser(ServicesCloser&& o) noexcept
    : ctx_(std::exchange(o.ctx_, std::nullopt)), workspace_(std::move(o.workspace_)), ex_(std::move(o.ex_)) {}

ServicesCloser::~ServicesCloser() {
  if (!ctx_) return;
  close_local_services(std::move(*ctx_), std::move(workspace_), ex_);
}

}  // namespace corvane
