/*
 * Turns a click on a setup button into a spawned task or a plain signal write. A handler takes the
 * handles copied at draw time, captures by value what its task needs and passes the lambda to
 * spawn_bound. The two tasks defined here do their file work through run_blocking, and when it
 * succeeds they put a newly detected state into the shared setup_state signal. Opening the link
 * dialog and switching the view need no task.
 */
#include "screens/setup_actions/setup_buttons.h"

#include <fmt/format.h>

#include <filesystem>

#include "handlers/project/setup_actions.h"
#include "screens/main_screen.h"
#include "screens/screen_tasks.h"
#include "services/project/local_settings.h"
#include "services/project/setup_state.h"

namespace corvane::screens {

namespace fs = std::filesystem;

SetupButtonHandles setup_button_handles(const MainContext& ctx, std::string workspace,
                                        std::optional<WorkspaceLink> link, TaskSpawner spawn) {
  return SetupButtonHandles{.workspace = std::move(workspace),
                            .link = std::move(link),
                            .logs = ctx.logs,
                            .setup_state = ctx.setup_state,
                            .ctx = ctx,
                            .spawn = std::move(spawn)};
}

// The parameters are taken by value because the coroutine keeps them in its own frame across each
// co_await; references to the caller's handles could dangle by then.
rt::awaitable<void> fix_local_storage_task(std::string workspace, ConsoleLog logs,
                                           ui::Signal<std::optional<SetupState>> setup_state) {
  auto job = [workspace] { return force_local_storage(fs::path(workspace)); };
  auto done = co_await run_blocking(std::move(job));
  if (!done) {
    // The worker itself ended abnormally.
    push_log(logs, "Failed: task panicked", LogLevel::Error);
    co_return;
  }
  // The result has two layers: done is empty when the worker broke down, while *done holds the
  // outcome of force_local_storage. Either failure ends the task before detection, so setup_state
  // keeps its earlier value.
  if (!*done) {
    push_log(logs, fmt::format("Failed: {}", done->error()), LogLevel::Error);
    co_return;
  }
  push_log(logs, "✅ AzureWebJobsStorage → UseDevelopmentStorage=true", LogLevel::Success);
  auto detect = [workspace] { return detect_setup_state(fs::path(workspace)); };
  auto state = co_await run_blocking(std::move(detect));
  // A failed detection leaves the old state in place, although the success line has already been
  // logged.
  if (state) setup_state.set(std::move(*state));
}

void fix_local_storage(const SetupButtonHandles& h) {
  auto task = [workspace = h.workspace, logs = h.logs, state = h.setup_state] {
    return fix_local_storage_task(workspace, logs, state);
  };
  spawn_bound(h.spawn, std::move(task));
}

void bootstrap_default_settings(const SetupButtonHandles& h) {
  auto task = [root = fs::path(h.workspace), link = h.link, logs = h.logs, state = h.setup_state] {
    return run_setup_defaults(root, link, logs, state);
  };
  spawn_bound(h.spawn, std::move(task));
}

void bootstrap_settings_from_template(const SetupButtonHandles& h) {
  auto task = [root = fs::path(h.workspace), link = h.link, logs = h.logs, state = h.setup_state] {
    return run_setup_from_template(root, link, logs, state);
  };
  spawn_bound(h.spawn, std::move(task));
}

void auto_detect_from_azure(const SetupButtonHandles& h) {
  // Guards the dereference of h.link below; without a link nothing is spawned and nothing is
  // logged.
  if (!h.link) return;
  auto task = [root = fs::path(h.workspace), link = *h.link, logs = h.logs, state = h.setup_state] {
    return run_setup_auto_detect(root, link.subscription_id, link.resource_group, link.logic_app_name, logs, state);
  };
  spawn_bound(h.spawn, std::move(task));
}

void open_link_dialog(const SetupButtonHandles& h) { h.ctx.link_dialog_open.set(true); }

void open_settings_view(const SetupButtonHandles& h) { open_view(h.ctx, MainView::Settings); }

rt::awaitable<void> stub_missing_keys_task(std::string workspace, std::vector<std::string> keys,
                                           ui::Signal<std::optional<SetupState>> setup_state) {
  // A failed stub is not reported: the state detected next still lists the keys.
  auto job = [workspace, keys] {
    (void)stub_missing_settings(fs::path(workspace), keys);
    // Runs in the same job as the stubbing, so the detection starts only after the stub attempt
    // has ended.
    return detect_setup_state(fs::path(workspace));
  };
  auto state = co_await run_blocking(std::move(job));
  if (state) setup_state.set(std::move(*state));
}

void auto_stub_missing_keys(const SetupButtonHandles& h, const std::vector<std::string>& keys) {
  auto task = [workspace = h.workspace, keys, state = h.setup_state] {
    return stub_missing_keys_task(workspace, keys, state);
  };
  spawn_bound(h.spawn, std::move(task));
}

}  // namespace corvane::screens
