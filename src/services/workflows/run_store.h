#pragma once
// The one owner of the runs and actions the Workflows view shows: the selected workflow's
// history, the actions of its newest run and of every other run opened, each workflow's
// cut-off and its LIVE mark. The selection and its refresh, the window's loops, the live
// follow and a run opened in the run detail all ask the host through load_runs and put
// what they got on show here; nothing else writes these lists.
//
// The Flush rule lives here alone: what started before a workflow's cut-off, as the
// cut-off stands at the moment of the write (not when the answer was asked for), never
// goes on show, so an answer on its way during a Flush does not bring back what it hid,
// and a Flush ends LIVE, which a follow of a run it hid never takes back.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/runtime.h"
#include "services/workflows/run_models.h"
#include "ui/reactive.h"

namespace corvane {

// The actions of one run as last loaded, with the run status they were loaded at: a run
// that was still going is loaded again once its status moves on.
struct RunActions {
  std::string status;
  std::vector<ActionItem> actions;
  bool operator==(const RunActions&) const = default;
};
using RunActionsCache = std::unordered_map<std::string, RunActions>;  // by run name

// The host's answers one load asks for. The window's loops and the follow bound each
// request in time; a request owns its arguments, so one that outlives its wait still has them.
struct RunRequests {
  std::function<rt::awaitable<std::expected<std::vector<RunItem>, std::string>>(std::string workflow)> runs;
  std::function<rt::awaitable<std::expected<std::vector<ActionItem>, std::string>>(std::string workflow,
                                                                                   std::string run)>
      actions;
};
// The management API's run and action lists, unbounded but for the client's own limit.
RunRequests host_run_requests();

// What one load found: the runs that started after its `since`, newest first, and the
// actions of the first of them (none when there is no run to ask about).
struct RunLoad {
  std::expected<std::vector<RunItem>, std::string> runs;
  std::optional<std::expected<std::vector<ActionItem>, std::string>> newest_actions;
};

// Lists the workflow's runs, keeps those after `since` (filter_runs_since) and lists the
// actions of the newest one kept. Touches no signal: the caller puts the load on show.
rt::awaitable<RunLoad> load_runs(RunRequests requests, std::string workflow, std::optional<std::string> since);

struct RunStore;
// Lists the actions of `run`, a run on show, into the store's opened runs with the status
// the run had when they were asked for; the host's error when it gave none.
rt::awaitable<std::optional<std::string>> load_opened_run(RunStore store, RunRequests requests, std::string workflow,
                                                          std::string run);

struct RunStore {
  ui::Signal<std::optional<std::string>> selected_workflow;
  ui::Signal<std::vector<RunItem>> runs;                             // the history on show
  ui::Signal<std::vector<ActionItem>> run_actions;                   // the actions of its newest run
  ui::Signal<RunActionsCache> opened_runs;                           // the actions of the other runs opened
  ui::Signal<std::unordered_map<std::string, std::string>> cutoffs;  // RFC 3339, by workflow
  ui::Signal<std::unordered_set<std::string>> live;                  // the workflows shown LIVE
  ui::Signal<std::unordered_set<std::string>> workflows_with_runs;
  bool operator==(const RunStore&) const = default;

  bool is_selected(const std::string& workflow) const;
  std::optional<std::string> cutoff_of(const std::string& workflow) const;
  // The runs of `workflow` that may show now: those after its cut-off as it stands.
  std::vector<RunItem> after_cutoff(const std::string& workflow, std::vector<RunItem> history) const;

  // A workflow chosen: it is selected and no other workflow's actions stay on show.
  void select(const std::string& workflow) const;
  // Puts a history of `workflow` on show while it is selected: through the cut-off, and
  // with `newest_actions` only while the run they belong to stays the newest shown (none
  // keeps what the newest run shows; no run left empties the actions).
  void show(const std::string& workflow, std::vector<RunItem> history,
            std::optional<std::vector<ActionItem>> newest_actions) const;
  // The actions of an opened run, listed while its status was `status`; kept only while
  // `workflow` is selected and the run is on show.
  void show_run_actions(const std::string& workflow, const std::string& run, std::string status,
                        std::vector<ActionItem> actions) const;
  // The status `run` has on show now; none when it is not on show.
  std::optional<std::string> status_of(const std::string& run) const;

  // ⊘ Flush at `now`: the lists empty at once; with a workflow selected, no run of it
  // that started before `now` shows again, its mark of having runs goes and LIVE ends.
  void flush(std::chrono::system_clock::time_point now) const;

  // A run requested at `requested_at` (RFC 3339) is followed: runs from then on show,
  // the workflow has runs and is LIVE until its follow ends.
  void begin_follow(const std::string& workflow, const std::string& requested_at) const;
  // Whether a follow that began with `own_cutoff` still owns the workflow's LIVE mark:
  // a Flush, or a later request's own follow, moved the cut-off past it.
  bool follow_owns(const std::string& workflow, const std::optional<std::string>& own_cutoff) const;
  // The end of such a follow: LIVE ends unless it no longer owns it.
  void end_follow(const std::string& workflow, const std::optional<std::string>& own_cutoff) const;
};

}  // namespace corvane
