#pragma once
// Running one workflow from the window: opening the Run dialog with the remembered or a
// sample body, and confirming it, which either holds the run back behind the readiness
// gate or remembers the body and starts the run task (trigger_dispatch.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/utils.h"
#include "common/task_spawner.h"
#include "handlers/workflows/live_follow.h"
#include "services/app/app_config.h"
#include "services/scenario/recorder.h"
#include "services/servicebus/sb_amqp.h"
#include "services/project/run_launch.h"
#include "services/workflows/workflows.h"
#include "ui/reactive.h"

namespace corvane {

struct MainContext;

// The local peers a run talks to. The defaults are the window's; tests point them at
// stand-ins.
struct RunLaunchOptions {
  std::uint16_t sb_port = kSbAmqpPort;  // the Service Bus emulator, probed before a send
  LiveFollowConfig follow;
};

// The window state that running a workflow reads and writes.
struct RunLaunchHandles {
  ui::Signal<std::string> workflow_source;
  ui::Signal<std::string> detail_tab;
  ui::Signal<std::optional<RunDialogState>> run_dialog;
  ui::Signal<std::optional<RunGateState>> run_gate;
  ui::Signal<std::vector<WorkflowItem>> workflows;
  ConsoleLog logs;
  RunStore store;  // the runs on show, their cut-offs and LIVE marks
  ui::Signal<std::unordered_map<std::string, std::uint64_t>> trigger_times;
  ui::Signal<RecorderState> recorder;
  TaskSpawner spawn;  // the run task is bound to the caller's component
  RunLaunchOptions options;

  LiveFollowHandles follow_handles() const;
};

RunLaunchHandles run_launch_handles(const MainContext& ctx, TaskSpawner spawn);

// UI thread. A workflow row's run button: selects the workflow, shows its source on the
// Run tab and opens the Run dialog. `workspace` is the text the window was opened with.
void open_run_dialog(const RunLaunchHandles& h, const std::string& workspace, const std::string& workflow,
                     const std::string& trigger_name, const std::string& trigger_kind);
// UI thread. The run view's "▶ Trigger": the Run dialog for the selected workflow, as the
// workflow list names its trigger; nothing without a selection in the list.
void open_run_dialog_for_selected(const RunLaunchHandles& h, const std::string& workspace);
// UI thread. The Run dialog's confirm with the queue it shows (empty without one) and the
// body in its editor. The project's files are checked and the body kept off the UI thread
// while the open dialog says so (a confirm meanwhile does nothing); then the gate opens,
// or the dialog closes and the run starts. A check that fails or runs out of time says
// so in the dialog (in the console without one); a dialog closed meanwhile starts nothing.
void confirm_run(const RunLaunchHandles& h, const std::string& workflow, const std::string& trigger_name,
                 const std::string& trigger_kind, const std::string& queue, const std::string& body,
                 const std::string& workspace);

// UI thread. A new blob appeared in a container that a blob-triggered workflow watches:
// says so and starts the live follow of the run it should start, as a bound task.
void follow_new_blob(const RunLaunchHandles& h, const std::string& container, const std::string& workflow);

// The remembered body of a workflow, keyed by the exact workspace text.
std::optional<std::string> last_payload_for(const AppConfig& cfg, const std::string& workspace,
                                            const std::string& workflow);
void remember_last_payload(AppConfig& cfg, const std::string& workspace, const std::string& workflow,
                           const std::string& body);

// The blob container a service-provider trigger watches; none for any other kind.
std::optional<std::string> service_provider_trigger_target(const std::filesystem::path& workspace,
                                                           const std::string& workflow,
                                                           const std::string& trigger_kind);
// From the text of a workflow.json: the container of its first trigger when that trigger
// is the blob service provider's: the text before the first "/" of its path, else its
// containerName. None for other providers, for expressions and for unreadable text.
std::optional<std::string> blob_trigger_container(std::string_view workflow_json);
// (namespace text, queue) of the first queue the project scan finds feeding the
// workflow's trigger.
std::optional<std::pair<std::string, std::string>> sb_trigger_binding_for(const std::filesystem::path& workspace,
                                                                          const std::string& workflow);

// Lower-cased kind, compared whole.
bool is_http_trigger_kind(std::string_view kind);
bool is_schedule_trigger_kind(std::string_view kind);

}  // namespace corvane
