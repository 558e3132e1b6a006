#pragma once
// The Event Grid configuration of one Azure environment through the Azure CLI: custom
// topics of a subscription, system topics of a resource group, and the event
// subscriptions of each, as flat records for the side-by-side comparison.
#include "core/json.h"
#include "services/azure_cli/az_cli.h"

#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct EventGridTopic {
  std::string name;
  std::string resource_group;  // from the topic's resource id
  std::string endpoint;
  std::string location;
  std::string input_schema;
  bool operator==(const EventGridTopic&) const = default;
};

struct EventGridSystemTopic {
  std::string name;
  std::string source;
  std::string topic_type;
  bool operator==(const EventGridSystemTopic&) const = default;
};

struct EventSubscriptionInfo {
  std::string name;
  std::string topic;
  std::string topic_type;
  std::string endpoint_type;
  std::string endpoint;  // the destination's URL or resource id
  std::vector<std::string> included_event_types;
  std::vector<std::pair<std::string, std::string>> filters;  // (label, value)
  std::string provisioning_state;
  bool operator==(const EventSubscriptionInfo&) const = default;
};

// Each topic with its event subscriptions, in the CLI's order.
struct EventGridConfig {
  std::vector<std::pair<EventGridTopic, std::vector<EventSubscriptionInfo>>> topics;
  std::vector<std::pair<EventGridSystemTopic, std::vector<EventSubscriptionInfo>>> system_topics;
  bool operator==(const EventGridConfig&) const = default;
};

// Any failure of the topic listing is reported; a later listing that fails leaves its
// part empty, except for an expired sign-in, which is reported.
AzResult<EventGridConfig> fetch_event_grid_config(const std::string& subscription_id,
                                                  const std::string& resource_group);

AzResult<std::vector<EventGridTopic>> list_event_grid_topics(const std::string& subscription_id);
AzResult<std::vector<EventGridSystemTopic>> list_event_grid_system_topics(const std::string& subscription_id,
                                                                          const std::string& resource_group);
AzResult<std::vector<EventSubscriptionInfo>> list_topic_subscriptions(const std::string& subscription_id,
                                                                      const std::string& resource_group,
                                                                      const std::string& topic_name);
AzResult<std::vector<EventSubscriptionInfo>> list_system_topic_subscriptions(const std::string& subscription_id,
                                                                             const std::string& resource_group,
                                                                             const std::string& system_topic_name);

EventGridTopic map_event_grid_topic(const Json& v);
EventGridSystemTopic map_event_grid_system_topic(const Json& v);
EventSubscriptionInfo parse_event_subscription(const Json& v, const std::string& topic_name);

}  // namespace corvane
