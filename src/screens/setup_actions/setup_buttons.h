#pragma once
// What the buttons of the project window's setup banners do: point the storage setting
// at the local emulator, create the settings from defaults or from the template, fill the
// Azure coordinates, stub missing keys, open the link dialog or the Settings view. Each
// reports through the console log and leaves the fresh setup state in the window.
#include <optional>
#include <string>
#include <vector>

#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "window_state/main_context.h"

namespace corvane::screens {

// Everything a setup button needs, copied when the window was last drawn.
struct SetupButtonHandles {
  std::string workspace;
  std::optional<WorkspaceLink> link;
  ConsoleLog logs;
  ui::Signal<std::optional<SetupState>> setup_state;
  MainContext ctx;  // for the link dialog and the view switch
  TaskSpawner spawn;
};

SetupButtonHandles setup_button_handles(const MainContext& ctx, std::string workspace,
                                        std::optional<WorkspaceLink> link, TaskSpawner spawn);

// "Fix → UseDevelopmentStorage=true": starts the task below and returns.
void fix_local_storage(const SetupButtonHandles& h);
rt::awaitable<void> fix_local_storage_task(std::string workspace, ConsoleLog logs,
                                           ui::Signal<std::optional<SetupState>> setup_state);
// "Bootstrap Default Settings", "Bootstrap Settings", "Auto-Detect from Azure": start
// their setup task and return; the last does nothing without a workspace link.
void bootstrap_default_settings(const SetupButtonHandles& h);
void bootstrap_settings_from_template(const SetupButtonHandles& h);
void auto_detect_from_azure(const SetupButtonHandles& h);
// "🔗 Link to Azure".
void open_link_dialog(const SetupButtonHandles& h);
// "Configure Manually" and "Edit Manually".
void open_settings_view(const SetupButtonHandles& h);
// "Auto-stub Missing Keys" for the keys the banner showed: starts the task below and
// returns. The setup state is detected again whatever the stubbing did, so the banner
// shows what is still missing.
void auto_stub_missing_keys(const SetupButtonHandles& h, const std::vector<std::string>& keys);
rt::awaitable<void> stub_missing_keys_task(std::string workspace, std::vector<std::string> keys,
                                           ui::Signal<std::optional<SetupState>> setup_state);

}  // namespace corvane::screens
