#pragma once
// The setup banners' actions: settings from the project's template, default settings,
// and the Azure coordinates from Azure. Each reports through the console log and ends
// by refreshing the project's setup state.
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "services/app/app_config.h"
#include "services/project/setup_state.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

using SetupStateSignal = ui::Signal<std::optional<SetupState>>;

// Copies local.settings.json.template into place, then fills the Azure coordinates when
// the workspace is linked. A failed copy ends the task with the state left as it was.
rt::awaitable<void> run_setup_from_template(std::filesystem::path root, std::optional<WorkspaceLink> link,
                                            ConsoleLog logs, SetupStateSignal setup_state);

// Writes the default settings and package.json where missing and patches connections.json,
// then as above.
rt::awaitable<void> run_setup_defaults(std::filesystem::path root, std::optional<WorkspaceLink> link, ConsoleLog logs,
                                       SetupStateSignal setup_state);

// Fills the Azure coordinates alone.
rt::awaitable<void> run_setup_auto_detect(std::filesystem::path root, std::string subscription_id,
                                          std::string resource_group, std::optional<std::string> site_name,
                                          ConsoleLog logs, SetupStateSignal setup_state);

// Writes the auto-detection report: runs of ordinary lines as one success entry each,
// every failure line ("❌ …") as an error entry of its own, in report order.
void log_auto_detect_report(const ConsoleLog& logs, const std::string& report);

}  // namespace corvane
