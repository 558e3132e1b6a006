/*
 * Turns clicks in the DevOps view into CLI requests and writes their answers into the panel's
 * signals. The two actions first raise the generation counters and clear what is shown, then start
 * tasks that remember the generation they began in. The tasks send their Azure requests through
 * devops_call and, after the wait, compare generations before touching data of the list or the
 * selected pipeline. A selection fans out into three requests joined by one counter, and the
 * release definition they find starts a second round for stages, alias and current releases.
 * Queueing and deploying report into their dialogs instead of the status line.
 */
#include "screens/devops_panel/devops_panel_state.h"

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "runtime/blocking.h"
#include "services/azure_cli/devops_link.h"
#include "ui/clock.h"

namespace corvane::screens::devops {

namespace asio = boost::asio;
using rt::run_blocking;

// Runs one DevOps request on the blocking pool, never for an organisation URL off the
// DevOps host; a worker that failed counts as Other with its description.
template <class F>
asio::awaitable<std::invoke_result_t<F>> devops_call(std::string org, F request) {
  using R = std::invoke_result_t<F>;
  // The refusal comes back as an ordinary error value before a worker is used, so callers handle
  // it on the same path as a failed CLI call.
  if (!is_devops_org_url(org)) co_return R(std::unexpected(AzCliError::other(devops_org_rejected_text())));
  auto ran = co_await run_blocking(std::move(request));
  // There are two layers of result: the outer one tells whether the worker ran, the inner one what
  // the request answered. Both are folded into R, so callers test once.
  if (!ran) co_return R(std::unexpected(AzCliError::other(ran.error())));
  co_return std::move(*ran);
}

// --- tasks ------------------------------------------------------------------------------------

void load_pipelines(const Panel& p, std::string org, std::string project, bool automatic) {
  // Read before the task starts, so the task belongs to the Load that was current at the call.
  // load_action must therefore raise the counter before it calls this.
  const std::uint64_t gen = p.gen->load;
  p.cx->spawn([p, org, project, automatic, gen]() -> asio::awaitable<void> {
    auto job = [org, project] { return list_pipelines(org, project); };
    auto listed = co_await devops_call(org, std::move(job));
    // Checked before the loading flag is cleared: an answer from an older Load must not end the
    // loading display of the newer one.
    if (p.gen->load != gen) co_return;
    p.loading_pipelines.set(false);
    // The flag is already cleared here, so inputs edited during the automatic load cost its list
    // but do not leave the view loading.
    if (automatic && (trimmed(p.org) != org || trimmed(p.project) != project)) co_return;
    if (!listed) {
      // A signed-out CLI is worth saying whoever started the load: a Load clicked while
      // the automatic one ran was dropped, and this answer is the one it would get.
      if (!automatic || listed.error().is_not_logged_in()) p.status(devops_error_text(listed.error()), true);
      co_return;
    }
    // Sorted before it is published, because pipeline_groups keeps the order it is given.
    sort_pipelines(*listed);
    p.pipelines.set(std::move(*listed));
  });
}

// Fills in the release of one stage. The generation is handed down from the selection's first
// request instead of being read again, so the whole chain stays tied to that selection. A failure
// leaves the stage without an entry and shows no error.
void load_current_release(const Panel& p, std::uint64_t gen, std::string org, std::string project, std::string stage,
                          std::uint64_t release_id) {
  p.cx->spawn([p, gen, org, project, stage, release_id]() -> asio::awaitable<void> {
    auto job = [org, project, release_id] { return show_release(org, project, release_id); };
    auto shown = co_await devops_call(org, std::move(job));
    if (p.gen->selection != gen || !shown) co_return;
    // Adds one entry and keeps the others, since the stages' answers can arrive in any order.
    p.current_releases.update([&](Releases& r) { r[stage] = std::move(*shown); });
  });
}

// Starts two independent tasks, one for the stages and one for the artifact alias, so a failure of
// one does not hold back the other. Either failure is silent and leaves the value that
// select_action cleared.
void load_definition(const Panel& p, std::uint64_t gen, std::string org, std::string project,
                     std::uint64_t definition_id) {
  p.cx->spawn([p, gen, org, project, definition_id]() -> asio::awaitable<void> {
    auto job = [org, project, definition_id] { return list_release_environments(org, project, definition_id); };
    auto stages = co_await devops_call(org, std::move(job));
    if (p.gen->selection != gen || !stages) co_return;
    // Must come before the set below, which moves the list away. An id of 0 is treated as a stage
    // with no current release, and no request is made for it.
    for (const auto& s : *stages)
      if (s.current_release_id != 0) load_current_release(p, gen, org, project, s.name, s.current_release_id);
    p.release_environments.set(std::move(*stages));
  });
  p.cx->spawn([p, gen, org, project, definition_id]() -> asio::awaitable<void> {
    auto job = [org, project, definition_id] { return get_release_artifact_alias(org, project, definition_id); };
    auto alias = co_await devops_call(org, std::move(job));
    if (p.gen->selection != gen || !alias) co_return;
    p.artifact_alias.set(std::move(*alias));
  });
}

// The three requests of a selection run side by side; what they found is shown once
// all three have answered.
struct DetailsJoin {
  // Must equal the number of tasks load_pipeline_details starts: a smaller count would finish
  // before the last answer, a larger one would never finish.
  int pending = 3;
  // The three results start as errors only to have a value; each is overwritten before
  // finish_details reads it.
  AzResult<std::vector<PipelineRun>> runs = std::unexpected(AzCliError{});
  AzResult<std::vector<std::string>> branches = std::unexpected(AzCliError{});
  AzResult<std::vector<ReleaseDefinition>> definitions = std::unexpected(AzCliError{});
};

// Shows the joined answers of one selection. Failed runs reach the status line, while failed
// branches just leave the list empty. With no definition, or a failed lookup, it stops before the
// stage requests.
void finish_details(const Panel& p, std::uint64_t gen, const std::string& org, const std::string& project,
                    DetailsJoin& join) {
  if (p.gen->selection != gen) return;
  p.loading_runs.set(false);
  if (join.runs) p.runs.set(std::move(*join.runs));
  else p.status(devops_error_text(join.runs.error()), true);
  if (join.branches) p.branches.set(std::move(*join.branches));
  if (!join.definitions || join.definitions->empty()) return;
  // When several definitions deploy the pipeline's builds, the first one listed is used and the
  // rest are ignored.
  const ReleaseDefinition& d = join.definitions->front();
  p.release_definition_name.set(d.name);
  p.release_definition_id.set(d.id);
  load_definition(p, gen, org, project, d.id);
}

void load_pipeline_details(const Panel& p, std::string org, std::string project, std::uint64_t pipeline_id) {
  const std::uint64_t gen = p.gen->selection;
  auto join = std::make_shared<DetailsJoin>();
  // Each of the three tasks holds a copy, but they share one join, which the pointer keeps alive.
  // The count goes 3, 2, 1, 0, and the task that reaches 0 shows the result, whichever it is.
  auto done = [p, gen, org, project, join] {
    if (--join->pending == 0) finish_details(p, gen, org, project, *join);
  };
  p.cx->spawn([org, project, pipeline_id, join, done]() -> asio::awaitable<void> {
    auto job = [org, project, pipeline_id] { return list_pipeline_runs(org, project, pipeline_id); };
    // Stored without a generation check, because the join belongs to this selection alone;
    // finish_details decides whether it still counts.
    join->runs = co_await devops_call(org, std::move(job));
    done();
  });
  p.cx->spawn([org, project, pipeline_id, join, done]() -> asio::awaitable<void> {
    auto job = [org, project, pipeline_id] { return find_release_definitions_for_build(org, project, pipeline_id); };
    join->definitions = co_await devops_call(org, std::move(job));
    done();
  });
  p.cx->spawn([org, project, pipeline_id, join, done]() -> asio::awaitable<void> {
    auto job = [org, project, pipeline_id] { return list_pipeline_branches(org, project, pipeline_id); };
    join->branches = co_await devops_call(org, std::move(job));
    done();
  });
}

// Queues the build, shows the outcome in the dialog, and on success closes it after a pause and
// reloads the runs. On failure the dialog stays open with the message.
void queue_build(const Panel& p, std::string org, std::string project, std::string branch, std::uint64_t pipeline_id) {
  const std::uint64_t gen = p.gen->selection;
  p.cx->spawn([p, org, project, branch, pipeline_id, gen]() -> asio::awaitable<void> {
    auto job = [org, project, pipeline_id, branch] { return queue_pipeline_run(org, project, pipeline_id, branch); };
    auto queued = co_await devops_call(org, std::move(job));
    p.queuing.set(false);
    if (!queued) {
      p.build_is_error.set(true);
      p.build_message.set(devops_error_text(queued.error()));
      co_return;
    }
    p.build_is_error.set(false);
    p.build_message.set(fmt::format("✅ Queued #{}", *queued));
    // Leaves the message readable for two seconds before the dialog closes. The selection can
    // change meanwhile, hence the check that follows.
    co_await sleep_for(std::chrono::seconds(2));
    p.build_dialog.set(std::nullopt);
    // The new run belongs in the table only while its pipeline is still the one shown.
    if (p.gen->selection != gen) co_return;
    const std::string now_org = trimmed(p.org);
    const std::string now_project = trimmed(p.project);
    p.loading_runs.set(true);
    auto reload = [now_org, now_project, pipeline_id] { return list_pipeline_runs(now_org, now_project, pipeline_id); };
    auto runs = co_await devops_call(now_org, std::move(reload));
    // Checked a second time because the reload is another wait. Past this point a failed reload
    // keeps the rows already shown.
    if (p.gen->selection != gen) co_return;
    p.loading_runs.set(false);
    if (runs) p.runs.set(std::move(*runs));
  });
}

// Creates the release and reports into the dialog, which closes two seconds after a success and
// stays open on failure. It writes no table data, so it compares no generation.
void deploy_build(const Panel& p, std::string org, std::string project, std::uint64_t definition_id, std::string alias,
                  std::string build_id) {
  p.cx->spawn([p, org, project, definition_id, alias, build_id]() -> asio::awaitable<void> {
    auto job = [org, project, definition_id, alias, build_id] {
      return create_release(org, project, definition_id, alias, build_id);
    };
    auto created = co_await devops_call(org, std::move(job));
    p.releasing.set(false);
    if (!created) {
      p.release_is_error.set(true);
      p.release_message.set(devops_error_text(created.error()));
      co_return;
    }
    p.release_is_error.set(false);
    p.release_message.set(fmt::format("✅ {} created", *created));
    co_await sleep_for(std::chrono::seconds(2));
    p.release_dialog.set(std::nullopt);
  });
}

// The clipboard is set on the blocking pool and its outcome is discarded, so a failed copy goes
// unnoticed by the view.
void copy_to_clipboard(const Panel& p, std::string text) {
  p.cx->spawn([text]() -> asio::awaitable<void> {
    auto job = [text] { (void)platform::clipboard()->set_text(text); };
    (void)co_await run_blocking(std::move(job));
  });
}

// --- actions ----------------------------------------------------------------------------------

void load_action(const Panel& p) {
  const std::string org = trimmed(p.org);
  const std::string project = trimmed(p.project);
  // Both checks come before any change, so refused input leaves the stored link and the shown
  // pipelines as they were.
  if (org.empty() || project.empty()) {
    p.status("Enter org URL and project name.", true);
    return;
  }
  if (!is_devops_org_url(org)) {
    p.status(devops_org_rejected_text(), true);
    return;
  }
  // Saving runs beside the loading, which neither waits for it nor learns whether it worked.
  p.cx->spawn([ws = p.workspace, org, project]() -> asio::awaitable<void> {
    auto job = [ws, org, project] { save_devops_link(ws, org, project); };
    (void)co_await run_blocking(std::move(job));
  });
  // Both counters move: the first drops older pipeline lists, the second drops details still on
  // their way for a pipeline that is about to leave the list.
  ++p.gen->load;
  ++p.gen->selection;
  p.pipelines.set({});
  p.selected_pipeline_id.set(std::nullopt);
  p.runs.set({});
  p.release_environments.set({});
  p.current_releases.set({});
  p.release_definition_name.set("");
  p.release_definition_id.set(std::nullopt);
  p.loading_pipelines.set(true);
  p.status("", false);
  load_pipelines(p, org, project, false);
}

void select_action(const Panel& p, std::uint64_t id) {
  // Raised on a click on the selected pipeline too, so clicking again fetches everything anew and
  // drops the earlier answers.
  ++p.gen->selection;
  p.selected_pipeline_id.set(id);
  p.runs.set({});
  p.release_environments.set({});
  p.current_releases.set({});
  p.branches.set({});
  // The alias and definition id belong to the previous pipeline and are cleared at once, before
  // the new ones are known.
  p.artifact_alias.set("");
  p.release_definition_id.set(std::nullopt);
  p.release_definition_name.set("");
  p.loading_runs.set(true);
  p.status("", false);
  load_pipeline_details(p, trimmed(p.org), trimmed(p.project), id);
}

}  // namespace corvane::screens::devops
