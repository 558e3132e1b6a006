/*
 * Checks how polling, blocking work, func restarts and sleeps end, and how a run is picked from a
 * list. The polling tests drive poll_until_pass with a scripted coroutine whose call counter is
 * shared with the test, so both the outcome and the number of checks can be asserted. The restart
 * and sleep tests go through run_step with a bare context, and the run choice works on plain
 * in-memory items.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/datetime.h"
#include "exec_support.h"
#include "runtime/timer.h"

namespace corvane {
namespace {

using testing::run_async;
using testing::run_step;
using testing::shown;

// Counts the call before anything else, so a check that fails is counted too. It passes from call
// number pass_at on. The counter comes in by value, so the coroutine keeps it alive across
// suspension.
rt::awaitable<std::expected<CheckProgress, std::string>> counted(std::shared_ptr<int> calls, int pass_at, bool err) {
  ++*calls;
  if (err) co_return std::unexpected(std::string("broker said no"));
  co_return CheckProgress{*calls >= pass_at, "check " + std::to_string(*calls)};
}

TEST(PollUntilPass, ZeroTimeoutRunsOneCheckAndNamesIt) {
  auto calls = std::make_shared<int>(0);
  // A pass_at of 99 is out of reach here, so only the time-out can end the wait.
  PollCheck check = [calls] { return counted(calls, 99, false); };
  EXPECT_EQ(shown(run_async(poll_until_pass(0, check))), "error: timed out after 0ms — check 1");
  EXPECT_EQ(*calls, 1);
}

TEST(PollUntilPass, AnErrorEndsTheWaitAtOnce) {
  auto calls = std::make_shared<int>(0);
  // The time-out leaves a minute for retries, so a count of 1 shows that the error stopped the
  // polling.
  PollCheck check = [calls] { return counted(calls, 99, true); };
  EXPECT_EQ(shown(run_async(poll_until_pass(60000, check))), "error: broker said no");
  EXPECT_EQ(*calls, 1);
}

TEST(PollUntilPass, RetriesUntilTheCheckPasses) {
  auto calls = std::make_shared<int>(0);
  // The first check has 1 >= 2 and fails, the second has 2 >= 2 and passes, so the message comes
  // from check 2.
  PollCheck check = [calls] { return counted(calls, 2, false); };
  EXPECT_EQ(shown(run_async(poll_until_pass(60000, check))), "ok: check 2");
}

TEST(RunBlockingStep, ResultPassesThroughAndAThrowIsAPanic) {
  auto ok = [] { return std::expected<int, std::string>(7); };
  EXPECT_EQ(run_async(run_blocking_step(ok)), 7);
  auto bad = [] { return std::expected<int, std::string>(std::unexpect, "own text"); };
  EXPECT_EQ(run_async(run_blocking_step(bad)).error(), "own text");
  // An error returned by the function keeps its own text, while an exception is caught and
  // reported with the "task panicked: " prefix.
  auto boom = []() -> std::expected<int, std::string> { throw std::runtime_error("disk on fire"); };
  EXPECT_EQ(run_async(run_blocking_step(boom)).error(), "task panicked: disk on fire");
}

// The text is taken by value because the coroutine uses it after the sleep, when a caller's
// temporary would be gone.
rt::awaitable<StepOutcome> slow_restart(std::chrono::milliseconds d, std::string text) {
  co_await rt::sleep_for(d);
  co_return text;
}

TEST(RestartFunc, WithoutHandleWithSlowHandleAndWithQuickHandle) {
  ScenarioContext env;
  ScenarioRunState st;
  EXPECT_EQ(shown(run_step(R"({"action":"restart_func"})", env, st)),
            "error: this environment can't restart func — restart_func requires running from the Tests view");
  // Thirty seconds against a limit of 50 ms: the step has to give up on the handle rather than
  // wait for it.
  env.restart_handle = [] {
    return slow_restart(std::chrono::seconds(30), "func restarted — 2 workflow(s) registered");
  };
  EXPECT_EQ(shown(run_step(R"({"action":"restart_func","timeout_ms":50})", env, st)),
            "error: func did not finish restarting within 50ms");
  env.restart_handle = [] {
    return slow_restart(std::chrono::milliseconds(0), "func restarted — 2 workflow(s) registered");
  };
  EXPECT_EQ(shown(run_step(R"({"action":"restart_func","timeout_ms":60000})", env, st)),
            "ok: func restarted — 2 workflow(s) registered");
}

TEST(Sleep, ZeroSucceedsAtOnce) {
  ScenarioContext env;
  ScenarioRunState st;
  EXPECT_EQ(shown(run_step(R"({"action":"sleep","ms":0})", env, st)), "ok: slept 0ms");
  EXPECT_EQ(shown(run_step(R"({"action":"sleep","ms":20})", env, st)), "ok: slept 20ms");
}

RunItem run(std::string name, std::string status, std::optional<std::string> start) {
  RunItem r;
  r.name = std::move(name);
  r.properties.status = std::move(status);
  r.properties.start_time = std::move(start);
  return r;
}

TEST(RunChoice, NewestTerminalRunSinceTheCutOff) {
  const auto since = *parse_rfc3339("2026-03-01T10:00:00Z");
  // "old" starts one millisecond before the cut-off, and "b" and "b2" share a start time to force
  // a tie. "lower" is the latest of all, but its status is spelled in lower case.
  std::vector<RunItem> runs = {
      run("running", "Running", "2026-03-01T10:05:00Z"), run("old", "Succeeded", "2026-03-01T09:59:59.999Z"),
      run("nostart", "Succeeded", std::nullopt),         run("badstart", "Succeeded", "yesterday"),
      run("a", "Failed", "2026-03-01T10:01:00Z"),        run("b", "Succeeded", "2026-03-01T10:02:00Z"),
      run("b2", "Cancelled", "2026-03-01T10:02:00Z"),    run("lower", "succeeded", "2026-03-01T10:09:00Z"),
  };
  struct Case {
    std::set<std::string> excluded;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{}, "b2"},  // equal texts: the later in the list
      {{"b2"}, "b"},
      {{"b2", "b"}, "a"},
      {{"b2", "b", "a"}, std::nullopt},  // "Running", lower-case, too old or no time never count
  };
  // Each case excludes the previous winner, so the choice walks back in time: b2, b, a, then
  // nothing.
  for (const auto& c : cases) {
    auto got = newest_terminal_run_since(runs, c.excluded, since);
    EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.want);
  }
  // This variant looks at the start time alone, so "lower" at 10:09 wins over "running" at 10:05
  // whatever their status.
  auto any = newest_run_since(runs, since);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->name, "lower");
  EXPECT_EQ(newest_run_since(runs, *parse_rfc3339("2027-01-01T00:00:00Z")), std::nullopt);
}

}  // namespace
}  // namespace corvane
