#include "services/azure_cli/logic_app_sites.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "core/text.h"
#include "core/url.h"

namespace corvane {

namespace {

constexpr std::string_view kApiVersion = "api-version=2022-03-01";
constexpr const char* kSiteQuery = "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}";

// The sign-in markers these reads look for, in standard error only.
bool marks_sign_in(std::string_view err, bool with_refresh_token) {
  if (contains(err, "AADSTS") || contains(err, "az login")) return true;
  return with_refresh_token && contains(err, "refresh token");
}

AzCliError failure_of(const AzOutput& out, bool with_refresh_token = true) {
  if (marks_sign_in(out.err, with_refresh_token)) return AzCliError::sign_in_failure(out.err);
  return AzCliError::other(std::string(trim(out.err)));
}

// One path segment; "." and ".." are encoded too, so they stay names and never walk.
std::string segment(std::string_view s) {
  if (s == "." || s == "..") return replace_all(s, ".", "%2E");
  return percent_encode_path_segment(s);
}

std::string site_base(const std::string& sub, const std::string& rg, const std::string& site) {
  return fmt::format("{}/subscriptions/{}/resourceGroups/{}/providers/Microsoft.Web/sites/{}", kResourceManagerEndpoint,
                     segment(sub), segment(rg), segment(site));
}

std::vector<std::string> rest_get(std::string url) { return {"rest", "--method", "GET", "--url", std::move(url)}; }

void sort_by_lower_name(auto& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return to_lower_unicode(a.name) < to_lower_unicode(b.name); });
}

AzResult<std::vector<LogicAppSite>> run_site_list(const std::vector<std::string>& args) {
  auto out = run_az_raw(args);
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return std::unexpected(failure_of(*out));
  return parse_logic_app_sites(trim(out->out));
}

}  // namespace

std::optional<LogicAppSite> parse_site_entry(const Json& entry) {
  const std::string* name = json_find_text(entry, "name");
  const std::string* rg = json_find_text(entry, "rg");
  if (!name || !rg) return std::nullopt;
  const std::string* id = json_find_text(entry, "id");
  // "/subscriptions/<id>/…" splits into "", "subscriptions", "<id>", …
  auto pieces = split(id ? std::string_view(*id) : std::string_view(), "/");
  if (pieces.size() < 3 || pieces[2].empty()) return std::nullopt;
  if (name->empty()) return std::nullopt;
  return LogicAppSite{*name, *rg, std::string(pieces[2])};
}

std::vector<LogicAppSite> parse_logic_app_sites(std::string_view json_text) {
  std::vector<LogicAppSite> sites;
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_array()) return sites;
  for (const auto& el : *parsed)
    if (auto site = parse_site_entry(el)) sites.push_back(std::move(*site));
  sort_by_lower_name(sites);
  return sites;
}

WorkspaceLink link_for_site(const LogicAppSite& site) {
  WorkspaceLink link;
  link.subscription_id = site.subscription_id;
  link.resource_group = site.resource_group;
  link.logic_app_name = site.name;
  return link;
}

AzResult<std::vector<LogicAppSite>> list_logic_app_sites(const std::optional<std::string>& subscription_id) {
  std::vector<std::string> args = {"resource", "list", "--resource-type", "Microsoft.Web/sites", "--query", kSiteQuery,
                                   "-o",       "json"};
  if (subscription_id) {
    args.push_back("--subscription");
    args.push_back(*subscription_id);
  }
  return run_site_list(args);
}

AzResult<std::vector<LogicAppSite>> list_logic_app_sites_in_group(const std::string& subscription_id,
                                                                  const std::string& resource_group) {
  return run_site_list({"resource", "list", "--subscription", subscription_id, "--resource-group", resource_group,
                        "--resource-type", "Microsoft.Web/sites", "--query", kSiteQuery, "-o", "json"});
}

std::string site_file_url(const std::string& subscription_id, const std::string& resource_group,
                          const std::string& site, const std::string& file) {
  return fmt::format("{}/hostruntime/admin/vfs/site/wwwroot/{}?{}", site_base(subscription_id, resource_group, site),
                     segment(file), kApiVersion);
}

std::string remote_workflow_url(const std::string& subscription_id, const std::string& resource_group,
                                const std::string& site, const std::string& workflow) {
  return fmt::format("{}/workflows/{}?{}", site_base(subscription_id, resource_group, site), segment(workflow),
                     kApiVersion);
}

std::string remote_workflows_url(const std::string& subscription_id, const std::string& resource_group,
                                 const std::string& site) {
  return fmt::format("{}/workflows?{}", site_base(subscription_id, resource_group, site), kApiVersion);
}

AzResult<std::string> fetch_site_file(const std::string& subscription_id, const std::string& resource_group,
                                      const std::string& site, const std::string& file) {
  auto out = run_az_raw(rest_get(site_file_url(subscription_id, resource_group, site, file)));
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return std::unexpected(failure_of(*out));
  return std::move(out->out);
}

void sleep_thread(std::chrono::seconds s) { std::this_thread::sleep_for(s); }

AzResult<std::string> fetch_remote_workflow(const std::string& subscription_id, const std::string& resource_group,
                                            const std::string& site, const std::string& workflow,
                                            const RetrySleeper& sleep) {
  const auto args = rest_get(remote_workflow_url(subscription_id, resource_group, site, workflow));
  constexpr int kAttempts = 6;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) sleep(std::chrono::seconds(10 * attempt));
    auto out = run_az_raw(args);
    if (!out) return std::unexpected(out.error());
    if (out->exit_code != 0) {
      if (contains(out->err, "429") || contains(out->err, "Too Many Requests")) continue;
      return std::unexpected(failure_of(*out, /*with_refresh_token=*/false));
    }
    auto doc = parse_json(out->out);
    if (!doc) return std::unexpected(AzCliError::other("parse error: " + doc.error().detail()));
    const Json& entry = json_member_at(*doc, {"properties", "files", "workflow.json"});
    const Json& definition = json_member(entry, "definition");
    if (definition.is_null()) return std::unexpected(AzCliError::other("No definition in Azure response"));
    const std::string* kind = json_find_text(entry, "kind");
    Json shaped = Json::object();
    shaped["definition"] = definition;
    shaped["kind"] = kind ? *kind : std::string("Stateful");
    return json_pretty(shaped);
  }
  return std::unexpected(AzCliError::other("Still throttled after retries — try again in a minute"));
}

AzResult<std::vector<RemoteWorkflow>> parse_remote_workflows(std::string_view json_text) {
  auto doc = parse_json(json_text);
  if (!doc) return std::unexpected(AzCliError::other("parse error: " + doc.error().detail()));
  std::vector<RemoteWorkflow> list;
  const Json& value = json_member(*doc, "value");
  if (!value.is_array()) return list;
  for (const auto& el : value) {
    const std::string* name = json_find_text(el, "name");
    if (!name || name->empty()) continue;
    const auto slash = name->find('/');
    const Json& state = json_member_at(el, {"properties", "health", "state"});
    list.push_back({slash == std::string::npos ? *name : name->substr(slash + 1),
                    state.is_string() && state.get_ref<const std::string&>() == "Healthy"});
  }
  sort_by_lower_name(list);
  return list;
}

AzResult<std::vector<RemoteWorkflow>> list_remote_workflows(const std::string& subscription_id,
                                                            const std::string& resource_group,
                                                            const std::string& site) {
  auto out = run_az_raw(rest_get(remote_workflows_url(subscription_id, resource_group, site)));
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return std::unexpected(failure_of(*out));
  return parse_remote_workflows(out->out);
}

}  // namespace corvane
