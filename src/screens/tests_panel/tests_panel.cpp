#include "screens/tests_panel/tests_panel.h"

#include <fmt/format.h>

#include <memory>

#include "core/text.h"
#include "handlers/funchost/func_restart.h"
#include "window_state/main_context.h"
#include "services/data_panel/data_panel.h"
#include "services/app/local_endpoints.h"
#include "services/project/local_defaults.h"
#include "services/scenario/step_summary.h"
#include "screens/tests_panel/panel_state.h"
#include "common/utils.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace ui;
using namespace tests_detail;

namespace tests_detail {

void reload(const PanelState& st, const fs::path& root) {
  ScenarioListing listing = list_scenarios(root);
  st.scenarios.set(std::move(listing.scenarios));
  st.load_errors.set(std::move(listing.errors));
}

void set_status(const PanelState& st, std::string text, bool error) {
  st.status.set(StatusLine{std::move(text), error});
}

}  // namespace tests_detail

namespace {

// ---------------------------------------------------------------- file actions

void save_rename(const RenderInput& in, const Scenario& scenario) {
  const std::string name(trim(in.st.scenario_name_text.peek()));
  if (name.empty()) return;
  in.st.renaming_scenario.set(std::nullopt);
  auto renamed = rename_scenario(scenario, name);
  if (!renamed) {
    set_status(in.st, fmt::format("Rename failed: {}", renamed.error()), true);
    return;
  }
  set_status(in.st, fmt::format("Renamed to {}", renamed->source_path.string()), false);
  reload(in.st, in.root);
}

void duplicate_scenario(const RenderInput& in, const Scenario& scenario) {
  Scenario copy = scenario;
  copy.name = fmt::format("{} (copy)", scenario.name);
  copy.source_path = unique_scenario_path(in.scenarios_dir, copy.name);
  if (auto saved = save_scenario(copy); !saved) {
    set_status(in.st, fmt::format("Duplicate failed: {}", saved.error()), true);
    return;
  }
  set_status(in.st, fmt::format("Duplicated to {}", copy.source_path.string()), false);
  reload(in.st, in.root);
}

void confirm_delete(const RenderInput& in, const Scenario& scenario) {
  in.st.pending_delete.set(std::nullopt);
  if (auto gone = delete_scenario_file(scenario); !gone) {
    set_status(in.st, fmt::format("Delete failed: {}", gone.error()), true);
    return;
  }
  set_status(in.st, fmt::format("Deleted {}", scenario.source_path.string()), false);
  reload(in.st, in.root);
}

template <class T>
void toggle_in(const Signal<std::set<T>>& set, const T& value) {
  set.update([&](std::set<T>& s) {
    if (!s.erase(value)) s.insert(value);
  });
}

// ---------------------------------------------------------------- runs

void start_single_run(const RenderInput& in, const Scenario& scenario) {
  if (in.env.running.peek()) return;  // one run at a time, also on a double click
  in.env.running.set(scenario.name);
  in.scope->spawn(run_single_scenario(scenario, in.env));
}

void start_sequence(const RenderInput& in, std::string label, std::vector<Scenario> scenarios) {
  if (in.env.running.peek() || scenarios.empty()) return;
  // Set at once, so that a second click before the task's first step starts nothing.
  in.env.running.set(scenarios.front().name);
  in.scope->spawn(run_scenarios_in_order(std::move(label), std::move(scenarios), in.env));
}

// ---------------------------------------------------------------- cards

Element render_step_result_row(const StepResult& r, std::size_t position) {
  const char* icon = r.status == StepStatus::Ok ? "✅" : r.status == StepStatus::Failed ? "❌" : "⊘";
  Element row =
      div()
          .key(std::to_string(position))
          .cls(std::string("scenario-step ") + step_status_class(r.status))(
              span().cls("scenario-step-num")(std::to_string(r.index + 1)), span().cls("scenario-step-icon")(icon),
              span().cls("scenario-step-label")(r.summary), span().cls("scenario-step-detail")(r.message));
  if (r.status != StepStatus::Skipped)
    row.add_child(span().cls("scenario-step-time")(fmt::format("{}ms", r.elapsed_ms)));
  return row;
}

Element badge(const RenderInput& in, const std::string& name) {
  if (in.st.running.get() == name) return span().cls("scenario-badge running")("running…");
  const auto& results = in.st.results.get();
  auto it = results.find(name);
  if (it == results.end() || it->second.empty()) return span().cls("scenario-badge idle")("not run");
  std::size_t failed = 0, skipped = 0;
  for (const auto& r : it->second) {
    if (r.status == StepStatus::Failed) ++failed;
    if (r.status == StepStatus::Skipped) ++skipped;
  }
  if (failed + skipped > 0) return span().cls("scenario-badge fail")(fmt::format("❌ {} failed", failed));
  return span().cls("scenario-badge ok")("✅ passed");
}

Element rename_row(const RenderInput& in, const Scenario& scenario) {
  const std::string& text = in.st.scenario_name_text.get();
  return div().cls("db-create-row")(
      input()
          .cls("db-field-input scenario-name-input")
          .value(text)
          .on_input([t = in.st.scenario_name_text](const Event& e) { t.set(e.value); }),
      button().cls("btn btn-run btn-small").disabled(trim(text).empty()).on_click([in, scenario] {
        save_rename(in, scenario);
      })("Save"),
      button().cls("btn btn-small").on_click([r = in.st.renaming_scenario] { r.set(std::nullopt); })("Cancel"));
}

Element render_scenario_card(const RenderInput& in, const Scenario& scenario) {
  const std::string& name = scenario.name;
  const bool collapsed = in.st.collapsed_scenarios.get().contains(name);
  const auto& running = in.st.running.get();

  std::vector<Element> buttons;
  buttons.push_back(
      button().key("rename").cls("btn btn-small").title("Rename this scenario").on_click([st = in.st, name] {
        st.scenario_name_text.set(name);
        st.renaming_scenario.set(name);
      })("Rename"));
  buttons.push_back(
      button().key("duplicate").cls("btn btn-small").title("Copy this scenario to a new file").on_click([in, scenario] {
        duplicate_scenario(in, scenario);
      })("Duplicate"));
  buttons.push_back(button()
                        .key("edit")
                        .cls("btn btn-small")
                        .title("Open the scenario JSON in your editor")
                        .on_click([path = scenario.source_path] { open_in_editor(path); })("Edit"));
  if (in.st.pending_delete.get() == name) {
    buttons.push_back(button()
                          .key("confirm")
                          .cls("btn btn-small btn-danger")
                          .title("Confirm — delete the scenario file")
                          .on_click([in, scenario] { confirm_delete(in, scenario); })("⚠ Confirm"));
    buttons.push_back(button().key("cancel-delete").cls("btn btn-small").on_click([p = in.st.pending_delete] {
      p.set(std::nullopt);
    })("✕"));
  } else {
    buttons.push_back(button()
                          .key("delete")
                          .cls("btn btn-small")
                          .title("Delete this scenario")
                          .on_click([p = in.st.pending_delete, name] { p.set(name); })("Delete"));
  }
  const bool this_runs = running == name;
  buttons.push_back(
      button()
          .key("run")
          .cls("btn btn-run btn-small")
          .title(running && !this_runs ? "Another scenario is running" : "Run every step in order")
          .disabled(running.has_value())
          .on_click([in, scenario] { start_single_run(in, scenario); })(this_runs ? "Running…" : "▶ Run"));

  Element header = div().cls("scenario-header")(
      span()
          .cls("scenario-toggle")
          .title(collapsed ? "Expand this scenario" : "Collapse this scenario")
          .on_click([c = in.st.collapsed_scenarios, name] { toggle_in(c, name); })(
              span().cls("scenario-chevron")(collapsed ? "▸" : "▾"), span().cls("scenario-name")(name),
              span().cls("scenario-count")(fmt::format("{} step(s)", scenario.steps.size()))),
      badge(in, name), div().cls("scenario-actions")(std::move(buttons)));

  Element card = div().key(scenario.source_path.string()).cls(collapsed ? "scenario-card collapsed" : "scenario-card");
  card.add_child(std::move(header));
  if (in.st.renaming_scenario.get() == name) card.add_child(rename_row(in, scenario));
  if (!collapsed) {
    if (!scenario.description.empty()) card.add_child(div().cls("scenario-desc")(scenario.description));
    const auto& results = in.st.results.get();
    if (auto it = results.find(name); it != results.end() && !it->second.empty()) {
      std::vector<Element> rows;
      for (std::size_t i = 0; i < it->second.size(); ++i) rows.push_back(render_step_result_row(it->second[i], i));
      card.add_child(div().cls("scenario-steps")(std::move(rows)));
    }
  }
  return card;
}

Element render_scenario_group(const RenderInput& in, const ScenarioGroup& group) {
  const std::string key = group.label.value_or("");
  const bool collapsed = group.label && in.st.collapsed_groups.get().contains(*group.label);
  Element section = div().key(key);
  if (group.label) {
    const std::string& label = *group.label;
    const bool busy = in.st.running.get().has_value();
    section.add_child(div().cls("scenario-group-header")(
        span()
            .cls("scenario-group-toggle")
            .title(collapsed ? "Expand" : "Collapse")
            .on_click([c = in.st.collapsed_groups, label] { toggle_in(c, label); })(
                span().cls("scenario-group-chevron")(collapsed ? "▸" : "▾"),
                span().cls("scenario-group-name")(fmt::format("📁 {}", label)),
                span().cls("scenario-count")(fmt::format("{} scenario(s)", group.scenarios.size()))),
        button()
            .cls("btn btn-small btn-run")
            .disabled(busy)
            .title(busy ? std::string("A scenario is already running")
                        : fmt::format("Run every scenario in '{}', in order", label))
            .on_click([in, label, list = group.scenarios] {
              start_sequence(in, fmt::format("Run group: {}", label), list);
            })("▶▶ Run group")));
  }
  if (!collapsed) {
    std::vector<Element> cards;
    for (const auto& s : group.scenarios) cards.push_back(render_scenario_card(in, s));
    section.add_child(div()(std::move(cards)));
  }
  return section;
}

Element render_load_error_row(const std::string& text, std::size_t i) {
  return div().key(fmt::format("load-error-{}", i)).cls("settings-status error")(text);
}

// Every render: the run environment the runs get a copy of.
ScenarioRunEnv run_env(Scope& cx, const MainContext& ctx, const PanelState& st, const std::string& workspace,
                       const fs::path& root, const std::shared_ptr<bool>& alive) {
  ScenarioRunEnv env;
  auto [endpoint, key] = scenario_cosmos_account(st.cosmos_connection_list.get());
  env.context.host = "127.0.0.1";
  env.context.cosmos_endpoint = std::move(endpoint);
  env.context.cosmos_key = std::move(key);
  env.context.root = root;
  // The host's start binds its tasks to this panel while it is mounted.
  TaskSpawner spawn = [scope = &cx, weak = std::weak_ptr<bool>(alive)](std::function<rt::awaitable<void>()> task) {
    if (weak.lock()) scope->spawn(std::move(task));
    else spawn_bound({}, std::move(task));
  };
  env.context.restart_handle =
      make_restart_func_handle(func_host_handles(ctx, std::move(spawn)), workspace, cx.executor());
  env.workspace = workspace;
  env.emulator.status = ctx.service(ServiceKey::ServiceBus).status;
  env.emulator.slot = ctx.service(ServiceKey::ServiceBus).slot;
  env.emulator.log = ctx.logs;
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the service table gives Service Bus a log tab
  env.emulator.sb_log = *ctx.service(ServiceKey::ServiceBus).log_tab;
  env.results = st.results;
  env.status = st.status;
  env.running = st.running;
  return env;
}

}  // namespace

fs::path tests_workspace_root(std::string_view workspace) {
  fs::path path{std::string(workspace)};
  fs::path last = path.filename();
  if (last.empty()) last = path.parent_path().filename();  // a trailing separator
  if (last == "logic_apps" || last == "logic-apps") {
    fs::path trimmed = path.filename().empty() ? path.parent_path() : path;
    fs::path parent = trimmed.parent_path();
    return parent.empty() ? path : parent;
  }
  return path;
}

std::vector<ScenarioGroup> group_scenarios(const fs::path& root, const std::vector<Scenario>& scenarios) {
  std::vector<ScenarioGroup> groups;
  for (const auto& s : scenarios) {
    auto label = scenario_group_label(root, s);
    if (!groups.empty() && groups.back().label == label) {
      groups.back().scenarios.push_back(s);
    } else {
      groups.push_back(ScenarioGroup{std::move(label), {s}});
    }
  }
  return groups;
}

std::pair<std::string, std::string> scenario_cosmos_account(const std::vector<CosmosConnection>& connections) {
  std::string endpoint = "http://localhost:8081";
  std::string key;
  for (const auto& c : connections) {
    if (auto e = trim(c.endpoint); !e.empty()) {
      endpoint = std::string(e);
      break;
    }
  }
  for (const auto& c : connections) {
    if (auto k = trim(c.account_key); !k.empty()) {
      key = std::string(k);
      break;
    }
  }
  if (key.empty()) key = current_cosmos_emulator_key();
  return {endpoint, key};
}

std::set<std::string> collapse_passed_names(const ScenarioResultMap& results, std::set<std::string> collapsed) {
  for (const auto& [name, rows] : results) {
    bool failed = false;
    for (const auto& r : rows)
      if (r.status == StepStatus::Failed) failed = true;
    if (failed) collapsed.erase(name);
    else collapsed.insert(name);
  }
  return collapsed;
}

Element TestsPanel(Scope& cx, const TestsPanelProps& props) {
  auto& ctx = cx.use_context<MainContext>();
  PanelState st;
  st.status = cx.use_signal<std::optional<StatusLine>>(std::nullopt);
  st.cosmos_connection_list = cx.use_signal_with([&] { return list_cosmos_connections(fs::path(props.workspace)); });
  st.scenarios = cx.use_signal<std::vector<Scenario>>({});
  st.load_errors = cx.use_signal<std::vector<std::string>>({});
  st.results = cx.use_signal<ScenarioResultMap>({});
  st.running = cx.use_signal<std::optional<std::string>>(std::nullopt);
  st.collapsed_groups = cx.use_signal<std::set<std::string>>({});
  st.collapsed_scenarios = cx.use_signal<std::set<std::string>>({});
  st.scenario_name_text = cx.use_signal<std::string>("");
  st.new_scenario_form_open = cx.use_signal(false);
  st.editing_step_index = cx.use_signal<std::optional<std::size_t>>(std::nullopt);
  st.step_json_text = cx.use_signal<std::string>("");
  st.step_json_error = cx.use_signal<std::optional<std::string>>(std::nullopt);
  st.renaming_scenario = cx.use_signal<std::optional<std::string>>(std::nullopt);
  st.pending_delete = cx.use_signal<std::optional<std::string>>(std::nullopt);
  // Gone with the panel: the host's later tasks then run unbound.
  auto& alive = cx.use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(true); });

  const fs::path root = tests_workspace_root(props.workspace);
  const fs::path scenarios_dir = root / ".corvane/scenarios";

  // The first list, read once after the first render; later ones come from Reload and
  // the file actions.
  cx.use_effect([st, root] { untracked([&] { reload(st, root); }); });

  RenderInput in{&cx, st, root, scenarios_dir, run_env(cx, ctx, st, props.workspace, root, alive)};
  const RecorderState& recorder = ctx.recorder.get();
  const bool idle = !recorder.recording && recorder.steps.empty();
  const std::vector<Scenario>& scenarios = st.scenarios.get();
  const auto& running = st.running.get();

  std::vector<Element> actions;
  if (idle) {
    actions.push_back(button()
                          .key("create")
                          .cls("btn btn-small btn-run")
                          .title("Record a scenario: every action you take in the app is captured as a step")
                          .on_click([st] {
                            st.scenario_name_text.set("");
                            st.new_scenario_form_open.set(true);
                          })("● Create scenario"));
    actions.push_back(button()
                          .key("run-all")
                          .cls("btn btn-small btn-run")
                          .disabled(running.has_value() || scenarios.empty())
                          .title(running ? "A scenario is already running"
                                         : "Run every scenario in order — scenarios share the local emulators, so they "
                                           "run one at a time, not in parallel")
                          .on_click([in, list = scenarios] { start_sequence(in, "Run all", list); })("▶▶ Run all"));
  }
  actions.push_back(
      button()
          .key("reload")
          .cls("btn btn-small")
          .title("Re-read .corvane/scenarios from disk — picks up files added, edited, or removed outside the app")
          .on_click([st, root] { reload(st, root); })("↻ Reload"));
  actions.push_back(button()
                        .key("flush")
                        .cls("btn btn-small")
                        .title("Clear every scenario's last-run results from this view (does not touch the scenario "
                               "files themselves)")
                        .on_click([st] {
                          st.results.set({});
                          st.status.set(std::nullopt);
                        })("🧹 Flush results"));

  Element header =
      div().cls("settings-header")(h2()("🧪 Tests"), div().cls("tests-header-actions")(std::move(actions)));

  Element status_line;
  if (const auto& s = st.status.get())
    status_line = div().cls(s->error ? "settings-status error" : "settings-status ok")(s->text);

  // The Scenarios section.
  std::vector<Element> title_row;
  title_row.push_back(span().key("title").cls("db-section-title")("Scenarios"));
  title_row.push_back(span().key("dir").cls("scenario-count")(scenarios_dir.string()));
  if (!st.results.get().empty())
    title_row.push_back(button()
                            .key("collapse-passed")
                            .cls("btn btn-small tests-collapse-passed")
                            .title("Collapse every scenario whose last run passed, leaving failures open")
                            .on_click([st] {
                              st.collapsed_scenarios.set(
                                  collapse_passed_names(st.results.peek(), st.collapsed_scenarios.peek()));
                            })("Collapse passed"));
  if (!st.collapsed_scenarios.get().empty())
    title_row.push_back(button()
                            .key("expand-all")
                            .cls("btn btn-small")
                            .title("Expand every collapsed scenario")
                            .on_click([c = st.collapsed_scenarios] { c.set({}); })("Expand all"));

  std::vector<Element> section;
  section.push_back(div().key("title-row").cls("db-section-title-row")(std::move(title_row)));
  const auto& errors = st.load_errors.get();
  for (std::size_t i = 0; i < errors.size(); ++i) section.push_back(render_load_error_row(errors[i], i));
  if (scenarios.empty())
    section.push_back(div().key("empty").cls("empty-state")(
        "No scenarios yet. Use “● Create scenario” to record one, or write ",
        code()(fmt::format("{}/<name>.json", scenarios_dir.string())), " by hand."));
  for (const auto& group : group_scenarios(root, scenarios)) section.push_back(render_scenario_group(in, group));

  std::vector<Element> scroll = recording_sections(in, ctx.recorder, recorder);
  scroll.push_back(div().key("scenarios").cls("db-section")(std::move(section)));

  return div().id("tests-panel")(std::move(header), std::move(status_line),
                                 div().cls("settings-scroll")(std::move(scroll)));
}

Element tests_view(const std::string& workspace) {
  return div()
      .id("view-tests")
      .cls("view-tests")(component(TestsPanel, TestsPanelProps{workspace}, "TestsPanel").key("tests-panel"));
}

}  // namespace corvane::screens
