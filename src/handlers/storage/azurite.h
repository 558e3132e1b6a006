#pragma once
// Start, stop and reset of the storage emulator child, with readiness by its three ports.
// Every outcome is one console log line; the tasks run on the UI runtime's executor.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/service_status.h"
#include "handlers/funchost/func_start.h"
#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "services/storage/azurite_health.h"
#include "services/app/process.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

using ProcessSlot = ui::Signal<std::shared_ptr<ManagedProcess>>;

// Program, data folder and debug log of one start, as text.
struct AzuriteLaunch {
  std::string program;
  std::string data_dir;
  std::string debug_log;
  std::string problem;  // why the emulator must not start (its folder is not private)
};

// What a reset does to the Functions host: its status and slot, and the call that
// starts it again (start_func with the window's signals and workspace) once the
// emulator runs.
struct FuncRestart {
  ui::Signal<ServiceStatus> status;
  ProcessSlot process;
  std::function<void()> start;
};

// Sets Starting and spawns the start task; returns at once. The start task and what
// follows the child (its output, readiness, exit watch) go through `spawn`, which binds
// them to the window; without one they run unbound on the UI thread.
void start_azurite(ui::Signal<ServiceStatus> status, ProcessSlot process, ConsoleLog logs, TaskSpawner spawn = {});
// Stops the child in the slot (an empty slot is fine) and reports.
void stop_azurite(const ui::Signal<ServiceStatus>& status, const ProcessSlot& process, const ConsoleLog& logs);
// Stops the Functions host and the emulator, sets both Stopped and spawns the reset
// task: wipe the data folder, start the emulator and, once it runs, the host again.
void reset_azurite(ui::Signal<ServiceStatus> status, ProcessSlot process, FuncRestart func, ConsoleLog logs,
                   TaskSpawner spawn = {});
// The same for a project window: the host's status and slot are the handles' own, and the
// host starts again through start_func with the handles and the workspace; the handles'
// spawner binds the tasks.
void reset_azurite(ui::Signal<ServiceStatus> status, ProcessSlot process, const FuncHostHandles& host,
                   std::filesystem::path workspace_root);

// Blocking: resolves the program, creates the data folder and empties the debug log.
AzuriteLaunch spawn_azurite_process();
// Blocking: removes everything in the data folder; the number of top-level entries removed.
std::expected<std::size_t, std::string> wipe_azurite_data();

// Forwards the child's output lines to the console, without blank lines and the
// workflow runtime's routine table requests.
rt::awaitable<void> pump_azurite_output(OutputReceiver rx, ConsoleLog logs);
// Running once blob, queue and table all accept in one attempt; Stopped after 30. With a
// slot, the wait ends quietly once the slot has left `generation` (a stop or a later
// start), and sets no status then.
rt::awaitable<void> wait_for_azurite_ports(ui::Signal<ServiceStatus> status, ConsoleLog logs,
                                           std::shared_ptr<ManagedProcess> slot = nullptr,
                                           std::uint64_t generation = 0);

}  // namespace corvane
