#include "services/azure_cli/devops_link.h"

#include "services/app/app_config.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_org_name(std::string_view s, bool dots) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || (dots && c == '.');
  });
}

}  // namespace

bool is_devops_org_url(std::string_view org) {
  constexpr std::string_view scheme = "https://";
  if (!org.starts_with(scheme)) return false;
  std::string_view rest = org.substr(scheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.starts_with(DEVOPS_HOST) && rest.substr(DEVOPS_HOST.size()).starts_with('/'))
    return is_org_name(rest.substr(DEVOPS_HOST.size() + 1), true);
  if (rest.ends_with(DEVOPS_LEGACY_HOST_SUFFIX))
    return is_org_name(rest.substr(0, rest.size() - DEVOPS_LEGACY_HOST_SUFFIX.size()), false);
  return false;
}

std::string devops_org_rejected_text() {
  return fmt::format("The organisation URL must be https://{}/ORG or https://ORG{} — nothing was sent.", DEVOPS_HOST,
                     DEVOPS_LEGACY_HOST_SUFFIX);
}

void save_devops_link(const std::string& workspace, std::optional<std::string> org,
                      std::optional<std::string> project) {
  update_workspace_link(workspace, [&](WorkspaceLink& link) {
    link.devops_org = std::move(org);
    link.devops_project = std::move(project);
  });
}

std::vector<std::pair<std::string, std::string>> collect_variable_values(const Json& variables) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!variables.is_object()) return out;
  for (const auto& [name, member] : variables.items()) {
    std::string value;
    if (member.is_object()) {
      auto secret = member.find("isSecret");
      const bool is_secret = secret != member.end() && secret->is_boolean() && secret->get<bool>();
      auto v = member.find("value");
      if (!is_secret && v != member.end() && v->is_string()) value = v->get<std::string>();
    }
    out.emplace_back(name, std::move(value));
  }
  return out;
}

std::string normalise_key(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_ascii_alnum(c)) continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace corvane
