#pragma once
// Start, readiness, stop and reset of the local Service Bus emulator under Docker
// Compose, with its output in the Service Bus log and progress on the console log.
#include "common/service_status.h"
#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "services/app/process.h"
#include "services/app/tools.h"
#include "services/servicebus/sb_testing.h"
#include "ui/reactive.h"
#include "common/utils.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::size_t kSbLogLines = 2000;

// What the project window hands over.
struct SbEmulatorHandles {
  ui::Signal<ServiceStatus> status;
  std::shared_ptr<ManagedProcess> slot;
  ConsoleLog log;
  ui::Signal<std::vector<std::string>> sb_log;  // the Service Bus log's lines
  // Where the follow-up tasks run: the UI thread's executor unless given.
  std::optional<asio::any_io_executor> executor;
  // Binds the follow-up tasks to the window; when given, it is used instead of the executor.
  TaskSpawner spawn = {};
};

struct SbEmulatorTiming {
  int port_attempts = 480;
  std::chrono::milliseconds port_pause{500};
  int broker_attempts = 60;
  std::chrono::milliseconds broker_pause{1000};
  std::chrono::milliseconds reset_pause{2000};
  std::uint16_t port = kSbAmqpPort;
};

// Folds repeats and rewrites two harmless emulator lines.
struct SbLogFollowerState {
  std::optional<std::string> last;
  std::uint32_t repeats = 0;
  long position = -1;
};

struct SbLogAnswer {
  bool replace = false;  // false: append `text`
  std::size_t position = 0;
  std::string text;
  bool operator==(const SbLogAnswer&) const = default;
};

SbLogAnswer humanize_sb_emulator_log_line(SbLogFollowerState& state, std::string_view line, std::size_t log_length);

// Applies one answer to the Service Bus log, keeping its newest 2000 lines. A remembered
// line that the log no longer holds (trimmed or cleared) is appended afresh.
void apply_sb_log_answer(SbLogFollowerState& state, const SbLogAnswer& answer, std::vector<std::string>& log);

// The console line for a start refused because Docker can't run the emulator.
std::string sb_docker_problem_line(const DockerProblem& problem);

// Checks Docker first (said at once when it can't run the emulator), then writes the files, recreates the compose project and starts "docker compose up" in the
// slot; readiness and the log follower go on as tasks on the handles' executor.
rt::awaitable<void> start_sb_emulator(SbEmulatorHandles h, std::string root, SbEmulatorTiming timing = {});
// Stops the emulator; with the project's `root`, also puts its Service Bus setting back
// to the value it had before the emulator.
rt::awaitable<void> stop_sb_emulator(SbEmulatorHandles h, std::string root = {});
// Stops with the volumes, then (as a task) removes Config.json and starts again.
rt::awaitable<void> reset_sb_emulator(SbEmulatorHandles h, std::string root, SbEmulatorTiming timing = {});

rt::awaitable<void> follow_sb_emulator_logs(OutputReceiver lines, std::shared_ptr<std::atomic<bool>> mount_problem,
                                            std::string folder, ConsoleLog log,
                                            ui::Signal<std::vector<std::string>> sb_log);
// With a slot, the wait ends quietly once the slot has left `generation` (a stop or a
// later start): it sets no status and touches no settings then.
rt::awaitable<void> await_sb_emulator_ready(ui::Signal<ServiceStatus> status, std::string root,
                                            std::shared_ptr<std::atomic<bool>> mount_problem, ConsoleLog log,
                                            SbEmulatorTiming timing, std::shared_ptr<ManagedProcess> slot = nullptr,
                                            std::uint64_t generation = 0);

}  // namespace corvane
