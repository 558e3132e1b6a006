#pragma once
// Typed wrappers over single Azure CLI commands about the project's resources: resource
// groups and subscriptions, Service Bus namespaces and queues, a namespace's connection
// string and the key-values of an App Configuration store. All of them block.
#include "services/azure_cli/az_cli.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// One queue of a namespace, named after the keys of the listing query.
struct SbQueueInfo {
  std::string name;
  std::string status = "Active";
  std::uint64_t maxSize = 0;  // megabytes
  std::uint64_t msgCount = 0;
  std::uint64_t dlq = 0;
  bool requiresSession = false;
  std::int32_t maxDelivery = 10;
  std::string lockDuration{};
  std::string defaultTtl{};
  std::string autoDelete{};
  bool operator==(const SbQueueInfo&) const = default;
};

struct SbQueueCounts {
  std::uint64_t active = 0;
  std::uint64_t dead_lettered = 0;
  std::uint64_t size_bytes = 0;
  bool operator==(const SbQueueCounts&) const = default;
};

struct SbNamespaceEntry {
  std::string name;
  std::string host;
  std::string resource_group;
  bool operator==(const SbNamespaceEntry&) const = default;
};

// The key-values of one store and label in the CLI's order, each key once: a repeated
// key keeps its first place and takes the last value.
using AppConfigKeyValues = std::vector<std::pair<std::string, std::string>>;

// The namespace name of a name or host name: the text before its first ".".
std::string_view sb_namespace_short_name(std::string_view ns);

AzResult<std::string> find_sb_namespace_group(const std::string& ns, const std::optional<std::string>& subscription_id);
AzResult<std::vector<SbQueueInfo>> list_sb_queues_with_stats(const std::string& subscription_id,
                                                             const std::string& resource_group, const std::string& ns);
// The queues of a namespace asked of the namespace's own resource group, which need not
// be the group of the link that names it: the group is looked up first and `link_group`
// stands in only when the lookup finds none. An expired sign-in ends it at the lookup.
AzResult<std::vector<SbQueueInfo>> list_namespace_queues(const std::string& subscription_id,
                                                         const std::string& link_group, const std::string& ns);
AzResult<SbQueueCounts> get_sb_queue_counts(const std::string& resource_group, const std::string& ns,
                                            const std::string& queue);
AzResult<std::vector<SbNamespaceEntry>> list_sb_namespaces();
AzResult<std::string> get_group_subscription_id(const std::string& resource_group);
AzResult<std::vector<std::string>> list_sb_namespace_names(const std::string& subscription_id);
// The namespace's primary connection string of its RootManageSharedAccessKey rule; the
// resource group is looked up first, the link's group serving when the lookup fails.
AzResult<std::string> get_sb_connection_string(const std::string& ns, const std::string& subscription_id,
                                               const std::string& link_group = {});
AzResult<AppConfigKeyValues> list_app_config_keys(const std::string& endpoint, const std::optional<std::string>& label);

}  // namespace corvane
