#include "services/azure_cli/resources.h"

#include "core/json.h"
#include "core/text.h"
#include "services/azure_cli/app_config_stores.h"
#include "services/azure_cli/json_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace corvane {

namespace {

constexpr const char* kQueuesQuery =
    "[].{name:name,status:status,maxSize:maxSizeInMegabytes,msgCount:countDetails.activeMessageCount,"
    "dlq:countDetails.deadLetterMessageCount,requiresSession:requiresSession,maxDelivery:maxDeliveryCount,"
    "lockDuration:lockDuration,defaultTtl:defaultMessageTimeToLive,autoDelete:autoDeleteOnIdle}";
constexpr const char* kCountsQuery =
    "{active:countDetails.activeMessageCount,dlq:countDetails.deadLetterMessageCount,size:sizeInBytes}";
// The CLI's label filter for key-values without a label: a backslash and a zero.
constexpr std::string_view kNoLabel = "\\0";
constexpr const char* kNamespacesQuery = "[].{name:name,fqdn:serviceBusEndpoint,rg:resourceGroup}";

AzResult<Json> parse_output(const std::string& out) {
  auto doc = parse_json(out);
  if (!doc) return std::unexpected(AzCliError::other(doc.error().message));
  return std::move(*doc);
}

SbQueueInfo queue_info(const Json& e) {
  using namespace azjson;
  SbQueueInfo q;
  q.name = text_or(e, {"name"});
  q.status = text_or(e, {"status"}, "Active");
  q.maxSize = whole(e, {"maxSize"}).value_or(0);
  q.msgCount = whole(e, {"msgCount"}).value_or(0);
  q.dlq = whole(e, {"dlq"}).value_or(0);
  if (const Json* s = at(e, {"requiresSession"}); s && s->is_boolean()) q.requiresSession = s->get<bool>();
  if (auto d = whole(e, {"maxDelivery"}); d && *d <= std::numeric_limits<std::int32_t>::max())
    q.maxDelivery = static_cast<std::int32_t>(*d);
  q.lockDuration = text_or(e, {"lockDuration"});
  q.defaultTtl = text_or(e, {"defaultTtl"});
  q.autoDelete = text_or(e, {"autoDelete"});
  return q;
}

// Every leading `prefix` removed.
std::string_view strip_leading(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string_view strip_trailing(std::string_view s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

}  // namespace

std::string_view sb_namespace_short_name(std::string_view ns) { return ns.substr(0, ns.find('.')); }

AzResult<std::string> find_sb_namespace_group(const std::string& ns,
                                              const std::optional<std::string>& subscription_id) {
  std::string name(sb_namespace_short_name(ns));
  std::vector<std::string> args = {
      "resource",          "list", "--name", name, "--resource-type", "Microsoft.ServiceBus/namespaces", "--query",
      "[0].resourceGroup", "-o",   "tsv"};
  if (subscription_id) args.insert(args.end(), {"--subscription", *subscription_id});
  auto out = run_az_cli(args);
  if (!out) return out;
  if (out->empty() || *out == "None" || *out == "null")
    return std::unexpected(
        AzCliError::other(fmt::format("Namespace '{}' not found in active subscription — check az login", name)));
  return out;
}

AzResult<std::vector<SbQueueInfo>> list_sb_queues_with_stats(const std::string& subscription_id,
                                                             const std::string& resource_group, const std::string& ns) {
  auto out =
      run_az_cli({"servicebus", "queue", "list", "--subscription", subscription_id, "--resource-group", resource_group,
                  "--namespace-name", std::string(sb_namespace_short_name(ns)), "--query", kQueuesQuery, "-o", "json"});
  if (!out) return std::unexpected(out.error());
  auto doc = parse_output(*out);
  if (!doc) return std::unexpected(doc.error());
  std::vector<SbQueueInfo> queues;
  if (doc->is_array())
    for (const auto& e : *doc) queues.push_back(queue_info(e));
  std::stable_sort(queues.begin(), queues.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return queues;
}

AzResult<std::vector<SbQueueInfo>> list_namespace_queues(const std::string& subscription_id,
                                                         const std::string& link_group, const std::string& ns) {
  auto group = find_sb_namespace_group(ns, subscription_id.empty() ? std::nullopt : std::optional(subscription_id));
  if (!group && group.error().is_not_logged_in()) return std::unexpected(group.error());
  return list_sb_queues_with_stats(subscription_id, group ? *group : link_group, ns);
}

AzResult<SbQueueCounts> get_sb_queue_counts(const std::string& resource_group, const std::string& ns,
                                            const std::string& queue) {
  auto out =
      run_az_cli({"servicebus", "queue", "show", "--resource-group", resource_group, "--namespace-name",
                  std::string(sb_namespace_short_name(ns)), "--name", queue, "--query", kCountsQuery, "-o", "json"});
  if (!out) return std::unexpected(out.error());
  auto doc = parse_output(*out);
  if (!doc) return std::unexpected(doc.error());
  using azjson::whole;
  return SbQueueCounts{whole(*doc, {"active"}).value_or(0), whole(*doc, {"dlq"}).value_or(0),
                       whole(*doc, {"size"}).value_or(0)};
}

AzResult<std::vector<SbNamespaceEntry>> list_sb_namespaces() {
  auto out = run_az_cli({"servicebus", "namespace", "list", "--query", kNamespacesQuery, "-o", "json"});
  if (!out) return std::unexpected(out.error());
  auto doc = parse_output(*out);
  if (!doc) return std::unexpected(doc.error());
  std::vector<SbNamespaceEntry> entries;
  if (!doc->is_array()) return entries;
  for (const auto& e : *doc) {
    std::string name = azjson::text_or(e, {"name"});
    if (name.empty()) continue;
    std::string fqdn = azjson::text_or(e, {"fqdn"});
    std::string_view host = strip_leading(fqdn, "https://");
    host = strip_trailing(strip_trailing(host, ":443/"), "/");
    entries.push_back({std::move(name), std::string(host), azjson::text_or(e, {"rg"})});
  }
  return entries;
}

AzResult<std::string> get_group_subscription_id(const std::string& resource_group) {
  auto out = run_az_cli({"group", "show", "--name", resource_group, "--query", "id", "-o", "tsv"});
  if (!out) return out;
  auto pieces = split(*out, "/");
  if (pieces.size() >= 3 && pieces[1] == "subscriptions") return std::string(pieces[2]);
  return std::unexpected(
      AzCliError::other(fmt::format("Could not parse subscription ID from group metadata: {}", *out)));
}

AzResult<std::vector<std::string>> list_sb_namespace_names(const std::string& subscription_id) {
  auto out = run_az_cli(
      {"servicebus", "namespace", "list", "--subscription", subscription_id, "--query", "[].name", "-o", "tsv"});
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> names;
  for (auto line : split(*out, "\n"))
    if (auto name = trim(line); !name.empty()) names.emplace_back(name);
  return names;
}

AzResult<std::string> get_sb_connection_string(const std::string& ns, const std::string& subscription_id,
                                               const std::string& link_group) {
  if (ns.empty())
    return std::unexpected(AzCliError::other("Service Bus namespace is not set — fill in the Namespace field above"));
  // The key listing needs the namespace's resource group: the namespace's own, as Azure
  // knows it, else the workspace link's.
  auto group = find_sb_namespace_group(ns, subscription_id.empty() ? std::nullopt : std::optional(subscription_id));
  if (!group && (group.error().is_not_logged_in() || link_group.empty())) return group;
  const std::string rg = group ? *group : link_group;
  std::vector<std::string> args = {"servicebus", "namespace", "authorization-rule", "keys", "list"};
  if (!subscription_id.empty()) args.insert(args.end(), {"--subscription", subscription_id});
  args.insert(args.end(), {"--resource-group", rg, "--namespace-name", std::string(sb_namespace_short_name(ns)),
                           "--name", "RootManageSharedAccessKey", "--query", "primaryConnectionString", "-o", "tsv"});
  auto out = run_az_cli(args);
  if (out && (out->empty() || *out == "None" || *out == "null"))
    return std::unexpected(AzCliError::other(fmt::format(
        "Namespace '{}' has no RootManageSharedAccessKey rule — copy a connection string from the portal instead",
        sb_namespace_short_name(ns))));
  return out;
}

AzResult<AppConfigKeyValues> list_app_config_keys(const std::string& endpoint,
                                                  const std::optional<std::string>& label) {
  // The endpoint comes from the project's settings and the listing rides on the user's
  // sign-in: only a store host of App Configuration is asked.
  if (!is_app_config_endpoint(endpoint))
    return std::unexpected(AzCliError::other(
        fmt::format("Not an App Configuration endpoint (https://NAME.azconfig.io): {} — nothing was sent", endpoint)));
  // "--all": the CLI stops at 100 key-values otherwise. Without a label the listing asks
  // for the unlabelled keys ("\0" is the CLI's word for no label), not for every label.
  std::vector<std::string> args = {"appconfig", "kv",          "list",    "--endpoint",
                                   endpoint,    "--auth-mode", "login",   "--fields",
                                   "key",       "value",       "label",   "--all",
                                   "-o",        "json",        "--label", label ? *label : std::string(kNoLabel)};
  auto r = run_az_raw(args);
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) {
    // This listing looks at the error output alone.
    if (has_sign_in_marker(r->err)) return std::unexpected(AzCliError::sign_in_failure(r->err));
    return std::unexpected(AzCliError::other(std::string(trim(r->err))));
  }
  AppConfigKeyValues kv;
  auto doc = parse_json(r->out);
  if (!doc || !doc->is_array()) return kv;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& e : *doc) {
    auto key = azjson::text(e, {"key"});
    auto value = azjson::text(e, {"value"});
    if (!key || !value) continue;
    // The unlabelled column keeps only unlabelled keys, whatever the CLI sent back.
    if (!label && !azjson::text_or(e, {"label"}).empty()) continue;
    auto [at, fresh] = index.try_emplace(*key, kv.size());
    if (fresh) kv.emplace_back(std::move(*key), std::move(*value));
    else kv[at->second].second = std::move(*value);
  }
  return kv;
}

}  // namespace corvane
