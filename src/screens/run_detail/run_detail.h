#pragma once
// The right-hand area of the Workflows view: for the selected workflow a header with its
// name, the Source / Run / Logs tabs and the run controls, the analysis bar of what the
// workflow touches, and the chosen tab's body: the run history, the console lines that
// mention the workflow, or its workflow.json with an outline beside it.
//
// It holds view state only (collapsed runs, "Failures only", the popover, copy flags, the
// highlighted source, the outline's state, and the actions of older runs it loaded);
// everything that changes the window's data goes through the handlers it is given.
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/utils.h"
#include "common/service_status.h"
#include "screens/run_detail/run_block.h"
#include "screens/run_detail/sql_chips.h"
#include "services/sql/sproc_probe.h"
#include "services/workflows/payload.h"
#include "services/workflows/run_models.h"
#include "services/workflows/run_store.h"
#include "ui/component.h"

namespace corvane::screens::run_detail {

struct RunDetailProps {
  WorkflowIoSummary summary;
  std::vector<RunItem> runs;
  // The actions of the newest run in `runs`.
  std::vector<ActionItem> actions;
  // The actions of the other runs, as the window's run store holds them; `on_expand_run`
  // asks it to load a run's.
  ui::Signal<RunActionsCache> opened_runs;
  std::vector<LogEntry> related_logs;
  std::string sample_payload;
  // The body last sent for this workflow, as the settings hold it now.
  std::optional<std::string> remembered_payload;
  std::optional<std::string> workflow_name;
  std::optional<std::string> status_message;
  // Why "▶ Trigger" is refused for this workflow (unhealthy, disabled); none when it runs.
  std::optional<std::string> trigger_refusal;
  std::optional<std::string> workflow_path;
  ui::Signal<std::string> source_text;
  ui::Signal<std::string> detail_tab;
  ui::Signal<std::vector<std::string>> azurite_log;
  ui::Signal<std::unordered_map<std::string, SprocPresence>> procedure_presence;  // absent: not probed yet
  ui::Callback<> on_trigger;
  ui::Callback<> on_refresh;
  ui::Callback<> on_flush;
  ui::Callback<std::string> on_expand_run;
  ui::Callback<> on_start_azurite;
  ui::Callback<> on_start_host;
  std::size_t workflow_count = 0;
  std::optional<std::string> workflows_problem;  // shown instead of the loading line
  bool live = false;
  bool services_ready = false;
  bool services_starting = false;
  ServiceStatus azurite_status = ServiceStatus::Stopped;
  ServiceStatus host_status = ServiceStatus::Stopped;
  bool light = false;
  bool operator==(const RunDetailProps&) const = default;
};

ui::Element RunDetail(ui::Scope& cx, const RunDetailProps& p);
inline ui::Element run_detail(RunDetailProps p) { return ui::component(RunDetail, std::move(p), "RunDetail"); }

// The analysis bar; nothing when the summary names no Service Bus or Blob trigger and
// touches nothing.
ui::Element analysis_bar(const WorkflowIoSummary& summary, const std::string& sample_payload, ui::Element popover,
                         const std::unordered_map<std::string, SprocPresence>& presence, ui::Signal<bool> payload_open);
bool summary_is_empty(const WorkflowIoSummary& s);
// One console line of the Logs tab.
ui::Element log_line(const LogEntry& e);
// The source pretty-printed, or as it is when it is not JSON.
std::string pretty_source_text(const std::string& source);
// The outline row whose section holds `anchor_line`: the last with a start at or above it.
std::size_t section_at(const std::vector<std::uint32_t>& starts, std::uint32_t anchor_line);
// Highlighted markup of a workflow's source, with the workflow and the text it was made
// for: shown only while both are still the ones on screen.
struct Highlighted {
  std::string workflow;
  std::string text;
  std::string html;
  bool made_for(const std::string& wf, const std::string& t) const {
    return !html.empty() && workflow == wf && text == t;
  }
  bool operator==(const Highlighted&) const = default;
};
// The page script (a function body for ui::eval) that highlights `text` as JSON and answers with the markup.
std::string highlight_script(const std::string& text, bool light);

// The Workflows view's run detail as the project window shows it: the properties read
// from the window's shared state, the handlers wired to its loops.
ui::Element run_detail_view(const std::string& workspace);

}  // namespace corvane::screens::run_detail
