#include "services/azure_cli/event_grid.h"

#include "services/azure_cli/json_fields.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane {

namespace {

using azjson::text;
using azjson::text_or;

// Runs one listing (outputs left untrimmed) and reads it as a JSON array.
AzResult<Json> run_listing(const std::vector<std::string>& args, const char* parse_message) {
  auto r = run_az_raw(args);
  if (!r) return std::unexpected(r.error());
  if (r->exit_code != 0) return std::unexpected(classify_az_failure(r->out, r->err));
  auto doc = parse_json(r->out);
  std::string why;
  if (!doc) why = doc.error().message;
  else if (!doc->is_array()) why = fmt::format("expected an array, found {}", doc->type_name());
  if (!why.empty()) return std::unexpected(AzCliError::other(fmt::format(fmt::runtime(parse_message), why)));
  return std::move(*doc);
}

template <class T, class Map>
AzResult<std::vector<T>> map_listing(const std::vector<std::string>& args, const char* parse_message, Map map) {
  auto doc = run_listing(args, parse_message);
  if (!doc) return std::unexpected(doc.error());
  std::vector<T> out;
  for (const auto& e : *doc) out.push_back(map(e));
  return out;
}

std::vector<std::string> listing_args(std::vector<std::string> head, std::vector<std::string> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), {"-o", "json"});
  return head;
}

std::string after_last_slash(const std::string& s) {
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Where a destination delivers: a webhook's URL (the service returns only its base URL,
// "endpointBaseUrl", and leaves "endpointUrl" null), else the resource id of an Azure
// function, queue or hub. The CLI prints these fields on the destination itself; the
// REST form nests them under "properties", which is read when the flat one has none.
std::string destination_endpoint(const Json& v) {
  for (const Json* d : {azjson::at(v, {"destination"}), azjson::at(v, {"destination", "properties"})}) {
    if (!d) continue;
    for (const char* key : {"endpointUrl", "endpointBaseUrl", "resourceId"})
      if (auto t = text(*d, {key}); t && !t->empty()) return *t;
  }
  return {};
}

// The list, or an empty one for any failure but an expired sign-in.
template <class T>
AzResult<std::vector<T>> or_empty(AzResult<std::vector<T>> r) {
  if (!r && !r.error().is_not_logged_in()) return std::vector<T>();
  return r;
}

}  // namespace

EventGridTopic map_event_grid_topic(const Json& v) {
  EventGridTopic t;
  t.name = text_or(v, {"name"});
  if (auto id = text(v, {"id"})) {
    constexpr std::string_view marker = "/resourceGroups/";
    if (auto at = id->find(marker); at != std::string::npos) {
      auto start = at + marker.size();
      t.resource_group = id->substr(start, id->find('/', start) - start);
    }
  }
  t.endpoint = text_or(v, {"endpoint"});
  t.location = text_or(v, {"location"});
  t.input_schema = text_or(v, {"inputSchema"}, "EventGridSchema");
  return t;
}

EventGridSystemTopic map_event_grid_system_topic(const Json& v) {
  return {text_or(v, {"name"}), text_or(v, {"source"}), text_or(v, {"topicType"})};
}

// One value of an advanced filter as the user reads it: a text as it is, a number in its
// shortest form, a boolean as true or false, a range (a pair of numbers) as "[low, high]";
// none for anything else.
namespace {

std::optional<std::string> filter_value_text(const Json& x) {
  if (x.is_string()) return x.get<std::string>();
  if (x.is_boolean()) return std::string(x.get<bool>() ? "true" : "false");
  if (x.is_number_integer()) return x.dump();
  if (x.is_number_float()) return fmt::format("{}", x.get<double>());
  if (x.is_array()) {
    std::vector<std::string> parts;
    for (const auto& y : x) {
      if (!y.is_number()) return std::nullopt;
      parts.push_back(filter_value_text(y).value_or(""));
    }
    return fmt::format("[{}]", fmt::join(parts, ", "));
  }
  return std::nullopt;
}

}  // namespace

EventSubscriptionInfo parse_event_subscription(const Json& v, const std::string& topic_name) {
  EventSubscriptionInfo s;
  s.name = text_or(v, {"name"});
  s.topic = !topic_name.empty() ? topic_name : after_last_slash(text_or(v, {"topic"}));
  s.topic_type = text_or(v, {"topicType"});
  s.provisioning_state = text_or(v, {"provisioningState"});
  s.endpoint_type = text_or(v, {"destination", "endpointType"});
  s.endpoint = destination_endpoint(v);
  if (const Json* types = azjson::at(v, {"filter", "includedEventTypes"}); types && types->is_array())
    for (const auto& t : *types)
      if (t.is_string()) s.included_event_types.push_back(t.get<std::string>());
  if (auto begins = text_or(v, {"filter", "subjectBeginsWith"}); !begins.empty())
    s.filters.emplace_back("Subject begins with", std::move(begins));
  if (auto ends = text_or(v, {"filter", "subjectEndsWith"}); !ends.empty())
    s.filters.emplace_back("Subject ends with", std::move(ends));
  if (const Json* advanced = azjson::at(v, {"filter", "advancedFilters"}); advanced && advanced->is_array())
    for (const auto& f : *advanced) {
      std::string label = fmt::format("{} {}", text_or(f, {"key"}, "?"), text_or(f, {"operatorType"}, "?"));
      std::string value;
      if (const Json* values = azjson::at(f, {"values"}); values && values->is_array()) {
        std::vector<std::string> texts;
        for (const auto& x : *values)
          if (auto t = filter_value_text(x)) texts.push_back(std::move(*t));
        value = fmt::format("{}", fmt::join(texts, ", "));
      } else if (const Json* one = azjson::at(f, {"value"})) {
        value = filter_value_text(*one).value_or("");
      }
      s.filters.emplace_back(std::move(label), std::move(value));
    }
  return s;
}

AzResult<std::vector<EventGridTopic>> list_event_grid_topics(const std::string& subscription_id) {
  return map_listing<EventGridTopic>(listing_args({"eventgrid", "topic", "list"}, {"--subscription", subscription_id}),
                                     "parse topics: {}", map_event_grid_topic);
}

AzResult<std::vector<EventGridSystemTopic>> list_event_grid_system_topics(const std::string& subscription_id,
                                                                          const std::string& resource_group) {
  return map_listing<EventGridSystemTopic>(
      listing_args({"eventgrid", "system-topic", "list"},
                   {"--subscription", subscription_id, "--resource-group", resource_group}),
      "parse topics: {}", map_event_grid_system_topic);
}

AzResult<std::vector<EventSubscriptionInfo>> list_topic_subscriptions(const std::string& subscription_id,
                                                                      const std::string& resource_group,
                                                                      const std::string& topic_name) {
  return map_listing<EventSubscriptionInfo>(
      listing_args({"eventgrid", "topic", "event-subscription", "list"},
                   {"--subscription", subscription_id, "--resource-group", resource_group, "--topic-name", topic_name}),
      "parse subscriptions: {}", [&](const Json& e) { return parse_event_subscription(e, topic_name); });
}

AzResult<std::vector<EventSubscriptionInfo>> list_system_topic_subscriptions(const std::string& subscription_id,
                                                                             const std::string& resource_group,
                                                                             const std::string& system_topic_name) {
  return map_listing<EventSubscriptionInfo>(
      listing_args({"eventgrid", "system-topic", "event-subscription", "list"},
                   {"--subscription", subscription_id, "--resource-group", resource_group, "--system-topic-name",
                    system_topic_name}),
      "parse subscriptions: {}", [&](const Json& e) { return parse_event_subscription(e, system_topic_name); });
}

AzResult<EventGridConfig> fetch_event_grid_config(const std::string& subscription_id,
                                                  const std::string& resource_group) {
  EventGridConfig config;
  // The topic list is the load itself: its failure is reported, never shown as no topics.
  auto topics = list_event_grid_topics(subscription_id);
  if (!topics) return std::unexpected(topics.error());
  for (auto& topic : *topics) {
    const std::string& group = topic.resource_group.empty() ? resource_group : topic.resource_group;
    auto subs = or_empty(list_topic_subscriptions(subscription_id, group, topic.name));
    if (!subs) return std::unexpected(subs.error());
    config.topics.emplace_back(std::move(topic), std::move(*subs));
  }
  auto system_topics = or_empty(list_event_grid_system_topics(subscription_id, resource_group));
  if (!system_topics) return std::unexpected(system_topics.error());
  for (auto& topic : *system_topics) {
    auto subs = or_empty(list_system_topic_subscriptions(subscription_id, resource_group, topic.name));
    if (!subs) return std::unexpected(subs.error());
    config.system_topics.emplace_back(std::move(topic), std::move(*subs));
  }
  return config;
}

}  // namespace corvane
