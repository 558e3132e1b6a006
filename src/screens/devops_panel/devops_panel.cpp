#include "screens/devops_panel/devops_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>

#include "screens/devops_panel/devops_panel_state.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "services/app/app_config.h"
#include "services/azure_cli/devops_link.h"

namespace corvane::screens {

using namespace ui;
using namespace devops;
namespace asio = boost::asio;

namespace {

// --- render -----------------------------------------------------------------------------------

Element status_line(const std::string& text, bool error, std::string_view style = {}) {
  Element e = div().cls(error ? "settings-status error" : "settings-status ok");
  if (!style.empty()) e.style(style);
  return std::move(e)(text);
}

Element pipeline_list(const Panel& p) {
  std::vector<Element> out;
  const auto& pipelines = p.pipelines.get();
  if (p.loading_pipelines.get()) out.push_back(div().key("empty").cls("devops-empty")("Loading…"));
  else if (pipelines.empty() && (trim(p.org.get()).empty() || trim(p.project.get()).empty()))
    out.push_back(div().key("empty").cls("devops-empty")("Enter org & project, then Load."));
  else if (pipelines.empty() && !p.status_is_error.get())
    out.push_back(div().key("empty").cls("devops-empty")("Click Load to list the pipelines."));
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
        div()
            .cls("dv-env-cell dv-env-current-ok")
            .title(fmt::format("Currently deployed to {}", env))(span().cls("dv-env-build")("#" + b)));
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
      for (const auto& e : envs)
        cells.push_back(env_cell(p, *r, e, environment_builds, has_definition).key("env:" + e));
      rows.push_back(tr().key(std::to_string(r->id)).cls("dv-row")(std::move(cells)));
    }
    area =
        div().cls("dv-scroll-wrap")(table().cls("dv-table")(thead()(tr()(std::move(head))), tbody()(std::move(rows))));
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
        button().cls("btn btn-small").title("Copy branch name").on_click([p, b = d.branch] {
          copy_to_clipboard(p, b);
        })("❐")));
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
       div()
           .key("release-dialog")
           .id("run-dialog")
           .attr("role", "dialog")
           .attr("aria-modal", "true")
           .cls("devops-dialog")(
               div().id("run-dialog-header")(div()(h3()(title), span().cls("dialog-hint")(hint)),
                                             button().cls("btn-icon").on_click(close)("×")),
               div().id("run-dialog-body")(std::move(body)),
               div().id("run-dialog-footer")(button().cls("btn btn-small").on_click(close)("Cancel"),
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
  return fragment(
      {div().key("build-backdrop").id("dialog-backdrop").on_click(close),
       div()
           .key("build-dialog")
           .id("run-dialog")
           .attr("role", "dialog")
           .attr("aria-modal", "true")
           .cls("devops-dialog")(
               div().id("run-dialog-header")(div()(h3()(fmt::format("▶ Build — {}", d.pipeline_name)),
                                                   span().cls("dialog-hint")("Queue a new build on Azure DevOps.")),
                                             button().cls("btn-icon").on_click(close)("×")),
               div().id("run-dialog-body")(label().cls("dialog-label")("Branch"), std::move(chooser),
                                           std::move(message)),
               div().id("run-dialog-footer")(button().cls("btn btn-small").on_click(close)("Cancel"),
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
      div().cls("dv-header-fields")(input()
                                        .cls("settings-cfg-val dv-org")
                                        .value(p.org.get())
                                        .attr("placeholder", fmt::format("https://{}/ORG", DEVOPS_HOST))
                                        .on_input([o = p.org](const Event& e) { o.set(e.value); }),
                                    input()
                                        .cls("settings-cfg-val dv-project")
                                        .value(p.project.get())
                                        .attr("placeholder", "Project name")
                                        .on_input([pr = p.project](const Event& e) { pr.set(e.value); }),
                                    button().cls("btn btn-run btn-small").disabled(loading).on_click([p] {
                                      load_action(p);
                                    })(loading ? "Loading…" : "Load")));

  Element status;
  if (!p.status_text.get().empty()) status = status_line(p.status_text.get(), p.status_is_error.get());

  Element right =
      p.selected_pipeline_id.get()
          ? div().cls("devops-right")(runs_pane(p, pipeline_name, environment_builds, deployed_build_numbers))
          : div().cls("devops-right")(div().cls("devops-empty")("← Select a build pipeline"));

  std::vector<Element> out;
  out.push_back(div().key("panel").id("devops-panel")(std::move(header), std::move(status),
                                                      div().cls("devops-body")(pipeline_list(p), std::move(right))));
  if (const auto& d = p.release_dialog.get())
    out.push_back(div().key("release").cls("devops-dialogs")(release_dialog_view(p, *d, deployed_build_numbers)));
  if (const auto& d = p.build_dialog.get())
    out.push_back(div().key("build").cls("devops-dialogs")(build_dialog_view(p, *d)));
  return div().cls("devops-view")(std::move(out));
}

}  // namespace corvane::screens
