#pragma once
// One run of the history: its header (chevron, status, name, local start time), a failure
// summary, and while expanded the storage requests made during the run and its actions.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "screens/run_detail/error_extract.h"
#include "services/workflows/run_models.h"
#include "ui/component.h"

namespace corvane::run_detail {

// The actions of one run as last loaded, with the run status they were loaded at: a run
// that was still going is loaded again once its status moves on.
struct RunActions {
  std::string status;
  std::vector<ActionItem> actions;
  bool operator==(const RunActions&) const = default;
};
using RunActionsCache = std::unordered_map<std::string, RunActions>;
using LogSnapshots = std::unordered_map<std::string, std::vector<std::string>>;
// Per run, the storage events strip opened or closed by a click (else it opens by itself
// once the run shows a failed request).
using EventsOpen = std::unordered_map<std::string, bool>;

class RowStates;

struct RunBlockProps {
  RunItem run;
  // The newest run's actions come from the window (kept current by its loops and the live
  // follow); every other run loads its own into `run_actions`.
  bool newest = false;
  std::vector<ActionItem> newest_actions;
  ui::Signal<RunActionsCache> run_actions;
  std::string workflow_name;
  ui::Callback<std::string> on_expand;
  ui::Signal<std::set<std::string>> collapsed_runs;
  ui::Signal<std::vector<std::string>> azurite_log;
  // The containers and queues the workflow's definition touches: only their requests
  // belong to its runs.
  std::vector<std::string> storage_names;
  ui::Signal<LogSnapshots> kept_log_snapshots;
  ui::Signal<EventsOpen> events_open;
  // The action rows' state, kept by the run detail (row_states.h).
  std::shared_ptr<RowStates> row_states;
  ConsoleErrors console_errors;
  bool live = false;
  bool failures_only = false;
  bool operator==(const RunBlockProps&) const = default;
};

ui::Element RunBlock(ui::Scope& cx, const RunBlockProps& p);
inline ui::Element run_block(RunBlockProps p) { return ui::component(RunBlock, std::move(p), "RunBlock"); }

// Local "%Y-%m-%d %H:%M:%S" of an RFC 3339 text; else its first 19 characters with "T"
// made a space.
std::string format_local_datetime(std::string_view text);

}  // namespace corvane::run_detail
