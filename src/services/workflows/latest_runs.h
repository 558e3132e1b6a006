#pragma once
// The host's newest runs: which workflows have one, and which runs are newer than a
// flush cut-off.
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/runtime.h"
#include "services/workflows/run_models.h"
#include "ui/reactive.h"

namespace corvane {

// Asks the host for the newest run of each workflow, one after another, and adds every
// workflow that has one and no flush cut-off to `workflows_with_runs`. Failures leave the
// workflow unmarked. Runs in the caller's task, which must be the one that owns the signals.
rt::awaitable<void> fetch_latest_run(std::vector<std::string> workflows,
                                     ui::Signal<std::unordered_map<std::string, std::string>> flush_cutoffs,
                                     ui::Signal<std::unordered_set<std::string>> workflows_with_runs);

// The runs that started after `cutoff` (RFC 3339) less 2 s of slack. No cut-off, or one
// that does not parse, keeps every run; with one, runs without a readable start go.
std::vector<RunItem> filter_runs_since(std::vector<RunItem> runs, const std::optional<std::string>& cutoff);

// The slack filter_runs_since allows a host's clock.
inline constexpr std::chrono::seconds kRunCutoffSlack{2};

// The cut-off a Flush at `now` records: runs that started before that moment go, the
// slack of filter_runs_since included.
std::string flush_cutoff_at(std::chrono::system_clock::time_point now);

}  // namespace corvane
