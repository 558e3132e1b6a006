// The main screen's background work: each item reports only by writing the window's
// signals, and every blocking call runs on the blocking pool.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "screens/main_screen_parts.h"
#include "screens/screen_tasks.h"
#include "services/scenario/executor_await.h"
#include "services/workflows/workflows.h"
#include "ui/clock.h"
#include "common/utils.h"
#include "services/workflows/answer_faults.h"
#include "services/workflows/latest_runs.h"

namespace corvane::screens {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The SQL Dev list keeps this many lines before it appends one more.
constexpr std::size_t kSqlLogKeep = 1000;

rt::awaitable<void> pump_sql_output(std::shared_ptr<rt::Receiver<std::string>> lines,
                                    ui::Signal<std::vector<std::string>> sql_log) {
  for (;;) {
    auto line = co_await lines->recv();
    if (!line) co_return;  // no sender left: another window holds the SQL output
    std::string entry = fmt::format("{} {}", format_clock_time(), *line);
    sql_log.update([&](std::vector<std::string>& list) {
      if (list.size() > kSqlLogKeep) list.erase(list.begin(), list.end() - kSqlLogKeep);
      list.push_back(std::move(entry));
    });
  }
}

rt::awaitable<void> sync_watch_flags(std::shared_ptr<WatchFlags> flags, ui::Signal<bool> auto_watch,
                                     ui::Signal<ServiceStatus> func_status) {
  for (;;) {
    co_await ui::sleep_for(300ms);
    flags->auto_watch.store(auto_watch.peek());
    flags->func_running.store(func_status.peek() == ServiceStatus::Running);
  }
}

rt::awaitable<void> follow_new_blobs(std::shared_ptr<BlobEventSlot> slot, RunLaunchHandles handles) {
  auto events = slot->take();
  if (!events) co_return;
  for (;;) {
    auto event = co_await events->recv();
    if (!event) co_return;
    auto [container, workflow] = std::move(*event);
    // An event already on its way when the screen went resumes a follower whose screen
    // is gone: it ends here instead of starting a follow.
    co_await stop_if_cancelled();
    // A run of it is being followed already: that follow reports the run.
    if (handles.store.live.peek().contains(workflow)) continue;
    follow_new_blob(handles, container, workflow);
  }
}

void close_azure_panel_on_sign_out(const ui::Signal<AzSessionState>& az, const ui::Signal<bool>& panel_open) {
  bool signed_out = std::holds_alternative<AzFailed>(az.get());
  if (signed_out && panel_open.get()) panel_open.set(false);
}

namespace {
bool is_running(const RunItem& run) {
  std::string s = run.properties.status;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s == "running";
}
}  // namespace

namespace {

// The run-list request of the 2 s loop may take this long; the action list, and each
// request of the 3 s loop, the longer limit. A host that stops answering is then a
// failed request, never a loop that stalls.
constexpr auto kSelectedRunsLimit = 5s;
constexpr auto kRequestLimit = 10s;

// The requests own their workflow name: one that outlives its wait still has it.
rt::awaitable<std::expected<std::vector<RunItem>, std::string>> runs_of(std::string workflow) {
  co_return co_await list_runs(workflow);
}

template <class T>
rt::awaitable<std::optional<T>> within(rt::awaitable<T> request, std::chrono::milliseconds limit) {
  std::optional<T> answer = co_await await_within(std::move(request), limit);
  co_await stop_if_cancelled();
  co_return answer;
}

// A request that does not answer within its limit; the loop asks again at its next pass.
constexpr std::string_view kNoAnswer = "no answer in time";

rt::awaitable<std::expected<std::vector<RunItem>, std::string>> selected_runs(std::string workflow) {
  auto asked = host_run_requests().runs(std::move(workflow));
  auto answer = co_await within(std::move(asked), kSelectedRunsLimit);
  if (!answer) co_return std::unexpected(std::string(kNoAnswer));
  co_return std::move(*answer);
}
rt::awaitable<std::expected<std::vector<ActionItem>, std::string>> selected_actions(std::string workflow,
                                                                                    std::string run) {
  auto asked = host_run_requests().actions(std::move(workflow), std::move(run));
  auto answer = co_await within(std::move(asked), kRequestLimit);
  if (!answer) co_return std::unexpected(std::string(kNoAnswer));
  co_return std::move(*answer);
}

}  // namespace

rt::awaitable<void> refresh_selected_runs_loop(MainContext ctx) {
  const RunStore store = run_store(ctx);
  const RunRequests requests{.runs = selected_runs, .actions = selected_actions};
  // The kinds of unreadable answers logged, "runs …" or "actions …": each is said once,
  // and again only after an answer of that list was read since.
  std::set<std::string> said;
  auto note_unreadable = [&ctx, &said](const char* list, const std::string& workflow, const std::string& error) {
    auto kind = unreadable_answer_kind(error);
    if (!kind || !said.insert(fmt::format("{} {}", list, *kind)).second) return;
    push_log(ctx.logs, fmt::format("⚠ The Functions host's {} list for {} is {}: {}", list, workflow, *kind, error),
             LogLevel::Warning);
  };
  auto forget_unreadable = [&said](std::string_view list) {
    std::erase_if(said, [&](const std::string& k) { return k.starts_with(list); });
  };
  for (;;) {
    co_await ui::sleep_for(2s);
    auto selected = store.selected_workflow.peek();
    if (!selected) continue;
    const std::string workflow = *selected;
    if (store.live.peek().contains(workflow)) continue;  // a live follow keeps the lists current
    RunLoad load = co_await load_runs(requests, workflow, store.cutoff_of(workflow));
    if (!load.runs) {
      if (load.runs.error() != kNoAnswer) note_unreadable("run", workflow, load.runs.error());
      continue;
    }
    forget_unreadable("run ");
    std::optional<std::vector<ActionItem>> actions;
    if (load.newest_actions && *load.newest_actions) {
      actions = std::move(**load.newest_actions);
      forget_unreadable("action ");
    } else if (load.newest_actions && load.newest_actions->error() != kNoAnswer) {
      note_unreadable("action", workflow, load.newest_actions->error());
    }
    // The answer belongs to the workflow asked about: a selection that moved on meanwhile
    // keeps what its own load put on show, and a follow begun meanwhile writes its own.
    if (store.live.peek().contains(workflow)) continue;
    store.show(workflow, std::move(*load.runs), std::move(actions));
  }
}

rt::awaitable<void> track_running_workflows_loop(MainContext ctx) {
  // The names this loop put into the live set, with the cut-off and the trigger time each
  // had then. A run request or a new blob moves both before its follow starts: from then
  // on the follow owns the name and takes it out itself, so the loop lets go of it. A
  // cut-off that moved alone was a Flush, which ended LIVE in the run store: the loop's
  // mark goes with the runs it hid.
  struct Mark {
    std::optional<std::string> cutoff;
    std::optional<std::uint64_t> triggered;
  };
  auto triggered_of = [&ctx](const std::string& workflow) -> std::optional<std::uint64_t> {
    const auto& times = ctx.last_triggered.peek();
    auto it = times.find(workflow);
    if (it == times.end()) return std::nullopt;
    return it->second;
  };
  NameMap<Mark> marked;
  const RunStore store = run_store(ctx);
  for (;;) {
    co_await ui::sleep_for(3s);
    std::vector<std::string> names;
    for (const auto& w : ctx.workflows.peek()) names.push_back(w.name);
    for (const auto& workflow : names) {
      auto asked = runs_of(workflow);
      auto runs = co_await within(std::move(asked), kRequestLimit);
      if (!runs || !*runs) continue;
      const auto cutoff = store.cutoff_of(workflow);
      auto cut = store.after_cutoff(workflow, std::move(**runs));
      bool running = !cut.empty() && is_running(cut.front());
      auto mark = marked.find(workflow);
      if (mark != marked.end() && mark->second.cutoff != cutoff) {
        const bool followed = mark->second.triggered != triggered_of(workflow);
        marked.erase(mark);
        if (followed) continue;  // a follow took it over
        mark = marked.end();     // a Flush, which ended LIVE itself
      }
      bool live = store.live.peek().contains(workflow);
      if (running && !live) {
        store.live.update([&](NameSet& s) { s.insert(workflow); });
        marked[workflow] = Mark{cutoff, triggered_of(workflow)};
      } else if (!running && mark != marked.end()) {
        store.live.update([&](NameSet& s) { s.erase(workflow); });
        marked.erase(mark);
      }
    }
  }
}

}  // namespace corvane::screens
