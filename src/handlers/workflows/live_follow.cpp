/*
 * Polls the Functions host for a workflow's runs until the newest has ended, then reports the
 * result to the console and the notifier. live_poll_run drives it: a pass lists the runs through
 * time-limited requests, hands them to the store for display, and checks the newest run's status
 * and actions. The loop ends with a report, with no run found or at the deadline, and all three
 * endings share the closing steps after it. run_report_lines builds the final text and verdict
 * from finished lists, so missing error details are fetched before it is called.
 */
#include "handlers/workflows/live_follow.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "common/durations.h"
#include "core/datetime.h"
#include "core/json.h"
#include "core/text.h"
#include "services/app/notifications.h"
#include "services/scenario/executor_await.h"
#include "services/workflows/workflows.h"
#include "ui/clock.h"
#include "services/workflows/latest_runs.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Takes two arguments in this order: the seconds waited, then the Azurite hint. It is formatted
// through fmt::runtime, so a changed placeholder is not checked at compile time.
constexpr std::string_view kNoRunText =
    "❌ No run appeared after {} s. Possible causes: (1) workflow health error — check the workflow list for ⚠; (2) "
    "blob trigger didn't fire — re-upload the file to make it fresh; (3) Azurite table storage not initialised — {}";
constexpr std::string_view kTimedOutText = "Live poll timed out after 5 min";

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

std::string lower(std::string_view s) { return to_lower_unicode(s); }

// One request of a poll, bounded by the request limit and by what is left of the
// follow's own time; none when it did not answer in time.
template <class T>
rt::awaitable<std::optional<T>> bounded(rt::awaitable<T> request, const LiveFollowTiming& timing,
                                        ui::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ui::Clock::now());
  // With 3 s left and an 8 s limit the request gets 3 s; past the deadline `left` is negative and
  // the floor gives it 1 ms. std::clamp needs the limit itself to be at least 1 ms.
  auto limit = std::clamp(left, std::chrono::milliseconds(1), timing.request_limit);
  co_return co_await await_within(std::move(request), limit);
}

// Names the configured limit, not the time waited: a text that varied between polls would defeat
// the follow's check for a repeated error.
std::string request_timeout_text(const LiveFollowTiming& timing) {
  return fmt::format("the Functions host did not answer within {} ms", timing.request_limit.count());
}

// The follow's list requests: one that does not answer in time is a failed read.
rt::awaitable<std::expected<std::vector<RunItem>, std::string>> bounded_runs(std::string workflow,
                                                                             LiveFollowTiming timing,
                                                                             ui::Clock::time_point deadline) {
  auto asked = host_run_requests().runs(std::move(workflow));
  auto answer = co_await bounded(std::move(asked), timing, deadline);
  if (!answer) co_return std::unexpected(request_timeout_text(timing));
  co_return std::move(*answer);
}
// The strings and timing are taken by value so that the coroutine owns them while it is suspended.
rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> bounded_actions(std::string workflow,
                                                                                   std::string run,
                                                                                   LiveFollowTiming timing,
                                                                                   ui::Clock::time_point deadline) {
  auto asked = host_run_requests().actions(std::move(workflow), std::move(run));
  auto answer = co_await bounded(std::move(asked), timing, deadline);
  if (!answer) co_return std::unexpected(request_timeout_text(timing));
  co_return std::move(*answer);
}

// Null when the path is missing or holds something other than a string. The pointer leads into
// `v`, so it is good only while that document lives.
const std::string* string_member(const Json& v, std::initializer_list<std::string_view> path) {
  const Json& m = json_member_at(v, path);
  return m.is_string() ? m.get_ptr<const std::string*>() : nullptr;
}

// The detail line of a failed action whose own error is empty, from its fetched document.
std::string detail_from_document(const std::expected<Json, std::string>& doc) {
  if (!doc) return "(no detail — check func start log)";
  std::string code;
  if (auto* c = string_member(*doc, {"properties", "error", "code"})) code = *c;
  std::string message = "(no detail)";
  // The outer code stands in for a missing message: a document with only properties.code
  // "ActionFailed" gives "ActionFailed", without brackets.
  if (auto* m = string_member(*doc, {"properties", "error", "message"})) message = *m;
  else if (auto* m2 = string_member(*doc, {"properties", "code"})) message = *m2;
  return code.empty() ? message : fmt::format("[{}] {}", code, message);
}

// An error object with neither code nor message counts as none, which sends the caller to the
// fetched document instead.
bool has_own_error(const ActionItem& a) {
  const auto& e = a.properties.error;
  return e && (e->code || e->message);
}

std::string own_error_detail(const ActionItem& a) {
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): callers check has_own_error
  const auto& e = *a.properties.error;
  std::string code = e.code.value_or("");
  std::string message = e.message.value_or("(no message)");
  return code.empty() ? message : fmt::format("[{}] {}", code, message);
}

}  // namespace

RunNotifier desktop_run_notifier() {
  return RunNotifier{.succeeded = notify_run_succeeded, .failed = notify_run_failed, .timed_out = notify_run_timed_out};
}

// Service Bus wins when both flags are set. The seconds follow from the default waits: 20 polls
// are 0.6 s plus 19 gaps of 0.8 s, about 16 s, not counting the time the requests take. Changing
// the poll gap or a poll count means changing the seconds too.
NoRunLimit no_run_limit_for(bool waits_for_blob, bool waits_for_service_bus) {
  if (waits_for_service_bus) return {95, 75};
  if (waits_for_blob) return {50, 40};
  return {20, 16};
}

bool is_finished_run_status(std::string_view s) {
  return is_one_of(s, {"failed", "timedout", "succeeded", "cancelled"});
}
// Differs from the run check by "skipped", an end that an action can have. Like its neighbours it
// matches exactly, so callers lower-case the status first.
bool is_settled_action_status(std::string_view s) {
  return is_one_of(s, {"failed", "skipped", "timedout", "succeeded", "cancelled"});
}
bool is_failed_run_status(std::string_view s) { return is_one_of(s, {"failed", "timedout", "cancelled"}); }

RunReport run_report_lines(const std::string& workflow, const std::string& run_status,
                           const std::vector<ActionItem>& actions,
                           const std::function<std::string(const ActionItem&)>& failed_detail) {
  RunReport r;
  std::size_t ok_count = 0, failed_count = 0;
  for (const auto& a : actions) {
    const std::string status = lower(a.properties.status);
    if (status == "succeeded") ++ok_count;
    if (status == "failed") ++failed_count;
    const std::int64_t ms = duration_ms_between(a.properties.start_time, a.properties.end_time).value_or(0);
    // Any other status, such as running, cancelled or timed out, gets the hourglass.
    const char* marker = status == "succeeded" ? "✅" : status == "failed" ? "❌" : status == "skipped" ? "⏭" : "⏳";
    r.lines.emplace_back(fmt::format("  [{}] {} {}  {}ms", workflow, marker, a.name, ms), LogLevel::Info);
    if (status == "failed") {
      std::string detail = has_own_error(a) ? own_error_detail(a) : failed_detail(a);
      r.lines.emplace_back(fmt::format("  [{}]    ↳ {}", workflow, detail), LogLevel::Error);
    }
  }
  const std::string status = lower(run_status);
  // The run's own status decides: a run that failed, was cancelled or timed out is a
  // failure even when none of its actions says "failed" (skipped and timed-out actions).
  r.failed = failed_count > 0 || is_failed_run_status(status);
  if (failed_count > 0) {
    r.summary = fmt::format("{} ok, {} failed", ok_count, failed_count);
  } else if (actions.empty()) {
    // An empty list must be caught before front() and back() below; the run's status is then all
    // there is to tell.
    r.summary = status;
  } else if (r.failed) {
    // A cancelled run with one succeeded and two skipped actions reads "run cancelled — 1 ok, 2
    // not succeeded".
    r.summary = fmt::format("run {} — {} ok, {} not succeeded", status, ok_count, actions.size() - ok_count);
  } else {
    // Spans from the first listed action's start to the last one's end, so it depends on the
    // list's order. 4200 ms shows as "4.2s"; missing times show as "0.0s".
    const auto ms = duration_ms_between(actions.front().properties.start_time, actions.back().properties.end_time);
    const double seconds = ms ? static_cast<double>(*ms) / 1000.0 : 0.0;
    r.summary = fmt::format("{} actions in {:.1f}s", ok_count, seconds);
  }
  r.lines.emplace_back(fmt::format("Run complete — {}: {}", workflow, r.summary),
                       r.failed ? LogLevel::Error : LogLevel::Success);
  return r;
}

rt::awaitable<void> live_poll_run(LiveFollowHandles h, std::string workflow, std::optional<std::string> requested_at,
                                  bool waits_for_blob, bool waits_for_service_bus, LiveFollowConfig config) {
  const LiveFollowTiming timing = config.timing;
  const NoRunLimit limit = no_run_limit_for(waits_for_blob, waits_for_service_bus);
  co_await ui::sleep_for(timing.first_wait);
  const auto deadline = ui::Clock::now() + timing.deadline;
  std::uint32_t polls_without_run = 0;
  std::string last_error;

  enum class End { Reported, GaveUp, TimedOut };
  End end = End::TimedOut;
  // The request recorded its time as the cut-off before this follow began. A Flush, or a
  // later request's own follow, moves it: the store then shows nothing that started before
  // it and keeps this follow's end off the LIVE mark; the follow only reports its run's end.
  const std::optional<std::string> own_cutoff = requested_at ? requested_at : h.store.cutoff_of(workflow);
  // Each request bounded by the request limit and what is left of the follow's time.
  RunRequests requests{
      .runs = [timing, deadline](std::string wf) { return bounded_runs(std::move(wf), timing, deadline); },
      .actions =
          [timing, deadline](std::string wf, std::string run) {
            return bounded_actions(std::move(wf), std::move(run), timing, deadline);
          }};
  for (;;) {
    RunLoad load = co_await load_runs(requests, workflow, requested_at);
    if (!load.runs) {
      // The same error on successive polls is logged, and its hints fetched, only once. A good
      // read clears last_error, so a later relapse is logged again.
      if (load.runs.error() != last_error) {
        push_log(h.logs, fmt::format("  ⚠ run history error: {}", load.runs.error()), LogLevel::Warning);
        auto hints = co_await bounded(get_workflow_status(workflow), timing, deadline);
        std::vector<std::string> lines;
        if (hints) lines = std::move(*hints);
        else lines.push_back("  hint: func management API did not respond — is func still running?");
        for (auto& line : lines) push_log(h.logs, std::move(line), LogLevel::Warning);
        last_error = load.runs.error();
      }
      // Failed reads count towards the limit, but only a successful, empty read can give up; a
      // host that keeps failing is followed until the deadline.
      ++polls_without_run;
    } else {
      last_error.clear();
      auto& fresh = *load.runs;
      if (fresh.empty()) {
        if (++polls_without_run >= limit.polls) {
          end = End::GaveUp;
          break;
        }
      } else {
        polls_without_run = 0;
        // Id and status are copied out here because the list is moved into the store below.
        const std::string run_id = fresh.front().name;
        const std::string run_status = lower(fresh.front().properties.status);
        const bool run_finished = is_finished_run_status(run_status);
        std::optional<std::vector<ActionItem>> actions;
        // Actions that were not loaded or failed to load leave this unset, and the follow polls
        // again rather than report without them.
        if (load.newest_actions && *load.newest_actions) actions = std::move(**load.newest_actions);
        // The store shows it while the workflow is selected, through its cut-off.
        h.store.show(workflow, std::move(fresh), actions);
        if (actions) {
          // True for an empty list as well, so a finished run without actions is reported at once.
          const bool settled = std::all_of(actions->begin(), actions->end(), [](const ActionItem& a) {
            return is_settled_action_status(lower(a.properties.status));
          });
          if (run_finished && settled) {
            std::map<std::string, std::string> details;
            for (const auto& a : *actions) {
              // Only failed actions without an error of their own need a fetch, and a repeated
              // name is fetched once. run_report_lines asks for details under the same condition,
              // so its lookup finds an entry.
              if (lower(a.properties.status) != "failed" || has_own_error(a) || details.contains(a.name)) continue;
              // Gets a fresh time allowance instead of the follow's deadline, so a run that ends
              // just before it still gets its details.
              auto doc = co_await bounded(get_action_io(workflow, run_id, a.name), timing,
                                          ui::Clock::now() + timing.request_limit);
              details[a.name] = detail_from_document(
                  doc ? std::move(*doc) : std::expected<Json, std::string>(std::unexpect, "no answer"));
            }
            auto report =
                run_report_lines(workflow, run_status, *actions, [&](const ActionItem& a) { return details[a.name]; });
            for (auto& [text, level] : report.lines) push_log(h.logs, std::move(text), level);
            if (report.failed) config.notifier.failed(workflow, report.summary);
            else config.notifier.succeeded(workflow, report.summary);
            end = End::Reported;
            break;
          }
        }
      }
    }
    // Checked after the poll, so at least one poll is made and a run found finished in the last
    // one is still reported.
    if (ui::Clock::now() >= deadline) {
      end = End::TimedOut;
      break;
    }
    co_await ui::sleep_for(timing.poll_gap);
  }

  if (end == End::GaveUp) {
    push_log(h.logs, fmt::format(fmt::runtime(kNoRunText), limit.seconds, AZURITE_RESET_HINT), LogLevel::Error);
    config.notifier.failed(workflow, fmt::format("No run appeared after {} s", limit.seconds));
  } else if (end == End::TimedOut) {
    push_log(h.logs, std::string(kTimedOutText), LogLevel::Warning);
    config.notifier.timed_out(workflow, std::string(kTimedOutText));
  }
  // The loop is left by break, not co_return, so that each ending gets here and closes the follow
  // in the store.
  h.store.end_follow(workflow, own_cutoff);
  // The presence check gets the followed workflow's own name (never run ids); its
  // cut-off, set when the run was requested, keeps the check from marking it again.
  std::vector<std::string> names(1, workflow);
  co_await fetch_latest_run(std::move(names), h.store.cutoffs, h.store.workflows_with_runs);
}

}  // namespace corvane
