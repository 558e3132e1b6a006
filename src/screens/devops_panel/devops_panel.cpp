#include "screens/devops_panel/devops_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/text.h"
#include "platform/dialogs.h"
#include "ui/screen_tasks.h"
#include "services/app/app_config.h"
#include "services/azure_cli/devops_link.h"
#include "services/project/run_readiness.h"
#include "ui/clock.h"

namespace corvane::components {

using namespace ui;
namespace asio = boost::asio;
using screens::run_blocking;

constexpr const char* kSessionExpired =
    "Azure session expired — click ⟳ in the header to re-authenticate, then Load again.";
constexpr const char* kHeadsPrefix = "refs/heads/";

std::vector<PipelineGroup> pipeline_groups(const std::vector<Pipeline>& pipelines) {
  std::vector<PipelineGroup> groups;
  for (const auto& p : pipelines) {
    std::string label;
    if (p.folder.empty() || p.folder == "\\") {
      label = "General";
    } else {
      std::string_view f = p.folder;
      while (!f.empty() && f.front() == '\\') f.remove_prefix(1);
      while (!f.empty() && f.back() == '\\') f.remove_suffix(1);
      label = f;
    }
    auto it = std::find_if(groups.begin(), groups.end(), [&](const PipelineGroup& g) { return g.label == label; });
    if (it == groups.end()) it = groups.insert(groups.end(), PipelineGroup{label, {}});
    it->pipelines.push_back(p);
  }
  return groups;
}

void sort_pipelines(std::vector<Pipeline>& pipelines) {
  std::stable_sort(pipelines.begin(), pipelines.end(), [](const Pipeline& a, const Pipeline& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.name < b.name;
  });
}

namespace {

bool starts_character(std::string_view s, std::size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string format_run_time(std::string_view time) {
  if (time.size() < 16 || !starts_character(time, 16)) return std::string(time);
  std::string out(time.substr(0, 16));
  std::replace(out.begin(), out.end(), 'T', ' ');
  return out;
}

std::string run_status_icon(const PipelineRun& run) {
  // The CLI spells the stopping state "cancelling"; the older one-l spelling is kept.
  if (run.state == "inProgress" || run.state == "cancelling" || run.state == "canceling") return "⏳";
  if (run.state != "completed") return "⬜";
  const std::string result = run.result.value_or("");
  if (result == "succeeded") return "✅";
  if (result == "partiallySucceeded") return "⚠️";
  if (result == "canceled") return "🚫";
  return "❌";
}

std::string run_branch(std::string_view source_branch) {
  while (source_branch.starts_with(kHeadsPrefix)) source_branch.remove_prefix(std::string_view(kHeadsPrefix).size());
  return std::string(source_branch);
}

std::string run_short_commit(std::string_view source_version) {
  if (source_version.size() > 8 && starts_character(source_version, 8)) return std::string(source_version.substr(0, 8));
  return std::string(source_version);
}

std::string devops_error_text(const AzCliError& e) {
  if (e.is_not_logged_in()) return kSessionExpired;
  // A CLI text can carry a token or key: it never reaches the screen whole.
  return fmt::format("Error: {}", redact_secrets(e.message));
}

namespace {

using Releases = std::map<std::string, ReleaseSummary>;

// Which Load and which selection the view shows now; a task's answer counts only while
// the generation it started in is still current.
struct Generations {
  std::uint64_t load = 0;
  std::uint64_t selection = 0;
};

struct Panel {
  std::string workspace;
  Scope* cx = nullptr;
  std::shared_ptr<Generations> gen;
  Signal<std::string> org;
  Signal<std::string> project;
  Signal<std::string> status_text;
  Signal<bool> status_is_error;
  Signal<std::vector<Pipeline>> pipelines;
  Signal<std::optional<std::uint64_t>> selected_pipeline_id;
  Signal<bool> loading_pipelines;
  Signal<std::vector<PipelineRun>> runs;
  Signal<bool> loading_runs;
  Signal<std::vector<ReleaseEnvironment>> release_environments;
  Signal<Releases> current_releases;
  Signal<std::string> release_definition_name;
  Signal<std::optional<std::uint64_t>> release_definition_id;
  Signal<std::string> artifact_alias;
  Signal<std::optional<BuildDialogState>> build_dialog;
  Signal<std::optional<ReleaseDialogState>> release_dialog;
  Signal<bool> deployed_only;
  Signal<std::vector<std::string>> branches;
  Signal<bool> releasing;
  Signal<std::string> release_message;
  Signal<bool> release_is_error;
  Signal<std::string> build_branch;
  Signal<bool> queuing;
  Signal<std::string> build_message;
  Signal<bool> build_is_error;

  void status(std::string text, bool error) const {
    status_is_error.set(error);
    status_text.set(std::move(text));
  }
};

std::string trimmed(const Signal<std::string>& s) { return std::string(trim(s.peek())); }

// Runs one DevOps request on the blocking pool, never for an organisation URL off the
// DevOps host; a worker that failed counts as Other with its description.
template <class F>
asio::awaitable<std::invoke_result_t<F>> devops_call(std::string org, F request) {
  using R = std::invoke_result_t<F>;
  if (!is_devops_org_url(org)) co_return R(std::unexpected(AzCliError::other(devops_org_rejected_text())));
  auto ran = co_await run_blocking(std::move(request));
  if (!ran) co_return R(std::unexpected(AzCliError::other(ran.error())));
  co_return std::move(*ran);
}

// --- tasks ------------------------------------------------------------------------------------

// `automatic`: the answer of the automatic load counts only while the inputs still
// hold what it asked for, and its failure is not shown.
void load_pipelines(const Panel& p, std::string org, std::string project, bool automatic) {
  const std::uint64_t gen = p.gen->load;
  p.cx->spawn([p, org, project, automatic, gen]() -> asio::awaitable<void> {
    auto job = [org, project] { return list_pipelines(org, project); };
    auto listed = co_await devops_call(org, std::move(job));
    if (p.gen->load != gen) co_return;
    p.loading_pipelines.set(false);
    if (automatic && (trimmed(p.org) != org || trimmed(p.project) != project)) co_return;
    if (!listed) {
      // A signed-out CLI is worth saying whoever started the load: a Load clicked while
      // the automatic one ran was dropped, and this answer is the one it would get.
      if (!automatic || listed.error().is_not_logged_in()) p.status(devops_error_text(listed.error()), true);
      co_return;
    }
    sort_pipelines(*listed);
    p.pipelines.set(std::move(*listed));
  });
}

void load_current_release(const Panel& p, std::uint64_t gen, std::string org, std::string project, std::string stage,
                          std::uint64_t release_id) {
  p.cx->spawn([p, gen, org, project, stage, release_id]() -> asio::awaitable<void> {
    auto job = [org, project, release_id] { return show_release(org, project, release_id); };
    auto shown = co_await devops_call(org, std::move(job));
    if (p.gen->selection != gen || !shown) co_return;
    p.current_releases.update([&](Releases& r) { r[stage] = std::move(*shown); });
  });
}

void load_definition(const Panel& p, std::uint64_t gen, std::string org, std::string project,
                     std::uint64_t definition_id) {
  p.cx->spawn([p, gen, org, project, definition_id]() -> asio::awaitable<void> {
    auto job = [org, project, definition_id] { return list_release_environments(org, project, definition_id); };
    auto stages = co_await devops_call(org, std::move(job));
    if (p.gen->selection != gen || !stages) co_return;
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
  int pending = 3;
  AzResult<std::vector<PipelineRun>> runs = std::unexpected(AzCliError{});
  AzResult<std::vector<std::string>> branches = std::unexpected(AzCliError{});
  AzResult<std::vector<ReleaseDefinition>> definitions = std::unexpected(AzCliError{});
};

void finish_details(const Panel& p, std::uint64_t gen, const std::string& org, const std::string& project,
                    DetailsJoin& join) {
  if (p.gen->selection != gen) return;
  p.loading_runs.set(false);
  if (join.runs)
    p.runs.set(std::move(*join.runs));
  else
    p.status(devops_error_text(join.runs.error()), true);
  if (join.branches) p.branches.set(std::move(*join.branches));
  if (!join.definitions || join.definitions->empty()) return;
  const ReleaseDefinition& d = join.definitions->front();
  p.release_definition_name.set(d.name);
  p.release_definition_id.set(d.id);
  load_definition(p, gen, org, project, d.id);
}

void load_pipeline_details(const Panel& p, std::string org, std::string project, std::uint64_t pipeline_id) {
  const std::uint64_t gen = p.gen->selection;
  auto join = std::make_shared<DetailsJoin>();
  auto done = [p, gen, org, project, join] {
    if (--join->pending == 0) finish_details(p, gen, org, project, *join);
  };
  p.cx->spawn([org, project, pipeline_id, join, done]() -> asio::awaitable<void> {
    auto job = [org, project, pipeline_id] { return list_pipeline_runs(org, project, pipeline_id); };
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
    co_await sleep_for(std::chrono::seconds(2));
    p.build_dialog.set(std::nullopt);
    // The new run belongs in the table only while its pipeline is still the one shown.
    if (p.gen->selection != gen) co_return;
    const std::string now_org = trimmed(p.org);
    const std::string now_project = trimmed(p.project);
    p.loading_runs.set(true);
    auto reload = [now_org, now_project, pipeline_id] { return list_pipeline_runs(now_org, now_project, pipeline_id); };
    auto runs = co_await devops_call(now_org, std::move(reload));
    if (p.gen->selection != gen) co_return;
    p.loading_runs.set(false);
    if (runs) p.runs.set(std::move(*runs));
  });
}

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
  if (org.empty() || project.empty()) {
    p.status("Enter org URL and project name.", true);
    return;
  }
  if (!is_devops_org_url(org)) {
    p.status(devops_org_rejected_text(), true);
    return;
  }
  p.cx->spawn([ws = p.workspace, org, project]() -> asio::awaitable<void> {
    auto job = [ws, org, project] { save_devops_link(ws, org, project); };
    (void)co_await run_blocking(std::move(job));
  });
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
  ++p.gen->selection;
  p.selected_pipeline_id.set(id);
  p.runs.set({});
  p.release_environments.set({});
  p.current_releases.set({});
  p.branches.set({});
  p.artifact_alias.set("");
  p.release_definition_id.set(std::nullopt);
  p.release_definition_name.set("");
  p.loading_runs.set(true);
  p.status("", false);
  load_pipeline_details(p, trimmed(p.org), trimmed(p.project), id);
}

// --- render -----------------------------------------------------------------------------------

Element status_line(const std::string& text, bool error, std::string_view style = {}) {
  Element e = div().cls(error ? "settings-status error" : "settings-status ok");
  if (!style.empty()) e.style(style);
  return std::move(e)(text);
}

Element pipeline_list(const Panel& p) {
  std::vector<Element> out;
  const auto& pipelines = p.pipelines.get();
  if (p.loading_pipelines.get())
    out.push_back(div().key("empty").cls("devops-empty")("Loading…"));
  else if (pipelines.empty())
    out.push_back(div().key("empty").cls("devops-empty")("Enter org & project, then Load."));
  const auto selected = p.selected_pipeline_id.get();
  for (const auto& g : pipeline_groups(pipelines)) {
    std::vector<Element> rows;
    rows.push_back(div().key("label").cls("settings-group-label")(g.label));
    for (const auto& pl : g.pipelines) {
      const std::uint64_t id = pl.id;
      rows.push_back(div()
                         .key(std::to_string(id))
                         .cls(selected == id ? "devops-pipeline-row selected" : "devops-pipeline-row")
                         .title(pl.name)
                         .on_click([p, id] { select_action(p, id); })(pl.name));
    }
    out.push_back(div().key("group:" + g.label).cls("settings-group")(std::move(rows)));
  }
  return div().cls("devops-left")(std::move(out));
}

Element env_cell(const Panel& p, const PipelineRun& run, const std::string& env,
                 const std::map<std::string, std::string>& environment_builds, bool has_definition) {
  const std::string& b = run.buildNumber;
  auto it = environment_builds.find(env);
  if (it != environment_builds.end() && it->second == b)
    return td().key(env).cls("dv-td dv-td-env")(
        div().cls("dv-env-cell dv-env-current-ok").title(fmt::format("Currently deployed to {}", env))(
            span().cls("dv-env-build")("#" + b)));
  auto open = [p, run, env] {
    p.release_dialog.set(ReleaseDialogState{.build_number = run.buildNumber,
                                            .build_id = std::to_string(run.id),
                                            .environment = env,
                                            .branch = run_branch(run.sourceBranch),
                                            .selection = p.gen->selection});
  };
  if (it != environment_builds.end())
    return td().key(env).cls("dv-td dv-td-env")(div()
                                                     .cls("dv-env-cell dv-env-past dv-env-redeploy")
                                                     .title(fmt::format("Re-deploy #{} to {}", b, env))
                                                     .on_click(open)("—"));
  if (has_definition)
    return td().key(env).cls("dv-td dv-td-env")(
        div().cls("dv-env-cell dv-env-none").title(fmt::format("Deploy #{} to {}", b, env)).on_click(open)("+"));
  return td().key(env).cls("dv-td dv-td-env dv-skip")("—");
}

Element runs_pane(const Panel& p, const std::optional<std::string>& pipeline_name,
                  const std::map<std::string, std::string>& environment_builds,
                  const std::set<std::string>& deployed_build_numbers) {
  const auto& runs = p.runs.get();
  const bool loading = p.loading_runs.get();
  const std::string& definition_name = p.release_definition_name.get();
  Element hint;
  if (!definition_name.empty())
    hint = span().style("font-size:10px; color:var(--text3)")(fmt::format("→ {}", definition_name));
  else if (!loading && !runs.empty())
    hint = span().style("font-size:10px; color:var(--text3); font-style:italic")("no linked release pipeline found");

  const bool deployed_only = p.deployed_only.get();
  Element toolbar = div().cls("devops-runs-toolbar")(
      div().style("flex:1; min-width:0; display:flex; align-items:center; gap:8px; flex-wrap:wrap")(
          span().cls("settings-group-label").style("border:none; padding:0")(pipeline_name.value_or("")),
          std::move(hint),
          label().cls("dv-filter-label")(input()
                                             .attr("type", "checkbox")
                                             .flag("checked", deployed_only)
                                             .on_change([d = p.deployed_only](const Event& e) { d.set(e.checked); }),
                                         "Deployed only")),
      button()
          .cls("btn btn-run btn-small")
          .title("Trigger a new build")
          .on_click([p, name = pipeline_name.value_or("")] {
            auto id = p.selected_pipeline_id.peek();
            if (!id) return;
            p.build_dialog.set(BuildDialogState{*id, name, p.branches.peek()});
          })("▶ Build"));

  std::vector<const PipelineRun*> visible;
  for (const auto& r : runs)
    if (!deployed_only || deployed_build_numbers.contains(r.buildNumber)) visible.push_back(&r);

  Element area;
  if (loading) {
    area = div().cls("devops-empty")("Loading runs…");
  } else if (!visible.empty()) {
    std::vector<std::string> envs;
    for (const auto& e : p.release_environments.get()) envs.push_back(e.name);
    const bool has_definition = p.release_definition_id.get().has_value();
    std::vector<Element> head;
    head.push_back(th().key("build").cls("dv-th dv-th-build")("Build"));
    head.push_back(th().key("status").cls("dv-th dv-th-status"));
    head.push_back(th().key("branch").cls("dv-th dv-th-branch")("Branch"));
    head.push_back(th().key("commit").cls("dv-th dv-th-commit")("Commit"));
    head.push_back(th().key("date").cls("dv-th dv-th-date")("Date"));
    for (const auto& e : envs) head.push_back(th().key("env:" + e).cls("dv-th dv-th-env")(e));
    std::vector<Element> rows;
    for (const PipelineRun* r : visible) {
      const std::string branch = run_branch(r->sourceBranch);
      std::vector<Element> cells;
      cells.push_back(td().key("build").cls("dv-td dv-td-build")(span().cls("dv-build-num")("#" + r->buildNumber)));
      cells.push_back(td().key("status").cls("dv-td dv-td-status")(run_status_icon(*r)));
      cells.push_back(td().key("branch").cls("dv-td dv-td-branch")(span().title(branch)(branch)));
      cells.push_back(
          td().key("commit").cls("dv-td dv-td-commit")(span().cls("dv-build-num")(run_short_commit(r->sourceVersion))));
      cells.push_back(td().key("date").cls("dv-td dv-td-date")(format_run_time(r->queueTime)));
      for (const auto& e : envs) cells.push_back(env_cell(p, *r, e, environment_builds, has_definition).key("env:" + e));
      rows.push_back(tr().key(std::to_string(r->id)).cls("dv-row")(std::move(cells)));
    }
    area = div().cls("dv-scroll-wrap")(
        table().cls("dv-table")(thead()(tr()(std::move(head))), tbody()(std::move(rows))));
  } else {
    area = div().cls("devops-empty")(runs.empty() ? "No runs found."
                                                  : "No deployed builds. Uncheck 'Deployed only' to see all.");
  }
  return fragment({std::move(toolbar), std::move(area)});
}

Element release_dialog_view(const Panel& p, const ReleaseDialogState& d,
                            const std::set<std::string>& deployed_build_numbers) {
  const bool redeploy = deployed_build_numbers.contains(d.build_number);
  const std::string title =
      redeploy ? fmt::format("↩ Re-deploy to {}", d.environment) : fmt::format("🚀 Deploy to {}", d.environment);
  // The request names no stage: the new release's stages start as its definition's
  // triggers say, and the hint says so.
  const std::string hint =
      (redeploy ? fmt::format("Roll back {} to build #{} by creating a new release.", d.environment, d.build_number)
                : fmt::format("Create a new release from build #{} targeting {}.", d.build_number, d.environment)) +
      " Its stages start as the release definition's triggers say.";
  auto close = [dlg = p.release_dialog] { dlg.set(std::nullopt); };
  const bool releasing = p.releasing.get();
  // The alias comes with its own request: until it is in, a release would name no artifact.
  const bool has_definition = p.release_definition_id.get().has_value() && !p.artifact_alias.get().empty();
  std::vector<Element> body;
  body.push_back(div().cls("dialog-blob-info")(span().cls("dialog-label")("Build"),
                                               span().cls("dialog-blob-container")("#" + d.build_number)));
  body.push_back(div().cls("dialog-blob-info")(span().cls("dialog-label")("Target"),
                                               span().cls("dialog-blob-container")(d.environment)));
  if (!d.branch.empty())
    body.push_back(div().cls("dialog-blob-info")(
        span().cls("dialog-label")("Branch"),
        code().style("flex:1; font-family:monospace; font-size:13px; font-weight:600; color:var(--blue); "
                     "background:var(--bg2); padding:3px 8px; border-radius:4px")(d.branch),
        button().cls("btn btn-small").title("Copy branch name").on_click([p, b = d.branch] { copy_to_clipboard(p, b); })(
            "❐")));
  if (!p.release_message.get().empty())
    body.push_back(status_line(p.release_message.get(), p.release_is_error.get(), "margin-top:6px"));
  auto confirm = [p] {
    auto id = p.release_definition_id.peek();
    auto dlg = p.release_dialog.peek();
    const std::string alias = p.artifact_alias.peek();
    if (!id || !dlg || alias.empty() || dlg->selection != p.gen->selection) return;
    p.releasing.set(true);
    p.release_message.set("");
    deploy_build(p, trimmed(p.org), trimmed(p.project), *id, alias, dlg->build_id);
  };
  return fragment(
      {div().key("release-backdrop").id("dialog-backdrop").on_click(close),
       div().key("release-dialog").id("run-dialog").cls("devops-dialog")(
           div().id("run-dialog-header")(div()(h3()(title), span().cls("dialog-hint")(hint)),
                                         button().cls("btn-icon").on_click(close)("×")),
           div().id("run-dialog-body")(std::move(body)),
           div().id("run-dialog-footer")(
               button().cls("btn btn-small").on_click(close)("Cancel"),
               button()
                   .cls("btn btn-run btn-small")
                   .disabled(releasing || !has_definition)
                   .on_click(confirm)(releasing ? "Creating release…" : "🚀 Deploy")))});
}

Element build_dialog_view(const Panel& p, const BuildDialogState& d) {
  auto close = [dlg = p.build_dialog] { dlg.set(std::nullopt); };
  const std::string& branch = p.build_branch.get();
  const bool queuing = p.queuing.get();
  Element chooser;
  if (!d.branches.empty()) {
    std::vector<Element> options;
    for (const auto& b : d.branches) options.push_back(option().key(b).value(b).flag("selected", b == branch)(b));
    chooser = select()
                  .style("width:100%; box-sizing:border-box; max-height:220px")
                  .attr("size", "6")
                  .on_change([bb = p.build_branch](const Event& e) { bb.set(e.value); })(std::move(options));
  } else {
    chooser = input()
                  .style("width:100%; box-sizing:border-box")
                  .value(branch)
                  .attr("placeholder", "e.g. main")
                  .on_input([bb = p.build_branch](const Event& e) { bb.set(e.value); });
  }
  Element message;
  if (!p.build_message.get().empty())
    message = status_line(p.build_message.get(), p.build_is_error.get(), "margin-top:6px");
  auto confirm = [p, id = d.pipeline_id] {
    const std::string b(trim(p.build_branch.peek()));
    if (b.empty()) return;
    p.queuing.set(true);
    p.build_message.set("");
    queue_build(p, trimmed(p.org), trimmed(p.project), b, id);
  };
  return fragment({div().key("build-backdrop").id("dialog-backdrop").on_click(close),
                   div().key("build-dialog").id("run-dialog").cls("devops-dialog")(
                       div().id("run-dialog-header")(
                           div()(h3()(fmt::format("▶ Build — {}", d.pipeline_name)),
                                 span().cls("dialog-hint")("Queue a new build on Azure DevOps.")),
                           button().cls("btn-icon").on_click(close)("×")),
                       div().id("run-dialog-body")(label().cls("dialog-label")("Branch"), std::move(chooser),
                                                   std::move(message)),
                       div().id("run-dialog-footer")(
                           button().cls("btn btn-small").on_click(close)("Cancel"),
                           button()
                               .cls("btn btn-run btn-small")
                               .disabled(queuing)
                               .on_click(confirm)(queuing ? "Queuing…" : "▶ Build")))});
}

}  // namespace

Element DevOpsPanel(Scope& cx, const DevOpsPanelProps& props) {
  const auto& stored = cx.use_hook<std::pair<std::string, std::string>>([&] {
    AppConfig cfg = load_app_config();
    auto it = cfg.workspace_links.find(props.workspace);
    if (it == cfg.workspace_links.end()) return std::pair<std::string, std::string>{};
    return std::pair{it->second.devops_org.value_or(""), it->second.devops_project.value_or("")};
  });
  auto gen = cx.use_hook<std::shared_ptr<Generations>>([] { return std::make_shared<Generations>(); });
  const Panel p{
      .workspace = props.workspace,
      .cx = &cx,
      .gen = gen,
      .org = cx.use_signal(stored.first),
      .project = cx.use_signal(stored.second),
      .status_text = cx.use_signal(std::string()),
      .status_is_error = cx.use_signal(false),
      .pipelines = cx.use_signal(std::vector<Pipeline>()),
      .selected_pipeline_id = cx.use_signal(std::optional<std::uint64_t>()),
      .loading_pipelines = cx.use_signal(false),
      .runs = cx.use_signal(std::vector<PipelineRun>()),
      .loading_runs = cx.use_signal(false),
      .release_environments = cx.use_signal(std::vector<ReleaseEnvironment>()),
      .current_releases = cx.use_signal(Releases()),
      .release_definition_name = cx.use_signal(std::string()),
      .release_definition_id = cx.use_signal(std::optional<std::uint64_t>()),
      .artifact_alias = cx.use_signal(std::string()),
      .build_dialog = cx.use_signal(std::optional<BuildDialogState>()),
      .release_dialog = cx.use_signal(std::optional<ReleaseDialogState>()),
      .deployed_only = cx.use_signal(false),
      .branches = cx.use_signal(std::vector<std::string>()),
      .releasing = cx.use_signal(false),
      .release_message = cx.use_signal(std::string()),
      .release_is_error = cx.use_signal(false),
      .build_branch = cx.use_signal(std::string()),
      .queuing = cx.use_signal(false),
      .build_message = cx.use_signal(std::string()),
      .build_is_error = cx.use_signal(false),
  };

  cx.use_effect([p] {
    if (!p.release_dialog.get()) return;
    p.releasing.set(false);
    p.release_message.set("");
    p.release_is_error.set(false);
  });
  cx.use_effect([p] {
    const auto& d = p.build_dialog.get();
    if (!d) return;
    p.build_branch.set(d->branches.empty() ? std::string("main") : d->branches.front());
    p.queuing.set(false);
    p.build_message.set("");
    p.build_is_error.set(false);
  });
  cx.use_effect([p] {
    const std::string org(trim(p.org.get()));
    const std::string project(trim(p.project.get()));
    if (org.empty() || project.empty() || !p.pipelines.get().empty()) return;
    // A stored or half-typed organisation off the DevOps host is never asked.
    if (!is_devops_org_url(org)) return;
    p.loading_pipelines.set(true);
    untracked([&] { load_pipelines(p, org, project, true); });
  });

  // Derived at every render.
  std::map<std::string, std::string> environment_builds;
  for (const auto& [env, release] : p.current_releases.get()) environment_builds[env] = release.build_number;
  std::set<std::string> deployed_build_numbers;
  for (const auto& [_, b] : environment_builds) deployed_build_numbers.insert(b);
  std::optional<std::string> pipeline_name;
  if (auto id = p.selected_pipeline_id.get())
    for (const auto& pl : p.pipelines.get())
      if (pl.id == *id) {
        pipeline_name = pl.name;
        break;
      }

  const bool loading = p.loading_pipelines.get();
  Element header = div().cls("settings-header")(
      h2()("DevOps"),
      div().style("display:flex; gap:8px; align-items:center; flex:1; margin-left:16px")(
          input()
              .cls("settings-cfg-val")
              .style("flex:2; min-width:160px")
              .value(p.org.get())
              .attr("placeholder", fmt::format("https://{}/ORG", DEVOPS_HOST))
              .on_input([o = p.org](const Event& e) { o.set(e.value); }),
          input()
              .cls("settings-cfg-val")
              .style("flex:1; min-width:120px")
              .value(p.project.get())
              .attr("placeholder", "Project name")
              .on_input([pr = p.project](const Event& e) { pr.set(e.value); }),
          button().cls("btn btn-run btn-small").disabled(loading).on_click([p] { load_action(p); })(
              loading ? "Loading…" : "Load")));

  Element status;
  if (!p.status_text.get().empty()) status = status_line(p.status_text.get(), p.status_is_error.get());

  Element right = p.selected_pipeline_id.get()
                      ? div().cls("devops-right")(runs_pane(p, pipeline_name, environment_builds, deployed_build_numbers))
                      : div().cls("devops-right")(div().cls("devops-empty")("← Select a build pipeline"));

  std::vector<Element> out;
  out.push_back(div().key("panel").id("devops-panel")(std::move(header), std::move(status),
                                                       div().cls("devops-body")(pipeline_list(p), std::move(right))));
  if (const auto& d = p.release_dialog.get()) out.push_back(div().key("release").cls("devops-dialogs")(
      release_dialog_view(p, *d, deployed_build_numbers)));
  if (const auto& d = p.build_dialog.get())
    out.push_back(div().key("build").cls("devops-dialogs")(build_dialog_view(p, *d)));
  return div().cls("devops-view")(std::move(out));
}

}  // namespace corvane::components
