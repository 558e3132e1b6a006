#pragma once
// The remote sources of the environment comparison: the Azure DevOps project of a
// workspace (from its git remote `origin`), the variable groups of such a project (the
// DevOps REST API through `az rest`) and the application settings of a deployed site
// (`az webapp config appsettings list`). Plain blocking functions without state: each
// starts one child process and waits for it; callers run them on the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/azure_cli/az_cli.h"

namespace corvane {

// The host of Azure DevOps' SSH git remotes ("git@{host}:v3/{org}/{project}/{repo}").
inline constexpr std::string_view DEVOPS_SSH_HOST = "ssh.dev.azure.com";
// The resource id of Azure DevOps, for which the CLI gets the signed-in user's token.
inline constexpr std::string_view DEVOPS_RESOURCE_ID = "499b84ac-1321-427f-aa17-267ca6975798";

// Name → value in the order given, each name once.
using SettingValues = std::vector<std::pair<std::string, std::string>>;

// One variable group of a DevOps project: its variables sorted by name (byte order); a
// secret variable, and one without a text value, holds the empty text.
struct VariableGroup {
  std::string name;
  SettingValues variables;
  bool operator==(const VariableGroup&) const = default;
};

// Decodes "%20", "%21", "%40" and "%26" (in that order) and nothing else.
std::string percent_decode_url_part(std::string_view s);

// "https://{DEVOPS_HOST}/{org}/{project}" from the folder's `origin` remote (HTTPS with
// or without a user name, or SSH); none for another host, no repository or no remote.
std::optional<std::string> detect_devops_project_url(const std::filesystem::path& folder);

// The DevOps request URL of a project URL, or the invalid-URL message.
std::expected<std::string, std::string> variable_groups_request_url(std::string_view project_url);

// The project's variable groups sorted by name (stable), or a message to show.
std::expected<std::vector<VariableGroup>, std::string> list_variable_groups(std::string_view project_url);

// The site's application settings in the CLI's order (a repeated name keeps its first
// place and takes the later value).
AzResult<SettingValues> fetch_app_settings(const std::string& subscription_id, const std::string& resource_group,
                                           const std::string& site);

}  // namespace corvane
