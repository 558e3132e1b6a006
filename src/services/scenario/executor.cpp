#include "services/scenario/executor.h"
#include "runtime/timer.h"

#include <fmt/format.h>

#include <type_traits>

namespace corvane {

rt::awaitable<StepOutcome> poll_until_pass(std::uint64_t timeout_ms, PollCheck check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto r = co_await check();
    if (!r) co_return step_failure(r.error());
    if (r->passed) co_return std::move(r->message);
    if (std::chrono::steady_clock::now() >= deadline)
      co_return step_failure(fmt::format("timed out after {}ms — {}", timeout_ms, r->message));
    // A cancelled run ends here rather than checking again and again until the deadline.
    if (!co_await rt::sleep_for(std::chrono::milliseconds(500))) co_return step_failure("cancelled");
  }
}

// Its callers await it at once (the tests' run it to its end), so the references outlive it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
rt::awaitable<StepOutcome> execute_step(const Step& step, const ScenarioContext& env, ScenarioRunState& state) {
  // The executor gets a copy of the step: the step is the caller's, and only the run
  // state is meant to be shared with it.
  auto execute = [&](const auto& s) { return std::remove_cvref_t<decltype(s)>::execute(s, env, state); };
  auto task = std::visit(execute, step);
  co_return co_await std::move(task);
}

}  // namespace corvane
