// The workflow steps: firing a trigger, waiting for a run, checking one action.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/datetime.h"
#include "core/text.h"
#include "services/storage/azurite_client.h"
#include "services/scenario/assertions.h"
#include "services/scenario/executor.h"
#include "services/scenario/step_summary.h"
#include "services/workflows/workflows.h"
#include "runtime/http_async.h"

namespace corvane {

namespace {

using Outcome = StepOutcome;
using Clock = std::chrono::steady_clock;
using Runs = std::expected<std::vector<RunItem>, std::string>;

bool is_terminal(std::string_view status) {
  return status == "Failed" || status == "Aborted" || status == "Succeeded" || status == "Cancelled";
}

// What a request may still take: the time left to the deadline plus the grace.
std::chrono::milliseconds limit_for(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0)) + kWorkflowRequestGrace;
}

std::string no_answer(std::chrono::milliseconds limit) {
  return fmt::format("the management API gave no answer within {}ms", limit.count());
}

// The management calls with their arguments owned by the frame: an abandoned call
// outlives the step that made it.
rt::awaitable<Runs> owned_list_runs(std::string workflow) { co_return co_await list_runs(workflow); }
rt::awaitable<std::expected<Json, std::string>> owned_action_io(std::string workflow, std::string run,
                                                                std::string action) {
  co_return co_await get_action_io(workflow, run, action);
}
rt::awaitable<std::expected<std::string, std::string>> owned_callback_url(std::string workflow, std::string trigger) {
  co_return co_await get_trigger_callback_url(workflow, trigger);
}
rt::awaitable<std::expected<void, std::string>> owned_run_trigger(std::string workflow, std::string trigger,
                                                                  std::string body) {
  co_return co_await run_trigger(workflow, trigger, body);
}

template <class T>
rt::awaitable<std::expected<T, std::string>> bounded(rt::awaitable<std::expected<T, std::string>> call,
                                                     std::chrono::milliseconds limit) {
  auto r = co_await await_within(std::move(call), limit);
  if (!r) co_return std::unexpected(no_answer(limit));
  co_return std::move(*r);
}

rt::awaitable<Runs> bounded_list_runs(std::string workflow, std::chrono::milliseconds limit) {
  auto call = owned_list_runs(std::move(workflow));
  co_return co_await bounded(std::move(call), limit);
}

// One request through the shared client, bounded by `limit`.
rt::awaitable<HttpResult> shared_send(HttpRequest req, std::chrono::milliseconds limit) {
  req.timeout = limit;
  co_return co_await send_async(management_http_client(), std::move(req));
}

rt::awaitable<std::optional<std::string>> get_ok_text(std::string url, std::chrono::milliseconds limit) {
  HttpRequest req;
  req.url = std::move(url);
  auto res = co_await shared_send(std::move(req), limit);
  if (!res || res->status < 200 || res->status > 299) co_return std::nullopt;
  co_return res->text();
}

std::string seg(std::string_view name) { return management_path_segment(name); }

// ---------------------------------------------------------------- run_workflow

rt::awaitable<Outcome> fire_with_capture(RunWorkflow s, std::string capture, ScenarioRunState& state) {
  auto url_call = owned_callback_url(s.workflow, s.trigger);
  auto url = co_await bounded(std::move(url_call), kRunWorkflowRequestLimit);
  if (!url) co_return step_failure(url.error());
  // A body that is not JSON, the empty one included, goes as null.
  Json payload = parse_json(s.body).value_or(Json());
  HttpRequest req;
  req.method = "POST";
  req.url = *url;
  req.headers.add("Content-Type", "application/json");
  req.body = json_compact(payload);
  auto res = co_await shared_send(std::move(req), kRunWorkflowRequestLimit);
  if (!res) co_return step_failure(res.error());
  std::string text = res->text();
  if (res->status < 200 || res->status > 299)
    co_return step_failure(fmt::format("HTTP {}: {}", http_status_text(res->status), text));
  state.variables.insert_or_assign(capture, text);
  co_return summarize_output(text);
}

// A body that is not JSON goes to the callback URL as the text it is, labelled as text,
// as the Run dialog sent it when the step was recorded.
rt::awaitable<std::expected<void, std::string>> fire_text(RunWorkflow s) {
  using Result = std::expected<void, std::string>;
  auto url_call = owned_callback_url(s.workflow, s.trigger);
  auto url = co_await bounded(std::move(url_call), kRunWorkflowRequestLimit);
  if (!url) co_return Result(std::unexpect, url.error());
  HttpRequest req;
  req.method = "POST";
  req.url = *url;
  req.headers.add("Content-Type", "text/plain; charset=utf-8");
  req.body = s.body;
  auto res = co_await shared_send(std::move(req), kRunWorkflowRequestLimit);
  if (!res) co_return Result(std::unexpect, res.error());
  if (res->status < 200 || res->status > 299)
    co_return Result(std::unexpect, fmt::format("HTTP {}: {}", http_status_text(res->status), res->text()));
  co_return Result();
}

}  // namespace

std::optional<RunItem> newest_terminal_run_since(const std::vector<RunItem>& runs,
                                                 const std::set<std::string>& excluded,
                                                 std::chrono::system_clock::time_point since) {
  const RunItem* best = nullptr;
  for (const auto& run : runs) {
    if (!is_terminal(run.properties.status) || excluded.contains(run.name)) continue;
    if (!run.properties.start_time) continue;
    auto started = parse_rfc3339(*run.properties.start_time);
    if (!started || *started < since) continue;
    if (!best || *run.properties.start_time >= *best->properties.start_time) best = &run;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<RunItem> newest_run_since(const std::vector<RunItem>& runs, std::chrono::system_clock::time_point since) {
  const RunItem* best = nullptr;
  for (const auto& run : runs) {
    if (!run.properties.start_time) continue;
    auto started = parse_rfc3339(*run.properties.start_time);
    if (!started || *started < since) continue;
    if (!best || *run.properties.start_time >= *best->properties.start_time) best = &run;
  }
  if (!best) return std::nullopt;
  return *best;
}

StepRun RunWorkflow::execute(RunWorkflow s, const ScenarioContext&, ScenarioRunState& state) {
  state.runs_since = std::chrono::system_clock::now();
  if (s.capture) {
    std::string capture = *s.capture;
    co_return co_await fire_with_capture(std::move(s), std::move(capture), state);
  }
  std::expected<void, std::string> r;
  if (!trim(s.body).empty() && !parse_json(s.body)) {
    r = co_await fire_text(s);
  } else {
    auto call = owned_run_trigger(s.workflow, s.trigger, s.body);
    r = co_await bounded(std::move(call), kRunWorkflowRequestLimit);
  }
  if (r) co_return fmt::format("triggered '{}' via '{}'", s.workflow, s.trigger);
  if (s.expect_trigger_error)
    co_return fmt::format("triggered '{}' via '{}' — call errored as expected ({}); checking the run itself next",
                          s.workflow, s.trigger, r.error());
  co_return step_failure(r.error());
}

// ---------------------------------------------------------------- wait_for_run

namespace {

rt::awaitable<std::expected<CheckProgress, std::string>> run_check(std::string workflow, std::string expect_status,
                                                                   std::chrono::system_clock::time_point since,
                                                                   std::set<std::string> excluded,
                                                                   Clock::time_point deadline,
                                                                   std::shared_ptr<std::string> matched) {
  auto runs = co_await bounded_list_runs(workflow, limit_for(deadline));
  if (runs && !runs->empty()) {
    if (auto run = newest_terminal_run_since(*runs, excluded, since)) {
      if (run->properties.status == expect_status) {
        *matched = run->name;
        co_return CheckProgress{true, fmt::format("run {} {}", run->name, run->properties.status)};
      }
      co_return std::unexpected(
          fmt::format("run {} finished {}, expected {}", run->name, run->properties.status, expect_status));
    }
  }
  auto again = co_await bounded_list_runs(workflow, limit_for(deadline));
  if (again && again->empty())
    co_return CheckProgress{
        false, fmt::format("'{}' has no runs at all — if it is queue-triggered, func likely started before the "
                           "Service Bus emulator and attached no listeners; restart func",
                           workflow)};
  co_return CheckProgress{false, "no terminal run yet"};
}

}  // namespace

StepRun WaitForRun::execute(WaitForRun s, const ScenarioContext&, ScenarioRunState& state) {
  const auto since = state.runs_since;
  const std::set<std::string> excluded = state.matched_runs;
  const auto deadline = Clock::now() + std::chrono::milliseconds(s.timeout_ms);
  auto matched = std::make_shared<std::string>();
  PollCheck check = [s, since, excluded, deadline, matched] {
    return run_check(s.workflow, s.expect_status, since, excluded, deadline, matched);
  };
  auto r = co_await poll_until_pass(s.timeout_ms, std::move(check));
  if (r) {
    state.matched_runs.insert(*matched);
    state.workflow_runs.insert_or_assign(s.workflow, *matched);
  }
  co_return r;
}

// ---------------------------------------------------------------- expect_action

namespace {

struct ActionFinding {
  std::string status;
  std::string collected;
};

std::optional<std::string> text_at(const Json& v, const char* pointer) {
  const Json* at = &v;
  for (std::string_view key : split(std::string_view(pointer).substr(1), "/")) {
    at = &json_member(*at, key);
    if (at->is_null()) return std::nullopt;
  }
  if (at->is_string()) return at->get<std::string>();
  return std::nullopt;
}

// The action's inputs and outputs as JSON text, one per line; from its loop iterations
// when the action itself shows none.
rt::awaitable<std::string> gather_action_text(Json doc, std::string workflow, std::string run, std::string action,
                                              Clock::time_point deadline) {
  std::string collected;
  const Json& props = json_member(doc, "properties");
  static constexpr std::array<const char*, 2> kSides = {"inputs", "outputs"};
  static constexpr std::array<const char*, 2> kLinks = {"/properties/inputsLink/uri", "/properties/outputsLink/uri"};
  for (const char* key : kSides) {
    if (props.is_object() && props.contains(key)) collected += json_compact(props.at(key)) + "\n";
  }
  if (!trim(collected).empty()) co_return collected;
  std::string url = fmt::format("{}/workflows/{}/runs/{}/actions/{}/repetitions", management_api_base(), seg(workflow),
                                seg(run), seg(action));
  auto body = co_await get_ok_text(std::move(url), limit_for(deadline));
  if (!body) co_return collected;
  Json reps = parse_json(*body).value_or(Json());
  const Json& items = json_member(reps, "value");
  if (!items.is_array()) co_return collected;
  std::vector<std::string> links;
  for (const auto& item : items) {
    for (const char* pointer : kLinks)
      if (auto uri = text_at(item, pointer)) links.push_back(std::move(*uri));
  }
  for (std::string& link : links) {
    auto text = co_await get_ok_text(std::move(link), limit_for(deadline));
    if (text) collected += *text + "\n";
  }
  co_return collected;
}

rt::awaitable<std::expected<CheckProgress, std::string>> action_check(std::string workflow, std::string run,
                                                                      std::string action, Clock::time_point deadline,
                                                                      std::shared_ptr<ActionFinding> kept) {
  auto call = owned_action_io(workflow, run, action);
  auto doc = co_await bounded(std::move(call), limit_for(deadline));
  if (!doc) co_return CheckProgress{false, fmt::format("action '{}' not readable yet: {}", action, doc.error())};
  std::string status = text_at(*doc, "/properties/status").value_or("Unknown");
  std::string collected = co_await gather_action_text(std::move(*doc), workflow, run, action, deadline);
  if (status == "Unknown") {
    std::string url = fmt::format("{}/workflows/{}/runs/{}", management_api_base(), seg(workflow), seg(run));
    auto body = co_await get_ok_text(std::move(url), limit_for(deadline));
    std::optional<std::string> run_status;
    if (body) {
      if (auto parsed = parse_json(*body)) {
        run_status = text_at(*parsed, "/properties/status");
        if (!run_status) run_status = text_at(*parsed, "/status");
      }
    }
    if (!run_status) co_return CheckProgress{false, fmt::format("action '{}' has not run yet", action)};
    if (*run_status == "Running" || *run_status == "Waiting")
      co_return CheckProgress{false,
                              fmt::format("action '{}' has not run yet (run {} is {})", action, run, *run_status)};
    co_return CheckProgress{
        false, fmt::format("run {} finished as {} without reaching action '{}' — it was skipped, or its branch was "
                           "not taken",
                           run, *run_status, action)};
  }
  kept->status = std::move(status);
  kept->collected = std::move(collected);
  co_return CheckProgress{true, ""};
}

}  // namespace

StepRun ExpectAction::execute(ExpectAction s, const ScenarioContext& env, ScenarioRunState& state) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(s.timeout_ms);
  const std::filesystem::path root = env.root;
  std::string run;
  if (auto known = state.workflow_runs.find(s.workflow); known != state.workflow_runs.end()) {
    run = known->second;
  } else {
    const auto since = state.runs_since;
    auto runs = co_await bounded_list_runs(s.workflow, limit_for(deadline));
    std::optional<RunItem> chosen;
    if (runs) chosen = newest_run_since(*runs, since);
    if (!chosen) co_return step_failure(fmt::format("no run of '{}' found since the scenario started", s.workflow));
    run = chosen->name;
  }
  if (auto names = collect_workflow_action_names(root, s.workflow); names && !names->contains(s.action_name))
    co_return step_failure(missing_action_problem(root, s.workflow, s.action_name));

  auto kept = std::make_shared<ActionFinding>();
  PollCheck check = [s, run, deadline, kept] { return action_check(s.workflow, run, s.action_name, deadline, kept); };
  auto waited = co_await poll_until_pass(s.timeout_ms, std::move(check));
  if (!waited) co_return waited;
  if (kept->status != s.status)
    co_return step_failure(
        fmt::format("action '{}' in run {} is {}, expected {}", s.action_name, run, kept->status, s.status));
  if (!s.contains) co_return fmt::format("action '{}' {}", s.action_name, kept->status);
  if (kept->collected.find(*s.contains) != std::string::npos)
    co_return fmt::format("action '{}' {}, and contains '{}'", s.action_name, kept->status, *s.contains);
  co_return step_failure(fmt::format("action '{}' is {} but its inputs/outputs do not contain '{}'", s.action_name,
                                     kept->status, *s.contains));
}

}  // namespace corvane
