#pragma once
// The live follow of one requested run: finds the run that started after the request,
// keeps the Workflows view's run and action lists current while that workflow is
// selected, and at the end writes one console line per action, a summary line and a
// desktop notification. It never gets a run id: it lists the workflow's runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/utils.h"
#include "runtime/runtime.h"
#include "services/workflows/run_models.h"
#include "services/workflows/run_store.h"
#include "ui/reactive.h"

namespace corvane {

// The follow's waits. The defaults are the window's; tests shorten them.
struct LiveFollowTiming {
  std::chrono::milliseconds first_wait{600};
  std::chrono::milliseconds poll_gap{800};      // after a poll has finished
  std::chrono::milliseconds deadline{300'000};  // counted from the end of first_wait
  // The longest one request of a poll may take; a host that stops answering is a
  // failed read after this long, never a follow that hangs.
  std::chrono::milliseconds request_limit{8'000};
};

// Where the end of a run is announced: the desktop notifications by default.
struct RunNotifier {
  std::function<void(const std::string& workflow, const std::string& text)> succeeded;
  std::function<void(const std::string& workflow, const std::string& text)> failed;
  std::function<void(const std::string& workflow, const std::string& text)> timed_out;
};
RunNotifier desktop_run_notifier();

struct LiveFollowConfig {
  LiveFollowTiming timing;
  RunNotifier notifier = desktop_run_notifier();
};

// The window state the follow reads and writes: the lists on show go through the store.
struct LiveFollowHandles {
  RunStore store;
  ConsoleLog logs;
};

// How many polls without a run the follow makes before it gives up, and the seconds
// its give-up line names.
struct NoRunLimit {
  std::uint32_t polls;
  std::uint32_t seconds;
  bool operator==(const NoRunLimit&) const = default;
};
NoRunLimit no_run_limit_for(bool waits_for_blob, bool waits_for_service_bus);

// Lower-cased status words.
bool is_finished_run_status(std::string_view status);
bool is_settled_action_status(std::string_view status);
// Failed, cancelled and timed out: a run that ended without doing its work.
bool is_failed_run_status(std::string_view status);

// Follows the workflow's newest run that started after `requested_at` (less 2 s) until it
// has ended and its actions have settled, no run appeared, or the deadline passed. Runs on
// the task of the caller, which owns the signals. The caller has begun the follow in the
// store (RunStore::begin_follow); the follow ends it however it ends.
rt::awaitable<void> live_poll_run(LiveFollowHandles h, std::string workflow, std::optional<std::string> requested_at,
                                  bool waits_for_blob, bool waits_for_service_bus, LiveFollowConfig config = {});

// The console lines of the end of a run and its notification, from its final lists.
// `failed_detail` gives the detail line of a failed action whose own error says nothing.
struct RunReport {
  std::vector<std::pair<std::string, LogLevel>> lines;
  bool failed = false;
  std::string summary;  // the notification's body
};
RunReport run_report_lines(const std::string& workflow, const std::string& run_status,
                           const std::vector<ActionItem>& actions,
                           const std::function<std::string(const ActionItem&)>& failed_detail);

}  // namespace corvane
