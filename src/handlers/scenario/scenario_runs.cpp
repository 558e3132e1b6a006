#include "handlers/scenario/scenario_runs.h"

#include <fmt/format.h>

#include "core/text.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"
#include "services/scenario/service_probe.h"
#include "services/scenario/assertions.h"
#include "services/scenario/step_summary.h"
#include "services/scenario/variables.h"
#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sb_testing.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool any_failed(const std::vector<StepResult>& rows) {
  for (const auto& r : rows)
    if (r.status == StepStatus::Failed) return true;
  return false;
}

using QueuePrep = std::expected<std::vector<std::string>, std::string>;

rt::awaitable<void> default_emulator_restart(ScenarioRunEnv env) {
  co_await stop_sb_emulator(env.emulator);
  co_await start_sb_emulator(env.emulator, env.workspace);
}

// Phase 2: the emulator must know every queue the scenario creates before a step runs.
rt::awaitable<std::expected<void, std::string>> prepare_queues(const Scenario& scenario, const ScenarioRunEnv& env) {
  using Result = std::expected<void, std::string>;
  std::vector<std::string> names = collect_scenario_queues(scenario);
  if (names.empty()) co_return Result();
  env.status.set(StatusLine{fmt::format("Preparing {} queue(s)…", names.size()), false});
  auto job = [names] { return prepare_scenario_queues(names); };
  auto ran = co_await rt::run_blocking(std::move(job));
  if (!ran) co_return Result(std::unexpect, fmt::format("queue setup task panicked: {}", ran.error()));
  QueuePrep added = std::move(*ran);
  if (!added) co_return Result(std::unexpect, added.error());
  if (added->empty()) co_return Result();
  if (env.restart_emulator) {
    co_await env.restart_emulator();
  } else {
    co_await default_emulator_restart(env);
  }
  auto port = env.context.amqp_port;
  co_return co_await wait_for_sb_broker("127.0.0.1", port, env.broker_wait);
}

// One row: kept in the run's list and shown at once.
void emit(const std::string& name, const ScenarioRunEnv& env, std::vector<StepResult>& rows, StepResult row) {
  update_scenario_result(name, env.results, row);
  rows.push_back(std::move(row));
}

StepResult fixed_row(std::size_t index, std::string summary, const StepOutcome& outcome, std::uint64_t elapsed) {
  StepResult row;
  row.index = index;
  row.summary = std::move(summary);
  row.status = outcome ? StepStatus::Ok : StepStatus::Failed;
  row.message = outcome ? *outcome : outcome.error();
  row.elapsed_ms = elapsed;
  return row;
}

StepResult precheck_row(std::string summary, std::string what, const std::vector<std::string>& problems) {
  StepResult row;
  row.index = 0;
  row.summary = std::move(summary);
  row.status = StepStatus::Failed;
  row.message = fmt::format("{} {}:\n  - {}", problems.size(), what, join(problems, "\n  - "));
  return row;
}

}  // namespace

const char* step_status_class(StepStatus status) {
  switch (status) {
    case StepStatus::Ok: return "ok";
    case StepStatus::Failed: return "fail";
    case StepStatus::Skipped: return "skipped";
  }
  return "ok";
}

std::vector<std::string> collect_scenario_queues(const Scenario& scenario) {
  std::vector<std::string> names;
  for (const Step& step : scenario.steps) {
    if (const auto* q = std::get_if<CreateQueue>(&step)) {
      std::string name = substitute_vars_in_text(q->queue, scenario.vars);
      if (trim(name).empty()) continue;
      names.push_back(std::move(name));
    }
  }
  return names;
}

std::expected<std::vector<std::string>, std::string> prepare_scenario_queues(const std::vector<std::string>& names) {
  std::vector<std::string> added;
  for (const auto& name : names) {
    auto r = add_emulator_queue(name);
    if (!r) return std::unexpected(fmt::format("{}: {}", name, r.error()));
    if (*r) added.push_back(name);
  }
  return added;
}

void update_scenario_result(const std::string& name, const ui::Signal<ScenarioResultMap>& results, StepResult row) {
  results.update([&](ScenarioResultMap& map) { map[name].push_back(std::move(row)); });
}

rt::awaitable<std::expected<void, std::string>> wait_for_sb_broker(std::string host, std::uint16_t port,
                                                                   BrokerWaitTiming timing) {
  // An open TCP port is not enough: Docker's port proxy accepts before the broker
  // listens, so the wait ends only when an AMQP connection opens.
  const auto deadline = Clock::now() + timing.limit;
  for (;;) {
    if (co_await probe_sb_broker(host, port)) co_return std::expected<void, std::string>();
    if (Clock::now() >= deadline) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(timing.limit).count();
      co_return std::unexpected(fmt::format("the Service Bus emulator did not come back up within {}s", secs));
    }
    co_await rt::sleep_for(timing.pause);
  }
}

rt::awaitable<std::optional<std::vector<StepResult>>> run_scenario(Scenario scenario, ScenarioRunEnv env) {
  const std::string name = scenario.name;
  // 1. Earlier results of this name go.
  env.results.update([&](ScenarioResultMap& map) { map[name].clear(); });

  // 2. Queues.
  auto prepared = co_await prepare_queues(scenario, env);
  if (!prepared) {
    env.status.set(StatusLine{fmt::format("❌ {}: queue setup failed — {}", name, prepared.error()), true});
    co_return std::nullopt;
  }

  // 3. The run's own state, started now.
  ScenarioRunState state;
  state.variables = scenario.vars;
  std::vector<StepResult> rows;

  // 4. The services the steps need must answer.
  auto probe = [scenario, host = env.context.host, endpoint = env.context.cosmos_endpoint] {
    return probe_local_services(scenario, host, endpoint);
  };
  auto probed = co_await rt::run_blocking(std::move(probe));
  std::vector<std::string> down;
  if (probed) down = std::move(*probed);
  else down.push_back(fmt::format("the service check ended abnormally: {}", probed.error()));
  if (!down.empty()) {
    emit(name, env, rows, precheck_row("check local services", "service(s) down", down));
    co_return rows;
  }

  // 5. Expectations that can never pass stop the run before it changes anything.
  auto check = [scenario, root = env.context.root] { return check_scenario_assertions(scenario, root); };
  auto checked = co_await rt::run_blocking(std::move(check));
  std::vector<std::string> impossible;
  if (checked) impossible = std::move(*checked);
  else impossible.push_back(fmt::format("the assertion check ended abnormally: {}", checked.error()));
  if (!impossible.empty()) {
    emit(name, env, rows, precheck_row("validate scenario assertions", "assertion(s) can never pass", impossible));
    co_return rows;
  }

  // 6. The steps.
  bool failed = false;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    if (failed) {
      StepResult skipped;
      skipped.index = i;
      skipped.summary = step_summary(step);
      skipped.status = StepStatus::Skipped;
      skipped.message = "skipped after an earlier failure";
      emit(name, env, rows, std::move(skipped));
      continue;
    }
    const auto t = Clock::now();
    VariableMap vars = builtin_scenario_vars();
    for (const auto& [k, v] : state.variables) vars[k] = v;
    StepOutcome outcome;
    auto substituted = substitute_step_vars(step, vars);
    if (!substituted) {
      outcome = StepOutcome(std::unexpect, substituted.error());
    } else {
      outcome = co_await execute_step(*substituted, env.context, state);
    }
    emit(name, env, rows, fixed_row(i, step_summary(step), outcome, ms_since(t)));
    if (outcome) {
      state.variables["PREV_STEP_RESULT"] = *outcome;
    } else {
      failed = true;
      if (!state.saved_settings.empty()) {
        const auto t2 = Clock::now();
        StepOutcome restored = co_await restore_scenario_settings(env.context, state);
        emit(name, env, rows, fixed_row(rows.size(), "auto-restore settings after failure", restored, ms_since(t2)));
      }
    }
  }

  // The set_settings message promises a restore at the scenario's end, so a run that
  // did not fail puts the settings back too.
  if (!failed && !state.saved_settings.empty()) {
    const auto t2 = Clock::now();
    StepOutcome restored = co_await restore_scenario_settings(env.context, state);
    emit(name, env, rows, fixed_row(rows.size(), "restore settings at scenario end", restored, ms_since(t2)));
  }

  // 7. Helper programs.
  const auto t3 = Clock::now();
  std::vector<std::string> stopped = stop_scenario_processes(state);
  if (!stopped.empty()) {
    StepOutcome joined = join(stopped, ", ");
    emit(name, env, rows,
         fixed_row(rows.size(), fmt::format("stop {} helper process(es)", stopped.size()), joined, ms_since(t3)));
  }
  co_return rows;
}

rt::awaitable<void> run_single_scenario(Scenario scenario, ScenarioRunEnv env) {
  const std::string name = scenario.name;
  auto rows = co_await run_scenario(std::move(scenario), env);
  if (rows) {
    std::size_t failures = 0;
    for (const auto& r : *rows)
      if (r.status == StepStatus::Failed) ++failures;
    if (failures > 0) env.status.set(StatusLine{fmt::format("❌ {}: {} step(s) failed", name, failures), true});
    else env.status.set(StatusLine{fmt::format("✅ {}: {} step(s) passed", name, rows->size()), false});
  }
  env.running.set(std::nullopt);
}

rt::awaitable<void> run_scenarios_in_order(std::string label, std::vector<Scenario> scenarios, ScenarioRunEnv env) {
  const std::size_t total = scenarios.size();
  std::size_t passed = 0;
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < total; ++i) {
    const std::string name = scenarios[i].name;
    env.running.set(name);
    env.status.set(StatusLine{fmt::format("{} — {}/{}: {}", label, i + 1, total, name), false});
    auto rows = co_await run_scenario(scenarios[i], env);
    if (!rows || any_failed(*rows)) failed.push_back(name);
    else ++passed;
  }
  env.running.set(std::nullopt);
  if (!failed.empty())
    env.status.set(
        StatusLine{fmt::format("❌ {}: {}/{} passed — failed: {}", label, passed, total, join(failed, ", ")), true});
  else env.status.set(StatusLine{fmt::format("✅ {}: {}/{} scenario(s) passed", label, passed, total), false});
}

}  // namespace corvane
