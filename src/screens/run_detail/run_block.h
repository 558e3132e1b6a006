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
#include "services/workflows/run_store.h"
#include "ui/component.h"

namespace corvane::screens::run_detail {

using LogSnapshots = std::unordered_map<std::string, std::vector<std::string>>;
// Per run, the storage events strip opened or closed by a click (else it opens by itself
// once the run shows a failed request).
using EventsOpen = std::unordered_map<std::string, bool>;

class RowStates;

struct RunBlockProps {
  RunItem run;
  // The newest run's actions come from the window's run store (kept current by its loops
  // and the live follow); every other run's are the store's opened runs, which `on_expand`
  // asks it to load: when the run is first shown expanded, when its status has moved on
  // since, and when the user expands it again.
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

}  // namespace corvane::screens::run_detail
