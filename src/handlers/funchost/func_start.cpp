#include "handlers/funchost/func_start.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/project_dir.h"
#include "handlers/child_watch.h"
#include "handlers/funchost/func_output.h"
#include "handlers/port_probe.h"
#include "runtime/blocking.h"
#include "runtime/channel.h"
#include "runtime/timer.h"
#include "services/project/connections_patch.h"
#include "services/project/project_json.h"
#include "services/project/setup_manager.h"
#include "services/app/tools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<std::uint16_t, 3> kStoragePorts = {10000, 10001, 10002};
constexpr int kStorageAttempts = 6;
constexpr auto kStoragePause = 500ms;
constexpr std::uint16_t kHostPort = 7071;

// A launch between start_func and the moment its child starts (or it gives up). The stop
// sets `cancelled`; the launch looks at it after every wait.
struct PendingLaunch {
  std::weak_ptr<ManagedProcess> slot;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

std::mutex g_pending_lock;
std::vector<PendingLaunch> g_pending;

bool same_slot(const std::weak_ptr<ManagedProcess>& w, const std::shared_ptr<ManagedProcess>& s) {
  return !w.owner_before(s) && !s.owner_before(w);
}

// None when a launch for the slot is already under way.
std::shared_ptr<std::atomic<bool>> register_launch(const std::shared_ptr<ManagedProcess>& slot) {
  std::lock_guard lk(g_pending_lock);
  std::erase_if(g_pending, [](const PendingLaunch& p) { return p.slot.expired(); });
  for (const auto& p : g_pending)
    if (same_slot(p.slot, slot)) return nullptr;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  g_pending.push_back({slot, flag});
  return flag;
}

void cancel_launch(const std::shared_ptr<ManagedProcess>& slot) {
  std::lock_guard lk(g_pending_lock);
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    if (same_slot(it->slot, slot)) {
      it->cancelled->store(true);
      it = g_pending.erase(it);
    } else {
      ++it;
    }
  }
}

// Drops the launch from the pending list when the task ends, however it ends.
struct LaunchEnd {
  std::shared_ptr<std::atomic<bool>> flag;
  ~LaunchEnd() {
    std::lock_guard lk(g_pending_lock);
    std::erase_if(g_pending, [&](const PendingLaunch& p) { return p.cancelled == flag; });
  }
};

std::shared_ptr<std::atomic<bool>> pending_flag(const std::shared_ptr<ManagedProcess>& slot) {
  std::lock_guard lk(g_pending_lock);
  for (const auto& p : g_pending)
    if (same_slot(p.slot, slot)) return p.cancelled;
  return nullptr;
}

// One lock per workspace for everything that writes its project files for the host:
// a launch's preparation and a stop's restore never overlap, so two preparations never
// run at once, and a stop's restore comes wholly before or after a preparation.
std::mutex g_project_locks_lock;
std::map<std::string, std::weak_ptr<std::mutex>> g_project_locks;

std::shared_ptr<std::mutex> project_lock(const fs::path& workspace_root) {
  std::lock_guard lk(g_project_locks_lock);
  std::erase_if(g_project_locks, [](const auto& e) { return e.second.expired(); });
  auto& entry = g_project_locks[workspace_root.lexically_normal().string()];
  auto lock = entry.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    entry = lock;
  }
  return lock;
}

// What keeps port 7071 from the new host, as a console line; empty once it is free.
// Only a Functions host of this user, or a child of ours, is ended to free it.
std::string free_host_port(std::uint16_t port) {
  auto owner = find_port_owner(port);
  if (!owner)
    return fmt::format("⚠ Port {} is held by a process that can't be identified — func start not launched.", port);
  if (auto program = other_program_owner(owner->pid))
    return fmt::format(
        "⚠ Port {} is held by the Functions host of another Corvane window (Corvane process {}, host process {}) — it "
        "is left running and func start is not launched here. Stop it in that window first.",
        port, *program, owner->pid);
  const bool ours_to_end = owner->pid != platform::current_pid() && platform::owned_by_current_user(owner->pid) &&
                           (is_functions_host_command(owner->command_line) ||
                            platform::is_child_group(platform::process_group(owner->pid).value_or(0)));
  if (!ours_to_end)
    return fmt::format(
        "⚠ Port {} is held by process {} ({}), which is not a Functions host of this user — func start not "
        "launched.",
        port, owner->pid, owner->command_line.empty() ? "command line unreadable" : owner->command_line);
  (void)platform::end_process(owner->pid, kStopGrace);
  return {};
}

// Writes the outcome of one restore of connections.json.
void log_restore(const ConsoleLog& logs, const std::expected<bool, std::string>& restored) {
  if (!restored) {
    push_log(logs,
             fmt::format("  ⚠ Could not restore connections.json ({}) — it is still patched for local use",
                         restored.error()),
             LogLevel::Warning);
  } else if (*restored) {
    push_log(logs, std::string(kConnectionsRestored), LogLevel::Info);
  }
}

// The folders whose connections.json a start may have patched: where the host runs,
// and the project folder of the workspace when that is another one.
std::vector<fs::path> restore_folders(const fs::path& workspace_root) {
  std::vector<fs::path> dirs = {func_project_dir(workspace_root)};
  const fs::path project = resolve_project_dir(workspace_root);
  if (project.lexically_normal() != dirs.front().lexically_normal()) dirs.push_back(project);
  return dirs;
}

}  // namespace

FuncHostHandles func_host_handles(const MainContext& ctx, TaskSpawner spawn) {
  FuncHostHandles h;
  h.storage_status = ctx.service(ServiceKey::Azurite).status;
  h.host_status = ctx.service(ServiceKey::FuncHost).status;
  h.slot = ctx.service(ServiceKey::FuncHost).slot;
  h.workflows = ctx.workflows;
  h.workflows_problem = ctx.workflows_problem;
  h.workflows_with_runs = ctx.workflows_with_runs;
  h.flush_cutoffs = ctx.flush_cutoffs;
  h.logs = ctx.logs;
  h.spawn = std::move(spawn);
  return h;
}

fs::path func_project_dir(const fs::path& workspace_root) {
  for (const fs::path& dir : {workspace_root, workspace_root / "logic_apps", workspace_root / "logic-apps"})
    if (has_metadata(dir / "host.json")) return dir;
  return workspace_root;
}

void start_func(const FuncHostHandles& h, const fs::path& workspace_root) {
  // Refused before anything else: a second launch would free port 7071 and so kill the
  // host that already runs in the slot.
  if (managed_process_running(*h.slot) || pending_flag(h.slot)) {
    push_log(h.logs, std::string(kFuncAlreadyRunning), LogLevel::Warning);
    return;
  }
  if (h.storage_status.peek() != ServiceStatus::Running) {
    push_log(h.logs, std::string(kFuncStartAzuriteFirst), LogLevel::Warning);
    return;
  }
  const fs::path project = func_project_dir(workspace_root);
  if (!has_metadata(project / "local.settings.json")) {
    push_log(h.logs, fmt::format("⚠ local.settings.json not found in {} — func start requires it.", project.string()),
             LogLevel::Warning);
    return;
  }
  if (resolve_tool_path("func") == "func") {
    push_log(h.logs,
             fmt::format("❌ Azure Functions Core Tools (`func`) not found. Install it with: {}", kFuncInstallCommand),
             LogLevel::Error);
    return;
  }
  auto flag = register_launch(h.slot);
  if (!flag) {
    push_log(h.logs, std::string(kFuncAlreadyRunning), LogLevel::Warning);
    return;
  }
  FuncLaunchRequest request{project, workspace_root, h, std::move(flag)};
  auto task = [request = std::move(request)] { return run_func_host(request); };
  spawn_bound(h.spawn, std::move(task));
}

rt::awaitable<void> run_func_host(FuncLaunchRequest request) {
  const FuncHostHandles& h = request.handles;
  const auto flag = request.stop_requested;
  if (!flag) co_return;
  LaunchEnd end{flag};
  // After a stop the launch ends for good and touches the project files no more: the
  // stop's restore has the last word, and a later start prepares them afresh.
  auto cancelled = [&]() -> rt::awaitable<bool> { co_return flag->load(); };

  // Under the workspace's lock, and only while no stop has come: a stop sets the flag
  // before it takes the lock to restore.
  auto prepare = [dir = request.project_dir, lock = project_lock(request.workspace_root), flag] {
    std::lock_guard lk(*lock);
    if (flag->load()) return std::vector<PrepareLine>{};
    try {
      return prepare_project_for_func(dir);
    } catch (const std::exception&) {
      return std::vector<PrepareLine>{};
    }
  };
  // Raw: the project files prepared here are reported below, cancelled or not.
  const auto lines = co_await rt::spawn_blocking(std::move(prepare));
  for (const auto& line : lines) push_log(h.logs, line.text, line.level);
  if (co_await cancelled()) co_return;

  auto inline_js = [root = request.workspace_root] {
    try {
      return list_inline_javascript_workflows(root);
    } catch (const std::exception&) {
      return std::vector<std::string>{};
    }
  };
  const auto js = co_await rt::run_blocking(std::move(inline_js));
  if (js && !js->empty()) push_log(h.logs, inline_javascript_notice(*js), LogLevel::Info);
  if (co_await cancelled()) co_return;

  h.host_status.set(ServiceStatus::Starting);

  for (int attempt = 1;; ++attempt) {
    bool all = true;
    for (auto port : kStoragePorts) {
      if (!co_await probe_port(port)) {
        all = false;
        break;
      }
    }
    if (co_await cancelled()) co_return;
    if (all) break;
    if (attempt == 1) push_log(h.logs, std::string(kFuncWaitingForStorage), LogLevel::Info);
    co_await rt::sleep_for(kStoragePause);
    if (co_await cancelled()) co_return;
    if (attempt < kStorageAttempts) continue;
    std::vector<std::string> closed;
    for (auto port : kStoragePorts)
      if (!co_await probe_port(port)) closed.push_back(std::to_string(port));
    if (co_await cancelled()) co_return;
    if (closed.empty()) break;  // everything answers now: storage is up after all
    push_log(h.logs,
             fmt::format("⚠ Azurite port(s) {} not responding — click Stop then Start on Azurite to restart it.",
                         fmt::join(closed, ", ")),
             LogLevel::Error);
    h.host_status.set(ServiceStatus::Stopped);
    co_return;
  }

  push_log(h.logs, fmt::format("$ cd {} && func start", request.project_dir.string()), LogLevel::Info);

  if (co_await probe_port(kHostPort)) {
    auto free_port = [] {
      try {
        return free_host_port(kHostPort);
      } catch (const std::exception&) {
        return std::string();
      }
    };
    // Raw: the port's holder ended here is reported and waited out below.
    const std::string held = co_await rt::spawn_blocking(std::move(free_port));
    if (co_await cancelled()) co_return;
    bool free = false;
    if (held.empty()) {
      free = !co_await probe_port(kHostPort);
      for (int i = 0; i < 10 && !free; ++i) {
        co_await rt::sleep_for(300ms);
        free = !co_await probe_port(kHostPort);
      }
    }
    if (co_await cancelled()) co_return;
    if (!free) {
      push_log(h.logs,
               held.empty() ? fmt::format("⚠ Port {} still in use — func start not launched.", kHostPort) : held,
               LogLevel::Error);
      h.host_status.set(ServiceStatus::Stopped);
      co_return;
    }
  }

  auto started =
      start_managed_process(*h.slot, "func", {"start"}, request.project_dir.string(), {{"LC_ALL", "C"}, {"LANG", "C"}});
  if (!started) {
    h.host_status.set(ServiceStatus::Stopped);
    const std::string& e = started.error();
    const bool missing =
        e.find("No such file or directory") != std::string::npos || e.find("cannot find the file") != std::string::npos;
    push_log(h.logs,
             fmt::format("func start error: {}{}", e,
                         missing ? fmt::format(" — reinstall it with: {}", kFuncInstallCommand) : std::string()),
             LogLevel::Error);
    co_return;
  }

  h.host_status.set(ServiceStatus::Running);
  push_log(h.logs, std::string(kFuncLaunched), LogLevel::Success);
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(started->out), std::move(started->err), std::move(tx), true, started->tail);

  // A host that ends by itself is shown stopped, and connections.json is put back as a
  // stop would.
  auto restore = [logs = h.logs, root = request.workspace_root]() -> rt::awaitable<void> {
    auto job = [root] {
      const auto lock = project_lock(root);
      std::lock_guard lk(*lock);
      std::vector<std::expected<bool, std::string>> outcomes;
      for (const auto& dir : restore_folders(root)) outcomes.push_back(restore_connections_snapshot(dir));
      return outcomes;
    };
    // Raw: the snapshots put back here are reported below, cancelled or not.
    const auto outcomes = co_await rt::spawn_blocking(std::move(job));
    for (const auto& outcome : outcomes) log_restore(logs, outcome);
  };
  ChildWatch exit_watch{.service = "func start",
                        .status = h.host_status,
                        .logs = h.logs,
                        .slot = h.slot,
                        .generation = started->generation,
                        .tail = started->tail,
                        .after_exit = std::move(restore)};
  spawn_bound(h.spawn, [exit_watch = std::move(exit_watch)] { return watch_child_exit(exit_watch); });

  auto classify = [rx = std::make_shared<OutputReceiver>(std::move(rx)), logs = h.logs]() mutable {
    return classify_func_output(std::move(*rx), logs);
  };
  spawn_bound(h.spawn, std::move(classify));

  FuncWatchRequest watch{request.workspace_root, request.project_dir, h.logs,      h.workflows,
                         h.workflows_with_runs,  h.flush_cutoffs,     h.readiness, h.slot,
                         started->generation,    h.workflows_problem};
  auto readiness = [watch = std::move(watch)] { return watch_func_readiness(watch); };
  spawn_bound(h.spawn, std::move(readiness));
}

bool func_host_in_use(const FuncHostHandles& h) { return managed_process_running(*h.slot) || pending_flag(h.slot); }

rt::awaitable<void> close_func(FuncHostHandles h, fs::path workspace_root) {
  cancel_launch(h.slot);
  auto job = [slot = h.slot, root = workspace_root] {
    const auto lock = project_lock(root);
    (void)close_managed_process(*slot);
    std::lock_guard lk(*lock);  // a preparation under way finishes first, or sees the stop and skips
    std::vector<std::expected<bool, std::string>> outcomes;
    for (const auto& dir : restore_folders(root)) outcomes.push_back(restore_connections_snapshot(dir));
    return outcomes;
  };
  // Raw: the host closed and the snapshots put back here are reported below, cancelled or not.
  const auto outcomes = co_await rt::spawn_blocking(std::move(job));
  h.host_status.set(ServiceStatus::Stopped);
  push_log(h.logs, std::string(kFuncStopped), LogLevel::Warning);
  for (const auto& outcome : outcomes) log_restore(h.logs, outcome);
}

void stop_func(const FuncHostHandles& h, const fs::path& workspace_root) {
  cancel_launch(h.slot);
  const auto lock = project_lock(workspace_root);
  if (auto stopped = stop_managed_process(*h.slot); stopped) {
    h.host_status.set(ServiceStatus::Stopped);
    push_log(h.logs, std::string(kFuncStopped), LogLevel::Warning);
  } else {
    push_log(h.logs, fmt::format("Error: {}", stopped.error()), LogLevel::Error);
  }
  std::lock_guard lk(*lock);  // a preparation under way finishes first, or sees the stop and skips
  for (const auto& dir : restore_folders(workspace_root)) log_restore(h.logs, restore_connections_snapshot(dir));
}

}  // namespace corvane
