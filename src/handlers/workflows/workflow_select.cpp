/*
 * Puts the chosen workflow on show: its source text, its runs and the actions of one run. The
 * plain functions run on the UI thread, change the selection or read it, and start bound tasks;
 * the coroutines do the loading and hand results to the run store. The tasks share one rule: the
 * selection may change while they wait, so they carry the workflow's name and compare it again
 * before they write the source or log an error.
 */
#include "handlers/workflows/workflow_select.h"

#include <fmt/format.h>

#include <utility>

#include "core/fs.h"
#include "core/project_dir.h"
#include "core/utf8.h"
#include "handlers/funchost/func_readiness.h"
#include "runtime/blocking.h"
#include "services/workflows/run_store.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Whether a load started for `workflow` may still write what is on show.
bool still_selected(const WorkflowSelectHandles& h, const std::string& workflow) {
  return h.store.is_selected(workflow);
}

// The name is checked before anything is read. Text that isn't valid UTF-8 is turned into an
// error, so it never reaches the source view.
std::expected<std::string, std::string> read_source(const fs::path& path, const std::string& workflow) {
  // The name comes from the host's list; it must not lead out of the project folder.
  if (!is_single_folder_name(workflow)) return std::unexpected(std::string("not a workflow folder name"));
  auto text = read_file(path);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

WorkflowSelectHandles workflow_select_handles(const MainContext& ctx, TaskSpawner spawn) {
  WorkflowSelectHandles h;
  h.store = run_store(ctx);
  h.workflow_source = ctx.source_text;
  h.logs = ctx.logs;
  h.spawn = std::move(spawn);
  return h;
}

// The selection is set before the tasks start because they test against it when their results
// arrive.
void select_workflow(const WorkflowSelectHandles& h, const std::string& workflow, const fs::path& workspace_root) {
  h.store.select(workflow);
  // The file is read off the UI thread; the source of the workflow shown before does not stay on screen meanwhile.
  h.workflow_source.set(std::string());
  auto read = [h, workflow, workspace_root]() -> rt::awaitable<void> {
    auto job = [workflow, workspace_root] {
      const fs::path path = resolve_project_dir(workspace_root) / workflow / "workflow.json";
      auto source = read_source(path, workflow);
      // A failed read is turned into text, so the reason appears in the source view itself, in the
      // place of the file.
      return source ? std::move(*source) : fmt::format("// could not read {}: {}", path.string(), source.error());
    };
    // `text` is empty-handed only when the job itself failed; the source then stays blank.
    auto text = co_await rt::run_blocking(std::move(job));
    // A later selection's read may have ended first.
    if (text && still_selected(h, workflow)) h.workflow_source.set(std::move(*text));
  };
  spawn_bound(h.spawn, std::move(read));
  // The cut-off is taken now, when the workflow is chosen, not when the task gets to run.
  auto task = [h, workflow, cutoff = h.store.cutoff_of(workflow)] { return load_workflow_runs(h, workflow, cutoff); };
  spawn_bound(h.spawn, std::move(task));
}

void refresh_workflow_runs(const WorkflowSelectHandles& h) {
  const auto& selected = h.store.selected_workflow.peek();
  if (!selected) return;
  // The name is copied into the task, since `selected` refers to the signal's value, which a later
  // selection replaces.
  auto task = [h, workflow = *selected, cutoff = h.store.cutoff_of(*selected)] {
    return reload_workflow_runs(h, workflow, cutoff);
  };
  spawn_bound(h.spawn, std::move(task));
}

void select_run(const WorkflowSelectHandles& h, const std::string& run) {
  const auto& selected = h.store.selected_workflow.peek();
  if (!selected) return;
  auto task = [h, workflow = *selected, run] { return load_run_actions(h, workflow, run); };
  spawn_bound(h.spawn, std::move(task));
}

// Unlike reload_workflow_runs, this also updates the workflow's mark for having runs, even after
// another selection.
rt::awaitable<void> load_workflow_runs(WorkflowSelectHandles h, std::string workflow,
                                       std::optional<std::string> cutoff) {
  RunLoad load = co_await load_runs(host_run_requests(), workflow, std::move(cutoff));
  if (!load.runs) {
    if (still_selected(h, workflow))
      push_log(h.logs, fmt::format("Runs error: {}", load.runs.error()), LogLevel::Error);
    co_return;
  }
  // The mark describes the workflow itself, whichever is selected now.
  h.store.workflows_with_runs.update([&](auto& marks) {
    if (load.runs->empty()) marks.erase(workflow);
    else marks.insert(workflow);
  });
  std::optional<std::vector<ActionItem>> newest_actions;
  // There are two layers: no actions result at all, or one that failed. Both leave newest_actions
  // unset here, without a console line.
  if (load.newest_actions && *load.newest_actions) newest_actions = std::move(**load.newest_actions);
  h.store.show(workflow, std::move(*load.runs), std::move(newest_actions));
}

// Drops a late result, good or bad, before using any of it.
rt::awaitable<void> reload_workflow_runs(WorkflowSelectHandles h, std::string workflow,
                                         std::optional<std::string> cutoff) {
  RunLoad load = co_await load_runs(host_run_requests(), workflow, std::move(cutoff));
  if (!still_selected(h, workflow)) co_return;
  if (!load.runs) {
    push_log(h.logs, fmt::format("Refresh failed: {}", load.runs.error()), LogLevel::Error);
    co_return;
  }
  std::optional<std::vector<ActionItem>> newest_actions;
  // No actions result becomes an empty list, whereas a failed one leaves the value unset and is
  // reported; the runs are shown either way.
  if (!load.newest_actions) newest_actions.emplace();
  else if (*load.newest_actions) newest_actions = std::move(**load.newest_actions);
  else push_log(h.logs, fmt::format("Actions error: {}", load.newest_actions->error()), LogLevel::Error);
  h.store.show(workflow, std::move(*load.runs), std::move(newest_actions));
}

// load_opened_run is given the store to work on, so only its error is left to handle here.
rt::awaitable<void> load_run_actions(WorkflowSelectHandles h, std::string workflow, std::string run) {
  auto error = co_await load_opened_run(h.store, host_run_requests(), workflow, run);
  if (error && still_selected(h, workflow)) push_log(h.logs, fmt::format("Actions error: {}", *error), LogLevel::Error);
}

}  // namespace corvane
