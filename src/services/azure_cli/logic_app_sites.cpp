#include "services/azure_cli/logic_app_sites.h"

#include "core/json.h"
#include "core/text.h"

#include <algorithm>

namespace corvane {

std::vector<LogicAppSite> parse_logic_app_sites(std::string_view json_text) {
  std::vector<LogicAppSite> sites;
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_array()) return sites;
  for (const auto& el : *parsed) {
    if (!el.is_object()) continue;
    auto name = el.find("name");
    auto rg = el.find("rg");
    auto id = el.find("id");
    if (name == el.end() || !name->is_string() || rg == el.end() || !rg->is_string()) continue;
    if (id == el.end() || !id->is_string()) continue;
    auto site_name = name->get<std::string>();
    if (site_name.empty()) continue;
    // "/subscriptions/<id>/…" splits into "", "subscriptions", "<id>", …
    auto segments = split(id->get_ref<const std::string&>(), "/");
    if (segments.size() < 3) continue;
    sites.push_back({std::move(site_name), rg->get<std::string>(), std::string(segments[2])});
  }
  std::stable_sort(sites.begin(), sites.end(), [](const LogicAppSite& a, const LogicAppSite& b) {
    return to_lower_unicode(a.name) < to_lower_unicode(b.name);
  });
  return sites;
}

AzResult<std::vector<LogicAppSite>> list_logic_app_sites(const std::optional<std::string>& subscription_id) {
  std::vector<std::string> args = {"resource", "list", "--resource-type", "Microsoft.Web/sites", "--query",
                                   "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
                                   "-o", "json"};
  if (subscription_id) {
    args.push_back("--subscription");
    args.push_back(*subscription_id);
  }
  auto out = run_az_raw(args);
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) {
    if (has_sign_in_marker(out->err)) return std::unexpected(AzCliError::not_logged_in());
    return std::unexpected(AzCliError::other(std::string(trim(out->err))));
  }
  return parse_logic_app_sites(out->out);
}

}  // namespace corvane
