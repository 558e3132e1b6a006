#pragma once
// What the run detail reads of the project window besides the window's own lists, and
// its "⊘ Flush", which writes the window's run lists.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "window_state/main_context.h"

namespace corvane::screens {

// What the run detail shows of the selected workflow besides the window's own lists,
// read from the window state at render time (its sample body is read from the
// workflow's files off the UI thread, so it is not among them).
struct RunDetailInputs {
  std::optional<std::string> workflow;         // the selection
  std::optional<std::string> definition_path;  // <project folder>/<workflow>/workflow.json
  bool live = false;                           // the selection is followed live
  std::optional<std::string> health_error;     // of the selection's list entry
  std::optional<std::string> trigger_refusal;  // why the entry can't be run: its row ▶'s rule
  std::vector<LogEntry> workflow_logs;         // console lines naming the selection, in log order
  bool services_ready = false;                 // storage emulator and Functions host running
  bool services_starting = false;              // either of them starting
  std::size_t workflow_count = 0;
  std::optional<std::string> workflows_problem;  // why the host's list is not there
  bool operator==(const RunDetailInputs&) const = default;
};
RunDetailInputs run_detail_inputs(const MainContext& ctx, const std::string& workspace);

// The run detail's "⊘ Flush", the run store's rule: empties the shown runs and actions
// and, for the selected workflow, drops its history mark, hides its runs from before now
// and ends its LIVE mark.
void flush_runs(const MainContext& ctx);

}  // namespace corvane::screens
