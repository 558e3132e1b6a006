#include "services/workflows/workflows_subscription.h"

#include "core/fs.h"
#include "core/json.h"
#include "services/app/app_config.h"

#include <filesystem>

namespace corvane {

std::optional<std::string> read_workflows_subscription_id(const std::string& folder) {
  if (auto text = read_file(std::filesystem::path(folder) / "local.settings.json")) {
    if (auto doc = parse_json(*text); doc && doc->is_object()) {
      auto values = doc->find("Values");
      if (values != doc->end() && values->is_object()) {
        auto id = values->find("WORKFLOWS_SUBSCRIPTION_ID");
        if (id != values->end() && id->is_string() && !id->get_ref<const std::string&>().empty())
          return id->get<std::string>();
      }
    }
  }
  auto cfg = load_app_config();
  if (auto link = cfg.workspace_links.find(folder); link != cfg.workspace_links.end())
    return link->second.subscription_id;
  return std::nullopt;
}

}  // namespace corvane
