#pragma once
// Start and stop of the Cosmos DB emulator as the Docker container
// "vesk-cosmos-emulator", with progress lines for the console log and the emulator's
// run state.
#include "common/service_status.h"
#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "ui/reactive.h"
#include "common/utils.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::string_view kCosmosEmulatorContainer = "vesk-cosmos-emulator";
inline constexpr std::string_view kCosmosEmulatorImage =
    "mcr.microsoft.com/cosmosdb/linux/azure-cosmos-emulator:vnext-preview";
inline constexpr std::uint16_t kCosmosEmulatorApiPort = 8081;
inline constexpr std::uint16_t kCosmosEmulatorExplorerPort = 1234;
// Readiness: this many TCP probes of the API port, each after the pause.
inline constexpr int kCosmosReadyAttempts = 20;
inline constexpr std::chrono::seconds kCosmosReadyPause{3};

// Where the tasks write their console lines: text and level.
using CosmosLogSink = std::function<void(std::string text, LogLevel level)>;

struct CosmosEmulatorTiming {
  std::chrono::steady_clock::duration pause = kCosmosReadyPause;
};

// The docker arguments that run the emulator; its ports are published on 127.0.0.1 only.
std::vector<std::string> cosmos_emulator_run_args();

// The same as the command a developer would type: "docker run -d --name … <image>".
std::string cosmos_emulator_command_text();

// The start task: reuses a Cosmos emulator that already answers on 127.0.0.1:8081, else
// replaces the container, runs it and waits for the API port. Reports only through
// `status` and `log`.
rt::awaitable<void> cosmos_emulator_start_task(ui::Signal<ServiceStatus> status, CosmosLogSink log, std::string key,
                                               CosmosEmulatorTiming timing = {});

// The stop task: removes the container.
rt::awaitable<void> cosmos_emulator_stop_task(ui::Signal<ServiceStatus> status, CosmosLogSink log);

// Sets Starting and starts the start task, writing to the console log, through `spawn`
// (bound to the window) or, without one, on the handling window's executor; returns at
// once. It signs with the emulator's development key.
void start_cosmos_emulator(ui::Signal<ServiceStatus> status, ConsoleLog logs, TaskSpawner spawn = {});

// Writes "Stopping Cosmos emulator (…)…" and starts the stop task; returns at once.
void stop_cosmos_emulator(ui::Signal<ServiceStatus> status, ConsoleLog logs, TaskSpawner spawn = {});

}  // namespace corvane
