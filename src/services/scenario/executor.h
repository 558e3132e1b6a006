#pragma once
// Runs one step of a test scenario against the local services: the storage emulator, the
// Service Bus broker, the SQL container, a Cosmos DB account, the Functions host's
// management API, background programs and local.settings.json. Every step ends in one
// text: a success message or an error text. The executor neither logs nor times.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "runtime/blocking.h"
#include "runtime/runtime.h"
#include "services/workflows/run_models.h"
#include "services/servicebus/sb_amqp.h"
#include "services/scenario/step.h"
#include "services/scenario/variables.h"

namespace corvane {

namespace platform {
class Child;
}

// Restarts the Functions host and waits for its workflows; only the Tests panel has one.
using RestartHandle = std::function<rt::awaitable<StepOutcome>()>;

// What a scenario run works against; the executor only reads it.
struct ScenarioContext {
  std::string host = "127.0.0.1";         // the Service Bus broker's address
  std::uint16_t amqp_port = kSbAmqpPort;  // and its AMQP port
  std::string cosmos_endpoint;
  std::string cosmos_key;        // Base64
  std::filesystem::path root;    // the workspace root; relative step paths start here
  RestartHandle restart_handle;  // empty outside the Tests panel
};

// One background program started by run_process. Dropping the record lets go of the
// program without stopping it (it is still reaped when it ends).
class ScenarioProcess {
 public:
  ScenarioProcess(std::string label, platform::Child child, bool stop_at_end);
  ScenarioProcess(ScenarioProcess&&) noexcept;
  ScenarioProcess& operator=(ScenarioProcess&&) noexcept;
  ~ScenarioProcess();

  const std::string& label() const { return label_; }
  bool stop_at_end() const { return stop_at_end_; }
  // The exit status once the program has ended; none while it runs.
  std::optional<int> try_wait();
  // Kills the program's process group (also what is left of it after the program
  // ended) and waits for the program; errors are ignored.
  void kill_and_wait();
  // Lets the program run on untracked.
  void release();

 private:
  std::string label_;
  std::unique_ptr<platform::Child> child_;
  int group_ = 0;  // the program leads a process group of this id
  std::optional<int> exit_status_;
  bool stop_at_end_ = true;
};

// The remembered value of a setting: its JSON value before the run changed it, or none
// when the key was absent.
using SavedSettings = std::map<std::string, std::optional<Json>>;

// The bookkeeping of one scenario run, owned by that run alone.
struct ScenarioRunState {
  std::vector<ScenarioProcess> processes;            // in start order
  std::set<std::string> matched_runs;                // runs wait_for_run has consumed
  SavedSettings saved_settings;                      // for restore_settings
  std::map<std::string, std::string> workflow_runs;  // workflow → run matched last
  VariableMap variables;                             // vars, captures, PREV_STEP_RESULT
  std::chrono::system_clock::time_point runs_since = std::chrono::system_clock::now();
};

// Runs `step` (already substituted) with its kind's executor and gives its outcome.
rt::awaitable<StepOutcome> execute_step(const Step& step, const ScenarioContext& env, ScenarioRunState& state);

// ---------------------------------------------------------------- shared frame

// The outcome of a step that failed with `text`.
inline StepOutcome step_failure(std::string text) { return StepOutcome(std::unexpect, std::move(text)); }

// Runs `fn` (giving std::expected<T, std::string>) through rt::run_blocking; its own
// result comes back unchanged. A function that throws gives "task panicked: {}".
template <class F>
auto run_blocking_step(F fn) -> rt::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto ran = co_await rt::run_blocking(std::move(fn));
  if (!ran) co_return R(std::unexpect, "task panicked: " + ran.error());
  co_return std::move(*ran);
}

// One check of a wait: passed, or not yet, with its message.
struct CheckProgress {
  bool passed = false;
  std::string message;
};
using PollCheck = std::function<rt::awaitable<std::expected<CheckProgress, std::string>>()>;

// Checks at once, then 500 ms after every check that did not pass, until one passes
// (its message), one errs (that error) or the deadline, taken once before the first
// check, has passed: "timed out after {}ms — {}" with the last message.
rt::awaitable<StepOutcome> poll_until_pass(std::uint64_t timeout_ms, PollCheck check);

// Awaits `task` for at most `limit`; none when the time ran out first. The task then goes
// on by itself on the worker pool, its result dropped, so it must own what it uses.
template <class T>
rt::awaitable<std::optional<T>> await_within(rt::awaitable<T> task, std::chrono::milliseconds limit);

// ---------------------------------------------------------------- workflow steps

// Among the terminal runs not in `excluded` whose startTime is at or after `since`, the
// one with the greatest startTime text (the later in the list on a tie).
std::optional<RunItem> newest_terminal_run_since(const std::vector<RunItem>& runs,
                                                 const std::set<std::string>& excluded,
                                                 std::chrono::system_clock::time_point since);
// The same for runs in any state, nothing excluded.
std::optional<RunItem> newest_run_since(const std::vector<RunItem>& runs, std::chrono::system_clock::time_point since);

// Each management request of these steps is bounded: by the time left to the step's
// deadline plus kWorkflowRequestGrace, or by kRunWorkflowRequestLimit for run_workflow,
// which has no deadline of its own.
inline constexpr std::chrono::milliseconds kWorkflowRequestGrace{1000};
inline constexpr std::chrono::milliseconds kRunWorkflowRequestLimit{30000};

// ---------------------------------------------------------------- process and settings steps

// Stops the run's background programs, newest first, and empties the list: the label
// of each one killed, "{} (already exited: {})" for one that had ended; programs that
// are not to be stopped are let go and not listed.
std::vector<std::string> stop_scenario_processes(ScenarioRunState& state);

// The remembered settings written back; they leave the run state once that succeeded.
rt::awaitable<StepOutcome> restore_scenario_settings(const ScenarioContext& env, ScenarioRunState& state);

// local.settings.json of the root's project folder as a document ({"IsEncrypted":
// false, "Values": {}} for a missing or blank file); a top level that is no object is
// refused.
std::expected<Json, std::string> read_local_settings_json(const std::filesystem::path& root);
// The document's Values object, made when missing or null.
std::expected<Json*, std::string> local_settings_values(Json& document);
std::expected<void, std::string> write_local_settings_json(const std::filesystem::path& root, const Json& document);

// Sets every value (in place, or appended) and gives the keys' values before.
std::expected<SavedSettings, std::string> apply_scenario_settings(const std::filesystem::path& root,
                                                                  const TextMap& values);
// Puts remembered values back in place (appended when the key is gone); a key that was
// absent is removed, the others keep their order.
std::expected<void, std::string> restore_settings_blocking(const std::filesystem::path& root,
                                                           const SavedSettings& saved);

}  // namespace corvane

#include "services/scenario/executor_await.h"
