#include "handlers/workflows/run_request.h"

#include <fmt/format.h>

#include <chrono>

#include "core/datetime.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/project_dir.h"
#include "core/text.h"
#include "handlers/funchost/func_readiness.h"
#include "handlers/workflows/trigger_dispatch.h"
#include "window_state/main_context.h"
#include "services/project/run_readiness.h"
#include "services/servicebus/sb_testing.h"
#include "services/workflows/payload.h"
#include "ui/blocking_within.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

fs::path workflow_json_path(const fs::path& workspace, const std::string& workflow) {
  return resolve_project_dir(workspace) / workflow / "workflow.json";
}

// The workflow.json of a workflow named by the host or the list; a name that would lead
// out of the project folder reads as missing.
std::expected<std::string, std::string> read_workflow_json(const fs::path& workspace, const std::string& workflow) {
  if (!is_single_folder_name(workflow)) return std::unexpected(std::string("not a workflow folder name"));
  return read_file(workflow_json_path(workspace, workflow));
}

std::uint64_t unix_seconds_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// How long the dialog waits for the workflow's files (a named pipe or a hung mount in a
// file's place never answers).
constexpr auto kDialogReadLimit = std::chrono::seconds(15);

// Steps 4 to 7 of opening the dialog: its target, its body. Blocking pool.
RunDialogState read_dialog_state(const std::string& workspace, const std::string& workflow,
                                 const std::string& trigger_name, const std::string& trigger_kind) {
  auto container = service_provider_trigger_target(workspace, workflow, trigger_kind);
  auto sb = sb_trigger_binding_for(workspace, workflow);
  auto remembered = last_payload_for(load_app_config(), workspace, workflow);
  std::string body = remembered ? std::move(*remembered) : build_sample_payload(workspace, workflow);
  return RunDialogState{.workflow = workflow,
                        .trigger_name = trigger_name,
                        .trigger_kind = trigger_kind,
                        .body = std::move(body),
                        .blob_container = std::move(container),
                        .sb_queue = sb ? std::optional<std::string>(sb->second) : std::nullopt};
}

struct DialogFiles {
  std::optional<std::string> source;  // the Run tab's text, when it is to be shown
  RunDialogState state;
};

// Opens the dialog at once, reading, and fills it once the files are read off the UI
// thread. A dialog closed or replaced meanwhile is left as it is.
void open_dialog(const RunLaunchHandles& h, const std::string& workspace, const std::string& workflow,
                 const std::string& trigger_name, const std::string& trigger_kind, bool with_source) {
  const RunDialogState reading{
      .workflow = workflow, .trigger_name = trigger_name, .trigger_kind = trigger_kind, .loading = true};
  h.run_dialog.set(reading);
  auto task = [h, workspace, workflow, trigger_name, trigger_kind, with_source, reading]() -> rt::awaitable<void> {
    auto job = [workspace, workflow, trigger_name, trigger_kind, with_source] {
      DialogFiles out{.source = std::nullopt,
                      .state = read_dialog_state(workspace, workflow, trigger_name, trigger_kind)};
      if (with_source) {
        auto source = read_workflow_json(workspace, workflow);
        out.source = source ? std::move(*source)
                            : fmt::format("// could not read {}: {}", workflow_json_path(workspace, workflow).string(),
                                          source.error());
      }
      return out;
    };
    auto read = co_await ui::run_blocking_within(std::move(job), kDialogReadLimit);
    if (h.run_dialog.peek() != reading) co_return;
    if (!read) {
      RunDialogState failed = reading;
      failed.loading = false;
      failed.failure = fmt::format("The workflow's files could not be read: {}.", read.error());
      h.run_dialog.set(std::move(failed));
      co_return;
    }
    if (read->source && h.store.selected_workflow.peek() == workflow) h.workflow_source.set(std::move(*read->source));
    h.run_dialog.set(std::move(read->state));
  };
  spawn_bound(h.spawn, std::move(task));
}

// A body worth keeping; a blank one leaves the earlier one in place. The settings are
// read and written under the settings lock, and a settings file that can't be read is
// kept aside by the save, never overwritten.
void remember_body(const std::string& workspace, const std::string& workflow, const std::string& body) {
  if (trim(body).empty()) return;
  update_app_config([&](AppConfig& cfg) { remember_last_payload(cfg, workspace, workflow, body); });
}

// A confirm of the Run dialog as the user made it.
struct ConfirmedRun {
  std::string workflow;
  std::string trigger_name;
  std::string trigger_kind;
  std::string queue;
  std::string body;
  std::string workspace;
};

struct CheckedRun {
  ReadinessReport report;
  std::optional<std::string> container;  // the blob container watched, for a ready run
};

// How long a confirm waits for the project's files (the readiness check, the kept body,
// the trigger's target).
constexpr auto kConfirmLimit = std::chrono::seconds(15);

// The file work of a confirm. Blocking pool.
CheckedRun check_confirmed_run(const ConfirmedRun& run) {
  CheckedRun out{.report = check_run_readiness(run.workspace, run.workflow), .container = std::nullopt};
  // The body the user edited outlives the gate too: the next dialog for this workflow
  // opens with it.
  remember_body(run.workspace, run.workflow, run.body);
  if (out.report.ready())
    out.container = service_provider_trigger_target(run.workspace, run.workflow, run.trigger_kind);
  return out;
}

// UI thread, once the files are checked: holds the run back behind the gate, or closes
// the dialog and starts the run task.
void start_checked_run(const RunLaunchHandles& h, const ConfirmedRun& run, CheckedRun checked) {
  const std::string& workflow = run.workflow;
  if (!checked.report.ready()) {
    h.run_dialog.set(std::nullopt);
    h.run_gate.set(RunGateState{.workflow = workflow,
                                .report = std::move(checked.report),
                                .trigger_name = run.trigger_name,
                                .trigger_kind = run.trigger_kind,
                                .body = run.body,
                                .sb_queue = run.queue});
    return;
  }
  h.run_dialog.set(std::nullopt);
  h.detail_tab.set("Run");
  const std::string requested_at = format_rfc3339_utc(std::chrono::system_clock::now());
  const bool is_http = is_http_trigger_kind(run.trigger_kind);
  const bool is_schedule = is_schedule_trigger_kind(run.trigger_kind);
  const auto& container = checked.container;
  push_log(h.logs, fmt::format("Triggering: {}", workflow), LogLevel::Info);
  h.store.begin_follow(workflow, requested_at);
  h.trigger_times.update([&](auto& m) { m[workflow] = unix_seconds_now(); });

  RunRequest req{.blob_container = container.value_or(""),
                 .workflow = workflow,
                 .workspace = run.workspace,
                 .trigger_name = run.trigger_name,
                 .body = run.body,
                 .trigger_kind = run.trigger_kind,
                 .sb_queue = run.queue,
                 .requested_at = requested_at,
                 .handles = h,
                 .has_blob = container.has_value(),
                 .is_schedule = is_schedule,
                 .is_http = is_http,
                 // The follow waits as long as a queue delivery takes only when a message is sent.
                 .via_service_bus = trigger_way(container.has_value(), is_schedule, is_http, !run.queue.empty()) ==
                                    TriggerWay::ServiceBus};
  auto task = [req = std::move(req)] { return run_workflow_task(req); };
  spawn_bound(h.spawn, std::move(task));
}

}  // namespace

LiveFollowHandles RunLaunchHandles::follow_handles() const { return LiveFollowHandles{.store = store, .logs = logs}; }

RunLaunchHandles run_launch_handles(const MainContext& ctx, TaskSpawner spawn) {
  RunLaunchHandles h;
  h.workflow_source = ctx.source_text;
  h.detail_tab = ctx.detail_tab;
  h.run_dialog = ctx.run_dialog;
  h.run_gate = ctx.run_gate;
  h.workflows = ctx.workflows;
  h.logs = ctx.logs;
  h.store = run_store(ctx);
  h.trigger_times = ctx.last_triggered;
  h.recorder = ctx.recorder;
  h.spawn = std::move(spawn);
  return h;
}

bool is_http_trigger_kind(std::string_view kind) {
  const std::string k = to_lower_unicode(kind);
  return k == "http" || k == "request";
}

bool is_schedule_trigger_kind(std::string_view kind) {
  const std::string k = to_lower_unicode(kind);
  return k == "schedule" || k == "recurrence";
}

void open_run_dialog(const RunLaunchHandles& h, const std::string& workspace, const std::string& workflow,
                     const std::string& trigger_name, const std::string& trigger_kind) {
  h.store.selected_workflow.set(workflow);
  h.detail_tab.set("Run");
  open_dialog(h, workspace, workflow, trigger_name, trigger_kind, true);
}

void open_run_dialog_for_selected(const RunLaunchHandles& h, const std::string& workspace) {
  const auto selected = h.store.selected_workflow.peek();
  if (!selected) return;
  for (const auto& w : h.workflows.peek()) {
    if (w.name != *selected) continue;
    const WorkflowItem item = w;    // the list may change under the reads below
    if (run_refusal(item)) return;  // the row's ▶ refuses it too
    open_dialog(h, workspace, item.name, item.trigger_name, item.trigger_type, false);
    return;
  }
}

void confirm_run(const RunLaunchHandles& h, const std::string& workflow, const std::string& trigger_name,
                 const std::string& trigger_kind, const std::string& queue, const std::string& body,
                 const std::string& workspace) {
  std::optional<RunDialogState> checking = h.run_dialog.peek();
  if (checking) {
    if (checking->checking) return;  // the first confirm is still being checked
    checking->checking = true;
    checking->check_failure.clear();
    h.run_dialog.set(*checking);
  }
  ConfirmedRun run{.workflow = workflow,
                   .trigger_name = trigger_name,
                   .trigger_kind = trigger_kind,
                   .queue = queue,
                   .body = body,
                   .workspace = workspace};
  auto task = [h, run = std::move(run), checking]() -> rt::awaitable<void> {
    auto job = [run] { return check_confirmed_run(run); };
    auto checked = co_await ui::run_blocking_within(std::move(job), kConfirmLimit);
    // A dialog closed or replaced meanwhile: nothing is started.
    if (checking && h.run_dialog.peek() != checking) co_return;
    if (!checked) {
      const std::string why =
          fmt::format("The project's files could not be checked: {}. Nothing was run.", checked.error());
      if (!checking) {
        push_log(h.logs, fmt::format("❌ {}: {}", run.workflow, why), LogLevel::Error);
        co_return;
      }
      RunDialogState failed = *checking;
      failed.checking = false;
      failed.check_failure = why;
      h.run_dialog.set(std::move(failed));
      co_return;
    }
    start_checked_run(h, run, std::move(*checked));
  };
  spawn_bound(h.spawn, std::move(task));
}

void follow_new_blob(const RunLaunchHandles& h, const std::string& container, const std::string& workflow) {
  push_log(h.logs, fmt::format("⚡ Auto: new blob in '{}' → watching {}…", container, workflow), LogLevel::Info);
  const std::string now = format_rfc3339_utc(std::chrono::system_clock::now());
  h.store.begin_follow(workflow, now);
  h.trigger_times.update([&](auto& m) { m[workflow] = unix_seconds_now(); });
  auto task = [follow = h.follow_handles(), workflow, now, config = h.options.follow] {
    return live_poll_run(follow, workflow, now, false, false, config);
  };
  spawn_bound(h.spawn, std::move(task));
}

std::optional<std::string> last_payload_for(const AppConfig& cfg, const std::string& workspace,
                                            const std::string& workflow) {
  auto ws = cfg.last_payloads.find(workspace);
  if (ws == cfg.last_payloads.end()) return std::nullopt;
  auto it = ws->second.find(workflow);
  if (it == ws->second.end()) return std::nullopt;
  return it->second;
}

void remember_last_payload(AppConfig& cfg, const std::string& workspace, const std::string& workflow,
                           const std::string& body) {
  cfg.last_payloads[workspace][workflow] = body;
}

std::optional<std::string> blob_trigger_container(std::string_view workflow_json) {
  auto doc = parse_json(workflow_json);
  if (!doc) return std::nullopt;
  const Json& triggers = json_member_at(*doc, {"definition", "triggers"});
  if (!triggers.is_object() || triggers.empty()) return std::nullopt;
  const Json& trigger = triggers.begin().value();
  const Json& provider = json_member_at(trigger, {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
  // Other providers (SFTP, file shares) have paths too; only the blob one has containers.
  if (!provider.is_string() || to_lower_ascii(provider.get<std::string>()) != "/serviceproviders/azureblob")
    return std::nullopt;
  std::string container;
  if (const Json& path = json_member_at(trigger, {"inputs", "parameters", "path"}); path.is_string()) {
    std::string_view p = trim(path.get_ref<const std::string&>());
    while (p.starts_with('/')) p.remove_prefix(1);
    container = std::string(p.substr(0, p.find('/')));
  } else if (const Json& name = json_member_at(trigger, {"inputs", "serviceProviderConfiguration", "containerName"});
             name.is_string()) {
    container = std::string(trim(name.get_ref<const std::string&>()));
  }
  if (container.empty() || container.starts_with('@')) return std::nullopt;
  return container;
}

std::optional<std::string> service_provider_trigger_target(const fs::path& workspace, const std::string& workflow,
                                                           const std::string& trigger_kind) {
  if (to_lower_unicode(trigger_kind) != "serviceprovider") return std::nullopt;
  auto text = read_workflow_json(workspace, workflow);
  if (!text) return std::nullopt;
  return blob_trigger_container(*text);
}

std::optional<std::pair<std::string, std::string>> sb_trigger_binding_for(const fs::path& workspace,
                                                                          const std::string& workflow) {
  auto [ns, refs] = scan_sb_queue_refs(workspace);
  for (const auto& r : refs) {
    if (std::find(r.trigger_workflows.begin(), r.trigger_workflows.end(), workflow) != r.trigger_workflows.end())
      return std::pair{ns, r.queue};
  }
  return std::nullopt;
}

}  // namespace corvane
