#include "services/env_compare/security_posture.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/text.h"
#include "core/utf8.h"
#include "services/azure_cli/devops_link.h"

namespace corvane {

const std::vector<std::string_view> SUBSCRIPTION_ALIASES = {"subscriptionid", "azuresubscriptionid", "subscription",
                                                            "armsubscriptionid", "subid"};
const std::vector<std::string_view> RESOURCE_GROUP_ALIASES = {"resourcegroup", "azureresourcegroup",
                                                              "resourcegroupname", "rg", "rgname"};
const std::vector<std::string_view> COSMOS_ACCOUNT_ALIASES = {
    "cosmosaccountname", "cosmosdbaccountname", "cosmosdbaccount",        "cosmosaccount",
    "cosmosname",        "cosmosdbname",        "cosmosdbsqlaccountname", "cosmosdbsqlaccount"};
const std::vector<std::string_view> KEY_VAULT_ALIASES = {"keyvaultname", "kvname", "keyvault", "azurekeyvaultname",
                                                         "keyvaultaccountname"};

namespace {

constexpr std::string_view kDataReaderId = "00000000-0000-0000-0000-000000000001";
constexpr std::string_view kDataContributorId = "00000000-0000-0000-0000-000000000002";

std::string_view last_segment(std::string_view s) {
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// --- JSON reading: a field counts only with the expected type ---------------------------

std::optional<bool> read_bool(const Json& v, std::string_view key) {
  const Json* f = json_find(v, key);
  if (!f || !f->is_boolean()) return std::nullopt;
  return f->get<bool>();
}

std::optional<std::string> read_opt_text(const Json& v, std::string_view key) {
  const std::string* t = json_find_text(v, key);
  if (!t) return std::nullopt;
  return *t;
}

std::string read_text(const Json& v, std::string_view key) {
  const std::string* t = json_find_text(v, key);
  return t ? *t : std::string();
}

std::optional<std::int64_t> read_int64(const Json& v, std::string_view key) {
  const Json* f = json_find(v, key);
  if (!f) return std::nullopt;
  if (f->is_number_unsigned()) {
    auto u = f->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (f->is_number_integer()) return f->get<std::int64_t>();
  return std::nullopt;
}

// The text member `member` of every element of the array `key` (elements without it are
// skipped); empty when `key` is no array.
std::vector<std::string> member_texts(const Json& v, std::string_view key, std::string_view member) {
  std::vector<std::string> out;
  const Json* arr = json_find(v, key);
  if (!arr || !arr->is_array()) return out;
  for (const auto& e : *arr)
    if (const std::string* t = json_find_text(e, member)) out.push_back(*t);
  return out;
}

// The string elements of the array `key`.
std::vector<std::string> string_elements(const Json& v, std::string_view key) {
  std::vector<std::string> out;
  const Json* arr = json_find(v, key);
  if (!arr || !arr->is_array()) return out;
  for (const auto& e : *arr)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::string> builtin_data_role(std::string_view role_definition_id) {
  const std::string_view seg = last_segment(role_definition_id);
  if (seg == kDataReaderId) return std::string("Cosmos DB Built-in Data Reader");
  if (seg == kDataContributorId) return std::string("Cosmos DB Built-in Data Contributor");
  return std::nullopt;
}

// The Azure role assignments made at `scope`; a failed listing gives none.
std::vector<RoleAssignment> list_role_assignments(const std::string& scope, const std::string& subscription) {
  std::vector<RoleAssignment> out;
  auto r = run_az_json({"role", "assignment", "list", "--scope", scope, "--subscription", subscription, "-o", "json"});
  if (!r || !r->is_array()) return out;
  for (const auto& e : *r)
    out.push_back(RoleAssignment{read_text(e, "principalId"), read_text(e, "roleDefinitionId"), read_text(e, "scope"),
                                 read_opt_text(e, "principalType"), read_opt_text(e, "roleDefinitionName")});
  return out;
}

}  // namespace

std::optional<std::string> find_setting_by_aliases(const SettingValues& settings,
                                                   const std::vector<std::string_view>& aliases) {
  std::vector<std::string> wanted;
  wanted.reserve(aliases.size());
  for (auto a : aliases) wanted.push_back(normalise_key(a));
  for (const auto& [name, value] : settings) {
    if (value.empty()) continue;
    if (std::find(wanted.begin(), wanted.end(), normalise_key(name)) != wanted.end()) return value;
  }
  return std::nullopt;
}

SecurityTarget infer_security_target(const VariableGroup& column) {
  const auto& v = column.variables;
  return SecurityTarget{find_setting_by_aliases(v, SUBSCRIPTION_ALIASES).value_or(""),
                        find_setting_by_aliases(v, RESOURCE_GROUP_ALIASES).value_or(""),
                        find_setting_by_aliases(v, COSMOS_ACCOUNT_ALIASES),
                        find_setting_by_aliases(v, KEY_VAULT_ALIASES)};
}

std::vector<ColumnTarget> resolve_column_targets(const std::vector<VariableGroup>& columns,
                                                 const std::map<std::string, SecurityTarget>& target_overrides) {
  std::vector<ColumnTarget> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    auto it = target_overrides.find(c.name);
    out.emplace_back(c.name, it != target_overrides.end() ? it->second : infer_security_target(c));
  }
  return out;
}

bool is_actionable_target(const SecurityTarget& t) {
  return !t.subscription.empty() && !t.resource_group.empty() && (t.cosmos_account || t.key_vault);
}

const PostureFetchState* current_fetch_state(const PostureFetchStates& states, const std::string& name,
                                             const SecurityTarget& target) {
  auto it = states.find(name);
  if (it == states.end() || it->second.target != target) return nullptr;
  return &it->second;
}

bool needs_posture_fetch(const std::string& name, const SecurityTarget& target, const PostureFetchStates& states) {
  return is_actionable_target(target) && !current_fetch_state(states, name, target);
}

AzResult<Json> run_az_json(const std::vector<std::string>& args) {
  auto r = run_az_raw(args);
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) {
    // Only the error output is searched and reported; the standard output of a failed
    // run is dropped.
    if (has_sign_in_marker(r->err)) return std::unexpected(AzCliError::sign_in_failure(r->err));
    return std::unexpected(AzCliError::other(std::string(trim(r->err))));
  }
  const std::string_view out = trim(r->out);
  if (out.empty()) return Json();
  auto doc = parse_json(out);
  if (!doc) return std::unexpected(AzCliError::other("parse error: " + doc.error().detail()));
  return std::move(*doc);
}

AzResult<CosmosPosture> fetch_cosmos_posture(const SecurityTarget& t) {
  if (!t.cosmos_account) return std::unexpected(AzCliError::other("no cosmos account configured"));
  if (t.subscription.empty() || t.resource_group.empty())
    return std::unexpected(AzCliError::other("missing subscription or resource group"));
  const std::string& a = *t.cosmos_account;
  const std::string& rg = t.resource_group;
  const std::string& s = t.subscription;
  CosmosPosture p;
  p.account_name = a;

  auto shown =
      run_az_json({"cosmosdb", "show", "--name", a, "--resource-group", rg, "--subscription", s, "-o", "json"});
  if (!shown) return std::unexpected(shown.error());
  const Json& doc = *shown;
  p.disable_local_auth = read_bool(doc, "disableLocalAuth");
  p.public_network_access = read_opt_text(doc, "publicNetworkAccess");
  p.network_acl_bypass = read_opt_text(doc, "networkAclBypass");
  if (auto no_key_writes = read_bool(doc, "disableKeyBasedMetadataWriteAccess")) p.key_metadata_write = !*no_key_writes;
  p.ip_rules = member_texts(doc, "ipRules", "ipAddressOrRange");
  p.vnet_rules = member_texts(doc, "virtualNetworkRules", "id");

  auto sql = run_az_json({"cosmosdb", "sql", "role", "assignment", "list", "--account-name", a, "--resource-group", rg,
                          "--subscription", s, "-o", "json"});
  if (sql && sql->is_array()) {
    for (const auto& e : *sql) {
      RoleAssignment r{read_text(e, "principalId"), read_text(e, "roleDefinitionId"), read_text(e, "scope"),
                       std::nullopt, std::nullopt};
      r.role_definition_name = builtin_data_role(r.role_definition_id);
      p.sql_role_assignments.push_back(std::move(r));
    }
  }

  p.arm_role_assignments = list_role_assignments(
      fmt::format("/subscriptions/{}/resourceGroups/{}/providers/Microsoft.DocumentDB/databaseAccounts/{}", s, rg, a),
      s);
  return p;
}

AzResult<KeyVaultPosture> fetch_keyvault_posture(const SecurityTarget& t) {
  if (!t.key_vault) return std::unexpected(AzCliError::other("no key vault configured"));
  if (t.subscription.empty() || t.resource_group.empty())
    return std::unexpected(AzCliError::other("missing subscription or resource group"));
  const std::string& v = *t.key_vault;
  const std::string& rg = t.resource_group;
  const std::string& s = t.subscription;
  KeyVaultPosture p;
  p.vault_name = v;

  auto shown =
      run_az_json({"keyvault", "show", "--name", v, "--resource-group", rg, "--subscription", s, "-o", "json"});
  if (!shown) return std::unexpected(shown.error());
  const Json& props = json_member(*shown, "properties");
  p.enable_rbac_authorization = read_bool(props, "enableRbacAuthorization");
  p.public_network_access = read_opt_text(props, "publicNetworkAccess");
  p.purge_protection = read_bool(props, "enablePurgeProtection");
  p.soft_delete_retention_days = read_int64(props, "softDeleteRetentionInDays");
  if (const Json* acls = json_find_object(props, "networkAcls")) {
    p.ip_rules = member_texts(*acls, "ipRules", "value");
    p.vnet_rules = member_texts(*acls, "virtualNetworkRules", "id");
  }
  if (const Json* policies = json_find(props, "accessPolicies"); policies && policies->is_array()) {
    for (const auto& e : *policies) {
      const Json& perms = json_member(e, "permissions");
      p.access_policies.push_back(AccessPolicy{read_text(e, "objectId"), string_elements(perms, "keys"),
                                               string_elements(perms, "secrets"),
                                               string_elements(perms, "certificates")});
    }
  }
  p.role_assignments = list_role_assignments(
      fmt::format("/subscriptions/{}/resourceGroups/{}/providers/Microsoft.KeyVault/vaults/{}", s, rg, v), s);
  return p;
}

EnvSecurityPosture fetch_security_posture(const std::string& env_name, const SecurityTarget& target) {
  EnvSecurityPosture out{env_name, target, {}, {}, {}, {}};
  if (target.cosmos_account) {
    auto c = fetch_cosmos_posture(target);
    if (c) out.cosmos = std::move(*c);
    else out.cosmos_error = debug_text(c.error());
  }
  if (target.key_vault) {
    auto k = fetch_keyvault_posture(target);
    if (k) out.key_vault = std::move(*k);
    else out.key_vault_error = debug_text(k.error());
  }
  return out;
}

std::vector<const EnvSecurityPosture*> loaded_postures_by_column(const std::vector<ColumnTarget>& pairs,
                                                                 const PostureFetchStates& states) {
  std::vector<const EnvSecurityPosture*> out;
  out.reserve(pairs.size());
  for (const auto& [name, target] : pairs) {
    const PostureFetchState* s = current_fetch_state(states, name, target);
    out.push_back(s && s->kind == PostureFetchState::Loaded ? &s->posture : nullptr);
  }
  return out;
}

// --- texts ------------------------------------------------------------------------------------

namespace {

const std::string kDash = "—";
const std::string kNone = "(none)";

std::string bool_text(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : kDash; }
std::string opt_text(const std::optional<std::string>& t) { return t ? *t : kDash; }
std::string int_text(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : kDash; }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string list_text(const std::vector<std::string>& items) { return items.empty() ? kNone : join(items, ", "); }

template <class T, class F>
std::string sorted_text(const std::vector<T>& items, F text) {
  if (items.empty()) return kNone;
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& i : items) texts.push_back(text(i));
  std::sort(texts.begin(), texts.end());
  return join(texts, " · ");
}

std::string roles_text(const std::vector<RoleAssignment>& r) { return sorted_text(r, role_assignment_text); }

using C = CosmosPosture;
using K = KeyVaultPosture;

}  // namespace

const std::vector<SecurityRowSpec>& security_rows() {
  static const std::vector<SecurityRowSpec> rows = {
      {"Cosmos / account name", true, [](const C& c) { return c.account_name; }, nullptr},
      {"Cosmos / disableLocalAuth", true, [](const C& c) { return bool_text(c.disable_local_auth); }, nullptr},
      {"Cosmos / publicNetworkAccess", true, [](const C& c) { return opt_text(c.public_network_access); }, nullptr},
      {"Cosmos / networkAclBypass", true, [](const C& c) { return opt_text(c.network_acl_bypass); }, nullptr},
      {"Cosmos / key metadata write", true, [](const C& c) { return bool_text(c.key_metadata_write); }, nullptr},
      {"Cosmos / firewall IP rules", true, [](const C& c) { return list_text(c.ip_rules); }, nullptr},
      {"Cosmos / VNet rules", true, [](const C& c) { return list_text(c.vnet_rules); }, nullptr},
      {"Cosmos / SQL role assignments", true, [](const C& c) { return roles_text(c.sql_role_assignments); }, nullptr},
      {"Cosmos / ARM role assignments", true, [](const C& c) { return roles_text(c.arm_role_assignments); }, nullptr},
      {"KeyVault / vault name", false, nullptr, [](const K& k) { return k.vault_name; }},
      {"KeyVault / enableRbacAuthorization", false, nullptr,
       [](const K& k) { return bool_text(k.enable_rbac_authorization); }},
      {"KeyVault / publicNetworkAccess", false, nullptr, [](const K& k) { return opt_text(k.public_network_access); }},
      {"KeyVault / purge protection", false, nullptr, [](const K& k) { return bool_text(k.purge_protection); }},
      {"KeyVault / soft-delete retention days", false, nullptr,
       [](const K& k) { return int_text(k.soft_delete_retention_days); }},
      {"KeyVault / firewall IP rules", false, nullptr, [](const K& k) { return list_text(k.ip_rules); }},
      {"KeyVault / VNet rules", false, nullptr, [](const K& k) { return list_text(k.vnet_rules); }},
      {"KeyVault / role assignments", false, nullptr, [](const K& k) { return roles_text(k.role_assignments); }},
      {"KeyVault / access policies", false, nullptr,
       [](const K& k) { return sorted_text(k.access_policies, access_policy_text); }},
  };
  return rows;
}

std::string short_id(std::string_view id) {
  const std::string_view part = last_segment(id);
  if (part.size() < 8) return std::string(part);
  std::size_t pos = 0;
  for (int n = 0; n < 8 && pos < part.size(); ++n) pos += utf8_next(part, pos).len;
  return std::string(part.substr(0, pos)) + "…";
}

std::string role_assignment_text(const RoleAssignment& r) {
  return fmt::format("{} → {}", r.role_definition_name ? *r.role_definition_name : short_id(r.role_definition_id),
                     short_id(r.principal_id));
}

std::string access_policy_text(const AccessPolicy& p) {
  std::vector<std::string> parts;
  if (!p.keys.empty()) parts.push_back("keys:" + join(p.keys, ","));
  if (!p.secrets.empty()) parts.push_back("secrets:" + join(p.secrets, ","));
  if (!p.certificates.empty()) parts.push_back("certs:" + join(p.certificates, ","));
  return fmt::format("{} [{}]", short_id(p.object_id), join(parts, " "));
}

std::vector<std::string> without_ellipsis(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (v != "…") out.push_back(v);
  return out;
}

}  // namespace corvane
