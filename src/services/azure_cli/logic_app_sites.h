#pragma once
// The Logic App (Standard) sites the Azure CLI's signed-in account can see.
#include "services/azure_cli/az_cli.h"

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

// The sites of a `az resource list` answer, sorted by lower-cased name (stable). Output
// that is not a JSON array gives no sites; elements without a usable name, group or id
// are skipped.
std::vector<LogicAppSite> parse_logic_app_sites(std::string_view json_text);

// Lists the workflow-app sites of the given subscription (the CLI's active one when
// none). Blocks.
AzResult<std::vector<LogicAppSite>> list_logic_app_sites(const std::optional<std::string>& subscription_id);

}  // namespace corvane
