#pragma once
// The security posture of an environment: which Cosmos DB account and Key Vault an
// environment column points at (inferred from its variable group, or configured by the
// user), and what the Azure CLI reports of their security settings. Read-only: nothing
// here changes a resource or writes a file. The fetch functions block on child processes;
// callers run them on the blocking pool.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "services/azure_cli/az_cli.h"
#include "services/env_compare/env_compare.h"

namespace corvane {

// Where one environment's resources are. Values are used exactly as they stand.
struct SecurityTarget {
  std::string subscription;
  std::string resource_group;
  std::optional<std::string> cosmos_account;
  std::optional<std::string> key_vault;
  bool operator==(const SecurityTarget&) const = default;
};

struct RoleAssignment {
  std::string principal_id;
  std::string role_definition_id;
  std::string scope;
  std::optional<std::string> principal_type;        // never set for data-plane assignments
  std::optional<std::string> role_definition_name;  // data-plane: the built-in role's name
  bool operator==(const RoleAssignment&) const = default;
};

struct AccessPolicy {
  std::string object_id;
  std::vector<std::string> keys;
  std::vector<std::string> secrets;
  std::vector<std::string> certificates;
  bool operator==(const AccessPolicy&) const = default;
};

struct CosmosPosture {
  std::string account_name;
  std::optional<bool> disable_local_auth;
  std::optional<std::string> public_network_access;
  std::optional<std::string> network_acl_bypass;
  // True when key-based metadata writes are allowed (the CLI reports the opposite flag).
  std::optional<bool> key_metadata_write;
  std::vector<std::string> ip_rules;
  std::vector<std::string> vnet_rules;
  std::vector<RoleAssignment> sql_role_assignments;
  std::vector<RoleAssignment> arm_role_assignments;
  bool operator==(const CosmosPosture&) const = default;
};

struct KeyVaultPosture {
  std::string vault_name;
  std::optional<bool> enable_rbac_authorization;
  std::optional<std::string> public_network_access;
  std::optional<bool> purge_protection;
  std::optional<std::int64_t> soft_delete_retention_days;
  std::vector<std::string> ip_rules;
  std::vector<std::string> vnet_rules;
  std::vector<RoleAssignment> role_assignments;
  std::vector<AccessPolicy> access_policies;
  bool operator==(const KeyVaultPosture&) const = default;
};

// What was read for one environment. Each half is either its posture or its error (the
// diagnostic text of the CLI failure), or neither when the target names no such resource.
struct EnvSecurityPosture {
  std::string env_name;
  SecurityTarget target;  // what the record was read for
  std::optional<CosmosPosture> cosmos;
  std::optional<std::string> cosmos_error;
  std::optional<KeyVaultPosture> key_vault;
  std::optional<std::string> key_vault_error;
  bool operator==(const EnvSecurityPosture&) const = default;
};

// The state of one environment's fetch. Every entry remembers the target it was made for,
// so that an entry made for an earlier target is never shown under a later one.
struct PostureFetchState {
  enum Kind { Loading, Loaded, Failed };
  Kind kind = Loading;
  SecurityTarget target;
  EnvSecurityPosture posture;  // Loaded
  std::string error;           // Failed: "task failed"
  bool operator==(const PostureFetchState&) const = default;
};
using PostureFetchStates = std::map<std::string, PostureFetchState>;

// Normalised setting names (see normalise_key) that supply each target field.
extern const std::vector<std::string_view> SUBSCRIPTION_ALIASES;
extern const std::vector<std::string_view> RESOURCE_GROUP_ALIASES;
extern const std::vector<std::string_view> COSMOS_ACCOUNT_ALIASES;
extern const std::vector<std::string_view> KEY_VAULT_ALIASES;

// The value of the first setting, in the map's order, whose value is not empty and whose
// normalised name is one of the normalised aliases.
std::optional<std::string> find_setting_by_aliases(const SettingValues& settings,
                                                   const std::vector<std::string_view>& aliases);
SecurityTarget infer_security_target(const VariableGroup& column);

// One (environment name, target) per column, in column order: the configured target
// whole when there is one, else the inferred one.
using ColumnTarget = std::pair<std::string, SecurityTarget>;
std::vector<ColumnTarget> resolve_column_targets(const std::vector<VariableGroup>& columns,
                                                 const std::map<std::string, SecurityTarget>& target_overrides);

// Subscription and resource group set, and at least one resource named.
bool is_actionable_target(const SecurityTarget& target);
// The entry of `name` when it was made for `target`; an entry for another target counts
// as none.
const PostureFetchState* current_fetch_state(const PostureFetchStates& states, const std::string& name,
                                             const SecurityTarget& target);
// True for an actionable target that has no entry made for it (none at all, or one made
// for another target, which the new fetch replaces).
bool needs_posture_fetch(const std::string& name, const SecurityTarget& target, const PostureFetchStates& states);

// One CLI call whose standard output is a JSON document (empty output: null). Failures:
// NotLoggedIn when the standard error holds a sign-in marker, else Other with the trimmed
// standard error; "parse error: {}" for output that is not JSON.
AzResult<Json> run_az_json(const std::vector<std::string>& args);

// `cosmosdb show`, then its SQL role assignments and its Azure role assignments (these
// two may fail without failing the fetch).
AzResult<CosmosPosture> fetch_cosmos_posture(const SecurityTarget& target);
// `keyvault show`, then the vault's Azure role assignments (may fail without failing).
AzResult<KeyVaultPosture> fetch_keyvault_posture(const SecurityTarget& target);
// Both halves, one CLI call after another; never fails as a whole.
EnvSecurityPosture fetch_security_posture(const std::string& env_name, const SecurityTarget& target);

// Per pair, the posture of its entry when that is Loaded for the pair's target, else none.
std::vector<const EnvSecurityPosture*> loaded_postures_by_column(const std::vector<ColumnTarget>& pairs,
                                                                 const PostureFetchStates& states);

// --- the texts of the comparison table --------------------------------------------------

struct SecurityRowSpec {
  std::string_view label;
  bool cosmos;  // reads the Cosmos half, else the Key Vault half
  std::string (*cosmos_value)(const CosmosPosture&);
  std::string (*vault_value)(const KeyVaultPosture&);
};
// The 18 rows, Cosmos first, in their fixed order.
const std::vector<SecurityRowSpec>& security_rows();

std::string short_id(std::string_view id);
std::string role_assignment_text(const RoleAssignment& r);
std::string access_policy_text(const AccessPolicy& p);
// The cell texts of a row that are not the "…" placeholder, in column order.
std::vector<std::string> without_ellipsis(const std::vector<std::string>& values);

}  // namespace corvane
