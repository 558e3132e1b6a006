#include "services/env_compare/env_compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/process.h"
#include "services/azure_cli/az_words.h"
#include "services/azure_cli/devops_link.h"

namespace corvane {

namespace {

// `git remote get-url` answers at once; one that hangs (a hostile hook, a network
// filesystem) must not hold a pool thread.
constexpr std::chrono::seconds kGitLimit{15};
constexpr std::string_view kVariableGroupsPath = "/_apis/distributedtask/variablegroups?api-version=7.1-preview.2";

std::string project_url(std::string_view org, std::string_view project) {
  return fmt::format("https://{}/{}/{}", DEVOPS_HOST, percent_decode_url_part(org), percent_decode_url_part(project));
}

// At most three pieces: the last keeps every later "/".
std::vector<std::string_view> split3(std::string_view s) {
  std::vector<std::string_view> out;
  while (out.size() < 2) {
    auto at = s.find('/');
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  out.push_back(s);
  return out;
}

std::string invalid_url_message() { return fmt::format("Invalid URL — expected https://{}/org/project", DEVOPS_HOST); }

}  // namespace

std::string percent_decode_url_part(std::string_view s) {
  std::string out = replace_all(s, "%20", " ");
  out = replace_all(out, "%21", "!");
  out = replace_all(out, "%40", "@");
  return replace_all(out, "%26", "&");
}

std::optional<std::string> detect_devops_project_url(const std::filesystem::path& folder) {
  platform::Command cmd;
  cmd.program = "git";
  // A repository's own config may name programs to run; none of them is wanted here.
  cmd.args = {"-c", "core.fsmonitor=", "remote", "get-url", "origin"};
  cmd.working_dir = folder;
  cmd.stdin_null = true;
  cmd.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  auto r = platform::run_capture(std::move(cmd), kGitLimit);
  if (!r) return std::nullopt;
  const std::string text(trim(decode_utf8_lossy(r->out)));
  std::string_view rest = text;

  const std::string ssh_prefix = fmt::format("git@{}:v3/", DEVOPS_SSH_HOST);
  if (rest.starts_with(ssh_prefix)) {
    auto pieces = split3(rest.substr(ssh_prefix.size()));
    if (pieces.size() >= 2) return project_url(pieces[0], pieces[1]);
  }
  if (!contains(rest, DEVOPS_HOST)) return std::nullopt;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  if (auto at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  const std::string host_prefix = fmt::format("{}/", DEVOPS_HOST);
  if (rest.starts_with(host_prefix)) rest.remove_prefix(host_prefix.size());
  auto pieces = split3(rest);
  if (pieces.size() < 2) return std::nullopt;
  return project_url(pieces[0], pieces[1]);
}

std::expected<std::string, std::string> variable_groups_request_url(std::string_view url) {
  url = trim(url);
  while (url.ends_with('/')) url.remove_suffix(1);
  const std::string prefix = fmt::format("https://{}/", DEVOPS_HOST);
  if (!url.starts_with(prefix)) return std::unexpected(invalid_url_message());
  url.remove_prefix(prefix.size());
  auto slash = url.find('/');
  if (slash == std::string_view::npos) return std::unexpected(invalid_url_message());
  std::string_view org = url.substr(0, slash);
  std::string_view remainder = url.substr(slash + 1);
  std::string_view project = remainder.substr(0, remainder.find("/_"));
  if (org.empty() || project.empty()) return std::unexpected(invalid_url_message());
  std::string escaped = replace_all(project, " ", "%20");
  escaped = replace_all(escaped, "&", "%26");
  escaped = replace_all(escaped, "+", "%2B");
  return fmt::format("https://{}/{}/{}{}", DEVOPS_HOST, org, escaped, kVariableGroupsPath);
}

std::expected<std::vector<VariableGroup>, std::string> list_variable_groups(std::string_view project_url) {
  auto request = variable_groups_request_url(project_url);
  if (!request) return std::unexpected(request.error());
  auto r = run_az_raw({"rest", "--method", "GET", "--url", *request, "--resource", std::string(DEVOPS_RESOURCE_ID)});
  if (!r) return std::unexpected(r.error().message);
  if (r->exit_code != 0) {
    // Only the error output tells an expired sign-in; the standard output of a failed
    // run is dropped.
    if (has_sign_in_marker(r->err))
      return std::unexpected(az_sign_in_words(AzCliError::sign_in_failure(r->err), "⊕ Browse Groups again"));
    return std::unexpected(std::string(trim(r->err)));
  }
  auto doc = parse_json(r->out);
  if (!doc) return std::unexpected("parse error: " + doc.error().detail());
  std::vector<VariableGroup> groups;
  const Json& value = json_member(*doc, "value");
  if (!value.is_array()) return groups;
  for (const auto& g : value) {
    const std::string* name = json_find_text(g, "name");
    if (!name || name->empty()) continue;
    VariableGroup group{*name, {}};
    if (const Json* vars = json_find_object(g, "variables")) {
      for (auto& [k, v] : collect_variable_values(*vars)) group.variables.emplace_back(std::move(k), std::move(v));
      std::stable_sort(group.variables.begin(), group.variables.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    groups.push_back(std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const VariableGroup& a, const VariableGroup& b) { return a.name < b.name; });
  return groups;
}

AzResult<SettingValues> fetch_app_settings(const std::string& subscription_id, const std::string& resource_group,
                                           const std::string& site) {
  auto r = run_az_raw({"webapp", "config", "appsettings", "list", "--subscription", subscription_id, "--name", site,
                       "--resource-group", resource_group, "--query", "[].{name:name,value:value}", "-o", "json"});
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) {
    if (has_sign_in_marker(r->err)) return std::unexpected(AzCliError::sign_in_failure(r->err));
    return std::unexpected(AzCliError::other(std::string(trim(r->err))));
  }
  SettingValues settings;
  auto doc = parse_json(r->out);
  if (!doc || !doc->is_array()) return settings;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& e : *doc) {
    const std::string* name = json_find_text(e, "name");
    const std::string* value = json_find_text(e, "value");
    if (!name || !value) continue;
    auto [at, fresh] = index.try_emplace(*name, settings.size());
    if (fresh) settings.emplace_back(*name, *value);
    else settings[at->second].second = *value;
  }
  return settings;
}

}  // namespace corvane
