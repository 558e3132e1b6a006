#pragma once
// The run store behind a run detail mounted alone: it holds the runs on show and loads an
// opened run's actions from the management API, as the project window's does.
#include "screens/run_detail/run_detail.h"
#include "services/workflows/run_store.h"
#include "ui/component.h"

namespace corvane::screens::run_detail {

// A store over the window's lists of the test: what it selects, shows and the newest run's actions.
inline RunStore store_over(ui::Signal<std::optional<std::string>> selected, ui::Signal<std::vector<RunItem>> runs,
                           ui::Signal<std::vector<ActionItem>> actions) {
  RunStore s;
  s.selected_workflow = std::move(selected);
  s.runs = std::move(runs);
  s.run_actions = std::move(actions);
  return s;
}

inline rt::awaitable<void> open_run(RunStore store, std::string workflow, std::string run) {
  co_await load_opened_run(store, host_run_requests(), workflow, run);
}

// `p` shows `store`'s opened runs and asks it to load one when a run block wants it.
inline void wire_run_store(RunDetailProps& p, const RunStore& store, ui::Scope& cx) {
  p.opened_runs = store.opened_runs;
  ui::Scope* scope = &cx;
  p.on_expand_run = [store, scope](std::string run) {
    std::string workflow = store.selected_workflow.peek().value_or("");
    scope->spawn(open_run(store, std::move(workflow), std::move(run)));
  };
}

}  // namespace corvane::screens::run_detail
