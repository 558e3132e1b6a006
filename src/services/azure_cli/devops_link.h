#pragma once
// What the DevOps views share beyond the CLI requests: the Azure DevOps host, the check
// that an organisation URL really points at it, the organisation and project kept in a
// workspace's link, and the readers of variable groups and setting names that the
// environment comparisons use as well.
#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The host of Azure DevOps' web pages and REST API. Host names compare exactly.
inline constexpr std::string_view DEVOPS_HOST = "dev.azure.com";
// The suffix of the service's older per-organisation hosts ("{org}.visualstudio.com").
inline constexpr std::string_view DEVOPS_LEGACY_HOST_SUFFIX = ".visualstudio.com";

// True for "https://{DEVOPS_HOST}/{org}" and "https://{org}.visualstudio.com", each
// with an optional final "/"; the organisation is made of ASCII letters, digits, "-",
// "_" and ".". The DevOps CLI signs in to whatever organisation it is given, so any
// other text (another scheme, another host, a path, credentials) is never handed to it.
bool is_devops_org_url(std::string_view org);
// The status text for an organisation URL that fails that check.
std::string devops_org_rejected_text();

// Stores the organisation URL and project as the workspace's devops_org and
// devops_project; the link is created (subscription and resource group empty) when the
// workspace has none, and its other fields stay. One locked read-modify-write of the
// settings file; a failure to write is not reported. Blocks: run it on the blocking pool.
void save_devops_link(const std::string& workspace, std::optional<std::string> org, std::optional<std::string> project);

// The (name, value) pairs of a variable group's `variables` object in the order of its
// JSON text: the value is the member's text `value`, empty when it has none or when the
// member's `isSecret` is true.
std::vector<std::pair<std::string, std::string>> collect_variable_values(const Json& variables);

// Only the ASCII letters (lower-cased) and digits of `text`, in order:
// "Cosmos_Account-Name" gives "cosmosaccountname".
std::string normalise_key(std::string_view text);

}  // namespace corvane
