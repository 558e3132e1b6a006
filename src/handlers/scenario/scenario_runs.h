#pragma once
// Runs of test scenarios as the Tests view starts them: one scenario through its phases
// (queues made known to the Service Bus emulator, the local services probed, impossible
// assertions caught, the steps in order, settings put back, helper programs stopped),
// and the sequences of one scenario, a group or all of them. Every result row reaches the
// view through its results signal the moment it exists.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "handlers/servicebus/sb_emulator.h"
#include "runtime/runtime.h"
#include "services/scenario/executor.h"
#include "services/scenario/scenario_store.h"
#include "ui/reactive.h"

namespace corvane {

enum class StepStatus : std::uint8_t { Ok = 0, Failed = 1, Skipped = 2 };

// One result row of a run. `index` is the step's position; rows that are no step carry 0
// (the pre-checks) or the number of rows before them.
struct StepResult {
  std::size_t index = 0;
  std::string summary;
  StepStatus status = StepStatus::Ok;
  std::string message;
  std::uint64_t elapsed_ms = 0;
  bool operator==(const StepResult&) const = default;
};

// The row class of a status: "ok", "fail", "skipped".
const char* step_status_class(StepStatus status);

using ScenarioResultMap = std::map<std::string, std::vector<StepResult>>;  // by scenario name

// A status line: its text and whether it reports a failure.
struct StatusLine {
  std::string text;
  bool error = false;
  bool operator==(const StatusLine&) const = default;
};

// How long the run waits for the Service Bus broker after restarting the emulator.
struct BrokerWaitTiming {
  std::chrono::milliseconds limit{240000};
  std::chrono::milliseconds pause{2000};
};

// What every run of the Tests view works with; copies share the signals.
struct ScenarioRunEnv {
  ScenarioContext context;
  std::string workspace;  // the folder as the view received it
  SbEmulatorHandles emulator;
  ui::Signal<ScenarioResultMap> results;
  ui::Signal<std::optional<StatusLine>> status;
  ui::Signal<std::optional<std::string>> running;
  BrokerWaitTiming broker_wait;
  // Stops and starts the emulator so that it loads new queues; empty: stop_sb_emulator,
  // then start_sb_emulator with `workspace`.
  std::function<rt::awaitable<void>()> restart_emulator;
};

// The queue names of the scenario's create_queue steps, in step order, substituted from
// the scenario's own vars only; blank names left out, repeats kept.
std::vector<std::string> collect_scenario_queues(const Scenario& scenario);

// Adds each name to the emulator's Config.json; the names newly added, or "{name}: {error}"
// at the first failure. Blocking.
std::expected<std::vector<std::string>, std::string> prepare_scenario_queues(const std::vector<std::string>& names);

// Appends a row to the scenario's entry, making the entry when missing.
void update_scenario_result(const std::string& name, const ui::Signal<ScenarioResultMap>& results, StepResult row);

// Tries an AMQP connection to host:port until one opens or `timing.limit` has passed
// since the call; an error text then.
rt::awaitable<std::expected<void, std::string>> wait_for_sb_broker(std::string host, std::uint16_t port,
                                                                   BrokerWaitTiming timing);

// Runs one scenario and gives its rows; none when its queues could not be prepared (the
// status line then says why and the scenario's entry is empty).
rt::awaitable<std::optional<std::vector<StepResult>>> run_scenario(Scenario scenario, ScenarioRunEnv env);

// One scenario, summed up in the status line; clears `running` at the end.
rt::awaitable<void> run_single_scenario(Scenario scenario, ScenarioRunEnv env);
// The scenarios one after another under `label` ("Run all", "Run group: {}"), `running`
// moving from one to the next and cleared at the end, then one summary line.
rt::awaitable<void> run_scenarios_in_order(std::string label, std::vector<Scenario> scenarios, ScenarioRunEnv env);

}  // namespace corvane
