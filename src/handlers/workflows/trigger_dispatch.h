#pragma once
// The task of one confirmed run: fires the workflow's trigger the way that suits it
// (a watch of its blob container, the trigger's /run, its HTTP callback or a Service Bus
// message), reports each step in the console log, records it into a scenario recording
// and hands over to the live follow.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/workflows/run_request.h"
#include "runtime/runtime.h"

namespace corvane {

struct RunRequest {
  std::string blob_container;  // empty: none
  std::string workflow;
  std::string workspace;
  std::string trigger_name;
  std::string body;  // as confirmed, not trimmed
  std::string trigger_kind;
  std::string sb_queue;  // empty: none
  std::string requested_at;
  RunLaunchHandles handles;
  bool has_blob = false;
  bool is_schedule = false;
  bool is_http = false;
  bool via_service_bus = false;
};

rt::awaitable<void> run_workflow_task(RunRequest req);

// How a confirmed run fires its trigger, decided in this order: a watch of its blob
// container, the trigger's /run (schedules), a POST to its callback (HTTP request
// triggers, whatever queue they also name), nothing when no queue is known, else a
// Service Bus message. The Run dialog shows the same choice, so what it says is what
// the run does.
enum class TriggerWay { BlobWatch, RunOperation, HttpPost, NoQueue, ServiceBus };
TriggerWay trigger_way(bool has_blob, bool is_schedule, bool is_http, bool has_queue);

// Container names the workflow.json names: its triggers' paths (up to the first "/"),
// every "containerName" under its actions, and parameter defaults shaped like a
// container name. Expressions are left out; empty for text that is not JSON.
std::set<std::string> referenced_blob_containers(std::string_view workflow_json);

// The project's local.settings.json holds a connection for the Service Bus emulator.
bool is_sb_emulator_connection(const std::filesystem::path& workspace);

// "localhost", an address, or a text beginning "127." (white space trimmed).
bool is_local_sb_namespace(std::string_view ns);

void record_run_workflow_step(const ui::Signal<RecorderState>& recorder, const std::string& workflow,
                              const std::string& trigger, const std::string& body);

// A callback URL fit for the console: the values of its "sig" and "code" query items,
// and any other secret, replaced by "***".
std::string redact_callback_url(std::string_view url);

// The run id the host put in "x-ms-workflow-run-id": the value when it is made of visible
// ASCII and tabs, else "unknown" (also when there is no such header).
std::string run_id_from_header(const std::optional<std::string_view>& value);

}  // namespace corvane
