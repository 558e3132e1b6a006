#pragma once
// Start and stop of the local Functions host (`func start`): the checks before a start,
// the launch task (project preparation, storage wait, the child in its slot, its output
// and readiness), and the stop that puts connections.json back.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/service_status.h"
#include "handlers/funchost/func_readiness.h"
#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "services/app/process.h"
#include "services/workflows/workflows.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

// What the host's start and stop take of the project window.
struct FuncHostHandles {
  ui::Signal<ServiceStatus> storage_status;
  ui::Signal<ServiceStatus> host_status;
  std::shared_ptr<ManagedProcess> slot;
  ui::Signal<std::vector<WorkflowItem>> workflows;
  ui::Signal<std::optional<std::string>> workflows_problem;
  ui::Signal<std::unordered_set<std::string>> workflows_with_runs;
  ui::Signal<std::unordered_map<std::string, std::string>> flush_cutoffs;
  ConsoleLog logs;
  TaskSpawner spawn;
  FuncReadinessTiming readiness;
};

// The handles of a project window; `spawn` binds the launch and its follow-on tasks.
FuncHostHandles func_host_handles(const MainContext& ctx, TaskSpawner spawn);

// What the launch task owns for its whole life.
struct FuncLaunchRequest {
  std::filesystem::path project_dir;
  std::filesystem::path workspace_root;
  FuncHostHandles handles;
  // Set by stop_func while the launch is under way.
  std::shared_ptr<std::atomic<bool>> stop_requested;
};

// UI thread. Refuses (one console line) unless the storage emulator runs, the project
// has local.settings.json and `func` is installed, and while a host runs in the slot or
// a launch is still under way; otherwise starts run_func_host through the spawner.
void start_func(const FuncHostHandles& h, const std::filesystem::path& workspace_root);

// The launch task. A stop that comes before the child has started ends it for good: the
// host then never starts, and no later step touches the project files (the stop puts
// connections.json back). Port 7071 is freed only from a Functions host of this user or
// a child of ours; any other owner is named on the console and the start is refused.
rt::awaitable<void> run_func_host(FuncLaunchRequest request);

// UI thread; blocks while the child is ended and waited for. Also cancels a launch
// still under way, then restores connections.json from its snapshot.
void stop_func(const FuncHostHandles& h, const std::filesystem::path& workspace_root);

// True while a host runs in the handles' slot or a launch into it is under way.
bool func_host_in_use(const FuncHostHandles& h);

// The stop of a closing window: what stop_func does, off the UI thread, and the slot
// takes no host afterwards (a launch still under way is ended).
rt::awaitable<void> close_func(FuncHostHandles h, std::filesystem::path workspace_root);

// The folder `func start` runs in: the first of the root, `logic_apps` and `logic-apps`
// that holds a host.json, else the root.
std::filesystem::path func_project_dir(const std::filesystem::path& workspace_root);

// The written texts, in one place for the handlers and their tests.
inline constexpr std::string_view kFuncStartAzuriteFirst =
    "⚠ Start Azurite first — func start needs blob/queue/table storage.";
inline constexpr std::string_view kFuncAlreadyRunning =
    "⚠ func start is already running — click Stop before starting it again.";
inline constexpr std::string_view kFuncLaunched = "func start launched — waiting for workflows…";
inline constexpr std::string_view kFuncStopped = "func start stopped.";
inline constexpr std::string_view kFuncWaitingForStorage = "Waiting for Azurite storage services…";
inline constexpr std::string_view kConnectionsRestored = "  ✓ Restored connections.json to its committed state";

}  // namespace corvane
