#pragma once
// The Azure panel of the project window: the workflows deployed to the workspace's
// linked Logic App with their health, whether each local copy is the same, differs (by
// how many lines) or failed to compare, the same for parameters.json and
// connections.json, and pulls of a deployed workflow or parameters.json into the project.
//
// Properties:
//   workspace          the workspace root folder: the key of its link in config.json
//   local_workflows    the names of the project's workflows
//   tenant_id          handed to the sign-in terminal
//   sync_cache         comparison results kept by the host across mounts; "⟳ Refresh"
//                      empties it; a cached state holds only while its local file is
//                      unchanged since the comparison
//   open               whether the panel is shown; loading starts only while it is true
//   on_workflow_pulled told the name of each workflow pulled into the project
//
// Every Azure CLI call runs on the blocking pool; a load replaced by a later one writes
// nothing, and a pull never overwrites local work unasked.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/azure_cli/azure_sync.h"
#include "ui/component.h"

namespace corvane::screens {

// The Azure reads the panel runs; the real ones unless a test provides others as a
// context (std::shared_ptr<const AzurePanelServices>).
struct AzurePanelServices {
  std::function<AzResult<std::vector<RemoteWorkflow>>(const std::string& sub, const std::string& rg,
                                                      const std::string& site)>
      list_workflows;
  std::function<AzResult<std::vector<LogicAppSite>>(const std::string& sub, const std::string& rg)> list_sites;
  std::function<AzResult<std::size_t>(const std::string& sub, const std::string& rg, const std::string& site,
                                      const std::string& workflow, const std::string& workspace)>
      compare_workflow;
  std::function<AzResult<std::size_t>(const std::string& sub, const std::string& rg, const std::string& site,
                                      const std::string& workspace)>
      compare_parameters;
  std::function<AzResult<std::size_t>(const std::string& sub, const std::string& rg, const std::string& site,
                                      const std::string& workspace)>
      compare_connections;
  std::function<AzResult<std::string>(const std::string& sub, const std::string& rg, const std::string& site,
                                      const std::string& workflow)>
      fetch_workflow;
  std::function<AzResult<std::string>(const std::string& sub, const std::string& rg, const std::string& site,
                                      const std::string& file)>
      fetch_file;
  std::function<void(const std::optional<std::string>& tenant, const std::optional<std::string>& subscription)>
      open_login;
};
std::shared_ptr<const AzurePanelServices> default_azure_panel_services();

struct AzurePanelProps {
  std::string workspace;
  std::vector<std::string> local_workflows;
  std::optional<std::string> tenant_id;
  ui::Signal<SyncCache> sync_cache;
  ui::Signal<bool> open;
  ui::Callback<std::string> on_workflow_pulled;
  bool operator==(const AzurePanelProps&) const = default;
};
ui::Element AzurePanel(ui::Scope& cx, const AzurePanelProps& props);
inline ui::Element azure_panel(AzurePanelProps props) {
  return ui::component(AzurePanel, std::move(props), "AzurePanel");
}

// How long the n-th listed workflow's comparison waits after the load: 200 ms a place,
// at most 2 s.
std::chrono::milliseconds comparison_delay(std::size_t position);

}  // namespace corvane::screens
