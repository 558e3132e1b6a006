#pragma once
// The toolbar's local-service controls: the six service blocks with the storage and
// Service Bus resets, the extension-bundle cache clear, the automatic-follow switch, the
// blob storage badge and the Setup button. The controls keep no state: they read and
// write the window's MainContext, and the handlers move the statuses on.
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "window_state/main_context.h"
#include "ui/component.h"

namespace corvane::screens {

struct LocalServicesProps {
  std::string workspace;
  bool operator==(const LocalServicesProps&) const = default;
};

// Renders the controls as siblings in the toolbar row; its tasks end with it.
ui::Element LocalServices(ui::Scope& cx, const LocalServicesProps& props);

inline ui::Element local_services(std::string workspace) {
  return ui::component(LocalServices, LocalServicesProps{std::move(workspace)}, "LocalServices");
}

// The detail text of each block, in toolbar order (Azurite, SB Emulator, SQL Dev, Cosmos,
// Mock APIs, func start): the commands as the handlers run them, ports on 127.0.0.1,
// never a password or key.
struct ServiceDetail {
  std::string label;
  std::string detail;
};
std::vector<ServiceDetail> service_details();

// The badge's class and text for a storage mode.
struct StorageBadge {
  const char* cls;
  const char* text;
};
StorageBadge storage_badge(StorageEnvironment mode);

// Clears the Functions host's extension-bundle cache on the blocking pool and reports the
// outcome on the console.
rt::awaitable<void> clear_extension_bundle_cache(ConsoleLog logs);

// Waits 800 ms, then reads the project's managed-identity connections into `msi`; an
// empty set when the scan fails.
rt::awaitable<void> refresh_msi_workflows(std::string workspace, ui::Signal<NameSet> msi);

}  // namespace corvane::screens
