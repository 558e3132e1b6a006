/*
 * Fetches run histories and actions from the host and puts them on show in the store's signals.
 * load_runs only gathers, and its caller hands the result to RunStore::show, while load_opened_run
 * stores its answer itself through show_run_actions. Since the selection and the cut-off can
 * change during a wait, both of these writers check again at the moment of the write. begin_follow
 * and end_follow bracket a live follow, and the workflow's cut-off is what tells a follow that a
 * Flush or a later follow has replaced it.
 */
#include "services/workflows/run_store.h"

#include <algorithm>
#include <utility>

#include "core/datetime.h"
#include "services/workflows/latest_runs.h"
#include "services/workflows/workflows.h"

namespace corvane {
namespace {

// The requests own their arguments: one that outlives its caller's wait still has them.
rt::awaitable<std::expected<std::vector<RunItem>, std::string>> runs_of(std::string workflow) {
  co_return co_await list_runs(workflow);
}
rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> actions_of(std::string workflow, std::string run) {
  co_return co_await list_run_actions(workflow, run);
}

}  // namespace

RunRequests host_run_requests() {
  return RunRequests{
      .runs = [](std::string workflow) { return runs_of(std::move(workflow)); },
      .actions = [](std::string workflow, std::string run) { return actions_of(std::move(workflow), std::move(run)); }};
}

rt::awaitable<RunLoad> load_runs(RunRequests requests, std::string workflow, std::optional<std::string> since) {
  RunLoad load;
  auto listed = co_await requests.runs(workflow);
  if (!listed) {
    load.runs = std::unexpected(std::move(listed.error()));
    co_return load;
  }
  load.runs = filter_runs_since(std::move(*listed), since);
  if (load.runs->empty()) co_return load;
  const std::string newest = load.runs->front().name;
  auto actions = co_await requests.actions(workflow, newest);
  // A failed action listing travels beside the good run list rather than replacing it, so the
  // caller can still show the history.
  load.newest_actions = std::move(actions);
  co_return load;
}

rt::awaitable<std::optional<std::string>> load_opened_run(RunStore store, RunRequests requests, std::string workflow,
                                                          std::string run) {
  // The status is read before the wait. If the run moves on while its actions are listed, the
  // stored status then differs from the one on show, which tells that the actions are out of date.
  // A run not on show returns nullopt without asking the host.
  auto status = store.status_of(run);
  if (!status) co_return std::nullopt;
  auto actions = co_await requests.actions(workflow, run);
  if (!actions) co_return std::move(actions.error());
  store.show_run_actions(workflow, run, std::move(*status), std::move(*actions));
  co_return std::nullopt;
}

bool RunStore::is_selected(const std::string& workflow) const {
  const auto& s = selected_workflow.peek();
  return s && *s == workflow;
}

std::optional<std::string> RunStore::cutoff_of(const std::string& workflow) const {
  const auto& m = cutoffs.peek();
  auto it = m.find(workflow);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::vector<RunItem> RunStore::after_cutoff(const std::string& workflow, std::vector<RunItem> history) const {
  return filter_runs_since(std::move(history), cutoff_of(workflow));
}

void RunStore::select(const std::string& workflow) const {
  selected_workflow.set(workflow);
  run_actions.set({});
}

void RunStore::show(const std::string& workflow, std::vector<RunItem> history,
                    std::optional<std::vector<ActionItem>> newest_actions) const {
  if (!is_selected(workflow)) return;
  // The head's name has to be taken before `history` is moved away, because `newest_actions`
  // belong to that run. With history B, A and a cut-off between them, B is kept, still leads, and
  // its actions show. If a Flush has moved the cut-off past both, nothing is kept and the actions
  // are emptied.
  const std::string asked = history.empty() ? std::string() : history.front().name;
  auto kept = after_cutoff(workflow, std::move(history));
  if (kept.empty() || kept.front().name != asked) {
    if (!run_actions.peek().empty()) run_actions.set({});
  } else if (newest_actions) {
    run_actions.set(std::move(*newest_actions));
  }
  runs.set(std::move(kept));
}

std::optional<std::string> RunStore::status_of(const std::string& run) const {
  for (const auto& r : runs.peek())
    if (r.name == run) return r.properties.status;
  return std::nullopt;
}

void RunStore::show_run_actions(const std::string& workflow, const std::string& run, std::string status,
                                std::vector<ActionItem> actions) const {
  // Drops an answer that arrives after the user chose another workflow or after a Flush took the
  // run off show.
  if (!is_selected(workflow) || !status_of(run)) return;
  opened_runs.update([&](RunActionsCache& c) { c[run] = RunActions{std::move(status), std::move(actions)}; });
}

void RunStore::flush(std::chrono::system_clock::time_point now) const {
  runs.update([](std::vector<RunItem>& r) { r.clear(); });
  run_actions.update([](std::vector<ActionItem>& a) { a.clear(); });
  opened_runs.update([](RunActionsCache& c) { c.clear(); });
  // The lists are already empty by now; without a selection there is no workflow to give a
  // cut-off, so the Flush ends here.
  const auto selected = selected_workflow.peek();
  if (!selected) return;
  workflows_with_runs.update([&](auto& s) { s.erase(*selected); });
  const std::string cutoff = flush_cutoff_at(now);
  cutoffs.update([&](auto& m) { m[*selected] = cutoff; });
  live.update([&](auto& s) { s.erase(*selected); });
}

// Moving the cut-off also tells an earlier follow of the same workflow that the LIVE mark is no
// longer its own.
void RunStore::begin_follow(const std::string& workflow, const std::string& requested_at) const {
  cutoffs.update([&](auto& m) { m[workflow] = requested_at; });
  workflows_with_runs.update([&](auto& s) { s.insert(workflow); });
  live.update([&](auto& s) { s.insert(workflow); });
}

// An absent cut-off or identical text means nothing has moved. Otherwise the two are compared as
// times, since RFC 3339 can write one moment in several ways, such as 10:00:00Z and
// 12:00:00+02:00. A follow from 10:00 loses the mark to a cut-off of 10:05 but keeps it against an
// earlier one, or when either text does not parse.
bool RunStore::follow_owns(const std::string& workflow, const std::optional<std::string>& own_cutoff) const {
  const auto now_cutoff = cutoff_of(workflow);
  if (!now_cutoff || now_cutoff == own_cutoff) return true;
  if (!own_cutoff) return false;
  const auto moved = parse_rfc3339(*now_cutoff);
  const auto own = parse_rfc3339(*own_cutoff);
  return !moved || !own || *moved <= *own;
}

void RunStore::end_follow(const std::string& workflow, const std::optional<std::string>& own_cutoff) const {
  // Without this check, a follow from 10:00 that ends late would remove the mark of one begun at
  // 10:05.
  if (follow_owns(workflow, own_cutoff)) live.update([&](auto& s) { s.erase(workflow); });
}

}  // namespace corvane
