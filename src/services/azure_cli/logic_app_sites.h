#pragma once
// The Logic App (Standard) sites the Azure CLI's signed-in account can see, and what a
// site holds as Azure Resource Manager serves it: its workflows, one workflow's
// definition and the files of its wwwroot folder. Every call blocks.
#include "core/json.h"
#include "services/app/app_config.h"
#include "services/azure_cli/az_cli.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct LogicAppSite {
  std::string name;
  std::string resource_group;
  std::string subscription_id;
  bool operator==(const LogicAppSite&) const = default;
};

// One workflow deployed to a site.
struct RemoteWorkflow {
  std::string name;
  bool healthy = false;  // its health state is exactly "Healthy"
  bool operator==(const RemoteWorkflow&) const = default;
};

// The Resource Manager endpoint in front of every `az rest` URL.
inline constexpr std::string_view kResourceManagerEndpoint = "https://management.azure.com";

// One element of a `az resource list` answer: needs string "name" (not empty) and "rg",
// and an "id" whose third "/" piece (the subscription) is not empty.
std::optional<LogicAppSite> parse_site_entry(const Json& entry);

// The sites of a `az resource list` answer, sorted by lower-cased name (stable). Output
// that is not a JSON array gives no sites; elements parse_site_entry refuses are skipped.
std::vector<LogicAppSite> parse_logic_app_sites(std::string_view json_text);

// The link a chosen site becomes: subscription, resource group and site name only.
WorkspaceLink link_for_site(const LogicAppSite& site);

// Lists the workflow-app sites of the given subscription (the CLI's active one when
// none).
AzResult<std::vector<LogicAppSite>> list_logic_app_sites(const std::optional<std::string>& subscription_id);
// The same for one resource group of one subscription.
AzResult<std::vector<LogicAppSite>> list_logic_app_sites_in_group(const std::string& subscription_id,
                                                                  const std::string& resource_group);

// The Resource Manager URLs of a site's wwwroot file, one workflow and its workflow list.
// Every name is percent-encoded as one path segment ("." and ".." too), so no name can
// point the request at another resource.
std::string site_file_url(const std::string& subscription_id, const std::string& resource_group,
                          const std::string& site, const std::string& file);
std::string remote_workflow_url(const std::string& subscription_id, const std::string& resource_group,
                                const std::string& site, const std::string& workflow);
std::string remote_workflows_url(const std::string& subscription_id, const std::string& resource_group,
                                 const std::string& site);

// A file of the site's wwwroot folder, byte for byte as the CLI printed it.
AzResult<std::string> fetch_site_file(const std::string& subscription_id, const std::string& resource_group,
                                      const std::string& site, const std::string& file);

// How a throttled read waits before its next attempt; the real one sleeps the thread.
using RetrySleeper = std::function<void(std::chrono::seconds)>;
void sleep_thread(std::chrono::seconds s);

// One deployed workflow as the document a workflow.json holds: {"definition", "kind"}
// (kind "Stateful" when the answer has none), pretty-printed. A throttled answer (429,
// "Too Many Requests") is asked again after 10, 20, 30, 40 and 50 s; after six throttled
// answers the result is "Still throttled after retries — try again in a minute".
AzResult<std::string> fetch_remote_workflow(const std::string& subscription_id, const std::string& resource_group,
                                            const std::string& site, const std::string& workflow,
                                            const RetrySleeper& sleep = sleep_thread);

// The workflows of a Resource Manager list answer: the name after the first "/", sorted
// by lower-cased name (stable); elements without a name are left out.
AzResult<std::vector<RemoteWorkflow>> parse_remote_workflows(std::string_view json_text);
AzResult<std::vector<RemoteWorkflow>> list_remote_workflows(const std::string& subscription_id,
                                                            const std::string& resource_group, const std::string& site);

}  // namespace corvane
