#include "handlers/workflows/workflow_select.h"

#include <fmt/format.h>

#include <utility>

#include "core/fs.h"
#include "core/utf8.h"
#include "handlers/funchost/func_readiness.h"
#include "services/workflows/workflows.h"
#include "services/workflows/latest_runs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> cutoff_of(const WorkflowSelectHandles& h, const std::string& workflow) {
  const auto& cutoffs = h.flush_cutoffs.peek();
  if (auto it = cutoffs.find(workflow); it != cutoffs.end()) return it->second;
  return std::nullopt;
}

// Whether a load started for `workflow` may still write what is on show.
bool still_selected(const WorkflowSelectHandles& h, const std::string& workflow) {
  const auto& selected = h.selected_workflow.peek();
  return selected && *selected == workflow;
}

std::expected<std::string, std::string> read_source(const fs::path& path, const std::string& workflow) {
  // The name comes from the host's list; it must not lead out of the project folder.
  if (!is_single_folder_name(workflow)) return std::unexpected(std::string("not a workflow folder name"));
  auto text = read_file(path);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Puts the runs on show through the cut-off as it stands now (a Flush may have come while
// they were asked for), with the actions of their newest run only while that run stays.
void show_runs(const WorkflowSelectHandles& h, const std::string& workflow, std::vector<RunItem> history,
               std::optional<std::vector<ActionItem>> newest_actions) {
  const std::string asked = history.empty() ? std::string() : history.front().name;
  auto kept = runs_after_cutoff(h.flush_cutoffs, workflow, std::move(history));
  const bool same_newest = kept.empty() ? asked.empty() : kept.front().name == asked;
  if (!same_newest) h.run_actions.set({});
  else if (newest_actions) h.run_actions.set(std::move(*newest_actions));
  h.runs.set(std::move(kept));
}

}  // namespace

WorkflowSelectHandles workflow_select_handles(const MainContext& ctx, TaskSpawner spawn) {
  WorkflowSelectHandles h;
  h.selected_workflow = ctx.selected_workflow;
  h.workflow_source = ctx.source_text;
  h.runs = ctx.runs;
  h.run_actions = ctx.run_actions;
  h.workflows_with_runs = ctx.workflows_with_runs;
  h.flush_cutoffs = ctx.flush_cutoffs;
  h.logs = ctx.logs;
  h.spawn = std::move(spawn);
  return h;
}

void select_workflow(const WorkflowSelectHandles& h, const std::string& workflow, const fs::path& workspace_root) {
  h.selected_workflow.set(workflow);
  h.run_actions.set({});
  // The file is read off the UI thread; the source of the workflow shown before does not stay on screen meanwhile.
  h.workflow_source.set(std::string());
  auto read = [h, workflow, workspace_root]() -> rt::awaitable<void> {
    auto job = [workflow, workspace_root] {
      const fs::path path = resolve_project_dir(workspace_root) / workflow / "workflow.json";
      auto source = read_source(path, workflow);
      return source ? std::move(*source) : fmt::format("// could not read {}: {}", path.string(), source.error());
    };
    std::string text = co_await rt::spawn_blocking(std::move(job));
    // A later selection's read may have ended first.
    if (still_selected(h, workflow)) h.workflow_source.set(std::move(text));
  };
  spawn_bound(h.spawn, std::move(read));
  auto task = [h, workflow, cutoff = cutoff_of(h, workflow)] { return load_workflow_runs(h, workflow, cutoff); };
  spawn_bound(h.spawn, std::move(task));
}

void refresh_workflow_runs(const WorkflowSelectHandles& h) {
  const auto& selected = h.selected_workflow.peek();
  if (!selected) return;
  auto task = [h, workflow = *selected, cutoff = cutoff_of(h, *selected)] {
    return reload_workflow_runs(h, workflow, cutoff);
  };
  spawn_bound(h.spawn, std::move(task));
}

void select_run(const WorkflowSelectHandles& h, const std::string& run) {
  const auto& selected = h.selected_workflow.peek();
  if (!selected) return;
  auto task = [h, workflow = *selected, run] { return load_run_actions(h, workflow, run); };
  spawn_bound(h.spawn, std::move(task));
}

rt::awaitable<void> load_workflow_runs(WorkflowSelectHandles h, std::string workflow,
                                       std::optional<std::string> cutoff) {
  auto listed = co_await list_runs(workflow);
  if (!listed) {
    if (still_selected(h, workflow)) push_log(h.logs, fmt::format("Runs error: {}", listed.error()), 3);
    co_return;
  }
  auto history = filter_runs_since(std::move(*listed), cutoff);
  // The mark describes the workflow itself, whichever is selected now.
  h.workflows_with_runs.update([&](auto& marks) {
    if (history.empty()) marks.erase(workflow);
    else marks.insert(workflow);
  });
  if (!still_selected(h, workflow)) co_return;
  std::optional<std::vector<ActionItem>> newest_actions;
  if (!history.empty()) {
    auto actions = co_await list_run_actions(workflow, history.front().name);
    if (!still_selected(h, workflow)) co_return;
    if (actions) newest_actions = std::move(*actions);
  }
  show_runs(h, workflow, std::move(history), std::move(newest_actions));
}

rt::awaitable<void> reload_workflow_runs(WorkflowSelectHandles h, std::string workflow,
                                         std::optional<std::string> cutoff) {
  auto listed = co_await list_runs(workflow);
  if (!still_selected(h, workflow)) co_return;
  if (!listed) {
    push_log(h.logs, fmt::format("Refresh failed: {}", listed.error()), 3);
    co_return;
  }
  auto history = filter_runs_since(std::move(*listed), cutoff);
  std::optional<std::vector<ActionItem>> newest_actions;
  if (!history.empty()) {
    auto actions = co_await list_run_actions(workflow, history.front().name);
    if (!still_selected(h, workflow)) co_return;
    if (actions) newest_actions = std::move(*actions);
    else push_log(h.logs, fmt::format("Actions error: {}", actions.error()), 3);
  } else {
    newest_actions.emplace();
  }
  show_runs(h, workflow, std::move(history), std::move(newest_actions));
}

rt::awaitable<void> load_run_actions(WorkflowSelectHandles h, std::string workflow, std::string run) {
  auto actions = co_await list_run_actions(workflow, run);
  if (!still_selected(h, workflow)) co_return;
  if (actions) h.run_actions.set(std::move(*actions));
  else push_log(h.logs, fmt::format("Actions error: {}", actions.error()), 3);
}

}  // namespace corvane
