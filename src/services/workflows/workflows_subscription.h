#pragma once
// The Azure subscription a workspace's workflows belong to, as the Azure features read it.
#include <optional>
#include <string>

namespace corvane {

// WORKFLOWS_SUBSCRIPTION_ID of the `local.settings.json` directly in `folder` when it
// is a non-empty text, else the subscription id of the folder's workspace link in the
// per-user settings (even an empty one), else none. Never fails.
std::optional<std::string> read_workflows_subscription_id(const std::string& folder);

}  // namespace corvane
