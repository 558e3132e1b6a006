#pragma once
// Start, stop and reset of the storage emulator child, with readiness by its three ports.
// Progress goes to the console through the hooks; tasks run on the UI runtime.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "components/service_status.h"
#include "runtime/runtime.h"
#include "services/azurite_health.h"
#include "services/process.h"

namespace corvane {

inline constexpr std::uint8_t kLogInfo = 0, kLogSuccess = 1, kLogWarn = 2, kLogError = 3;

// What the emulator's actions write to and read from the window. Called on the UI thread.
struct AzuriteHooks {
  std::function<void(std::string text, std::uint8_t level)> log;
  std::function<void(ServiceStatus)> set_status;
  std::function<ServiceStatus()> status;
};

// What a reset needs of the Functions host.
struct FuncResetHooks {
  std::shared_ptr<ManagedProcess> process;
  std::function<void()> set_stopped;
  std::function<void()> start;  // starts the host again once the emulator runs
};

// Program, data folder and debug log of one start, as text.
struct AzuriteLaunch {
  std::string program;
  std::string data_dir;
  std::string debug_log;
};

void start_azurite(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot);
void stop_azurite(const AzuriteHooks& hooks, const std::shared_ptr<ManagedProcess>& slot);
void reset_azurite(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot, FuncResetHooks func);

// Blocking: resolves the program, creates the data folder and empties the debug log.
AzuriteLaunch spawn_azurite_process();
// Blocking: removes everything in the data folder; the number of top-level entries removed.
std::expected<std::size_t, std::string> wipe_azurite_data();

rt::awaitable<void> azurite_start_task(AzuriteHooks hooks, std::shared_ptr<ManagedProcess> slot);
rt::awaitable<void> pump_azurite_output(OutputReceiver rx, AzuriteHooks hooks);
rt::awaitable<void> wait_for_azurite_ports(AzuriteHooks hooks);

}  // namespace corvane
