/*
 * Runs the Event Grid listings against a scripted `az` and checks both the values they build and
 * the exact commands they issue. The Args constant and builders serve twice, as the key a rule
 * answers to and as the expected entry in calls(), so a changed flag or flag order fails on either
 * side. Mapper and parser tests feed Json straight in and start no process. The fetch tests go
 * through the whole chain, topics first and subscriptions per topic, and separate failures that
 * are tolerated from those that end the load.
 */
#include "services/azure_cli/fake_az.h"
#include "services/azure_cli/event_grid.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace corvane::testing;

using Filters = std::vector<std::pair<std::string, std::string>>;

// Has to stay above kTopics: objects at namespace scope are initialised in order of definition,
// and kTopics copies this string while it is being built.
const std::string kSub = "S";

// Carries no --resource-group, so the answer spans the subscription and each topic's group has to
// be read out of its id.
const Args kTopics = {"eventgrid", "topic", "list", "--subscription", kSub, "-o", "json"};
// Unlike the topic list, this one is narrowed to a group, so the caller has to supply `rg`.
Args system_topics(const std::string& rg) {
  return {"eventgrid", "system-topic", "list", "--subscription", kSub, "--resource-group", rg, "-o", "json"};
}
Args topic_subs(const std::string& rg, const std::string& topic) {
  return {"eventgrid",
          "topic",
          "event-subscription",
          "list",
          "--subscription",
          kSub,
          "--resource-group",
          rg,
          "--topic-name",
          topic,
          "-o",
          "json"};
}
// Differs from topic_subs in the second word and in --system-topic-name; a rule for one builder
// never answers a call made for the other.
Args system_topic_subs(const std::string& rg, const std::string& topic) {
  return {"eventgrid",
          "system-topic",
          "event-subscription",
          "list",
          "--subscription",
          kSub,
          "--resource-group",
          rg,
          "--system-topic-name",
          topic,
          "-o",
          "json"};
}

// t1 takes "rg-a" from its id. t2 ends up with an empty group and endpoint and with
// "EventGridSchema", the schema the mapper also gives a value that has no fields.
TEST(EventGridTopics, ResourceGroupFromTheIdAndDefaults) {
  FakeAz az;
  az.on_file(kTopics, "eventgrid-topics.json");
  auto topics = list_event_grid_topics(kSub);
  ASSERT_TRUE(topics);
  EXPECT_EQ(*topics,
            (std::vector<EventGridTopic>{{"t1", "rg-a", "https://t1.westeurope-1.eventgrid.azure.net/api/events",
                                          "westeurope", "CloudEventSchemaV1_0"},
                                         {"t2", "", "", "northeurope", "EventGridSchema"}}));
  EXPECT_EQ(az.calls(), Calls{kTopics});
}

TEST(EventGridTopics, MapperEdgeCases) {
  // The group may be the last segment of the id, with no slash after it. An inputSchema that is
  // present but empty stays empty and does not turn into the default.
  EXPECT_EQ(map_event_grid_topic(Json::parse(R"({"id": "/x/resourceGroups/rg-end", "inputSchema": ""})")),
            (EventGridTopic{"", "rg-end", "", "", ""}));
  // The segment name is matched by case: "resourcegroups" in lower case yields no group, although
  // a name follows it.
  EXPECT_EQ(
      map_event_grid_topic(Json::parse(R"({"id": "/x/resourcegroups/rg/y", "inputSchema": null})")).resource_group, "");
  // A value that is not an object is mapped to defaults, so one odd element cannot fail a whole
  // listing.
  EXPECT_EQ(map_event_grid_topic(Json::parse("42")), (EventGridTopic{"", "", "", "", "EventGridSchema"}));
  EXPECT_EQ(
      map_event_grid_system_topic(Json::parse(
          R"({"name": "st", "source": "/subscriptions/S/resourceGroups/G/providers/Microsoft.Storage/storageAccounts/acc", "topicType": "Microsoft.Storage.StorageAccounts"})")),
      (EventGridSystemTopic{"st", "/subscriptions/S/resourceGroups/G/providers/Microsoft.Storage/storageAccounts/acc",
                            "Microsoft.Storage.StorageAccounts"}));
}

// Every filter is flattened to a label and a text: the two subject filters first, then the others
// as "key operator". Lists are joined with a comma and a space, so the numbers 1 and 2 read "1,
// 2", and a boolean reads "true". In "? ?" a question mark takes the place of key and operator,
// which keeps the filter visible with its value.
TEST(EventGridSubscriptions, FiltersInOrderAndEndpointFallback) {
  FakeAz az;
  az.on_file(topic_subs("rg-a", "t1"), "eventgrid-subscriptions-t1.json");
  auto subs = list_topic_subscriptions(kSub, "rg-a", "t1");
  ASSERT_TRUE(subs);
  ASSERT_EQ(subs->size(), 2u);
  const auto& s = (*subs)[0];
  EXPECT_EQ(s.name, "to-orders");
  EXPECT_EQ(s.topic, "t1");
  EXPECT_EQ(s.topic_type, "");
  EXPECT_EQ(s.endpoint_type, "AzureFunction");
  EXPECT_EQ(s.endpoint, "/subscriptions/S/resourceGroups/rg-a/providers/Microsoft.Web/sites/orders/functions/OnOrder");
  EXPECT_EQ(s.included_event_types, (std::vector<std::string>{"Orders.Created", "Orders.Cancelled"}));
  EXPECT_EQ(s.filters, (Filters{{"Subject begins with", "/orders/"},
                                {"Subject ends with", ".json"},
                                {"data.kind StringIn", "a, b"},
                                {"data.flag BoolEquals", "true"},
                                {"? ?", "x"},
                                {"data.n NumberIn", "1, 2"},
                                {"data.mixed StringIn", "p, 3, q"},
                                {"data.v StringContains", "needle"}}));
  EXPECT_EQ(s.provisioning_state, "Succeeded");
  // An unresolved endpoint is left empty while its type is kept, so the subscription is still
  // listed.
  const auto& plain = (*subs)[1];
  EXPECT_TRUE(plain.filters.empty());
  EXPECT_TRUE(plain.included_event_types.empty());
  EXPECT_EQ(plain.endpoint, "");
  EXPECT_EQ(plain.endpoint_type, "ServiceBusQueue");
}

// Pins the precedence: endpointUrl before endpointBaseUrl, flat fields before those under
// "properties", and null, empty or non-string values passed over. In the third case both URLs are
// set, and the full one wins with its "?code=1".
TEST(EventGridSubscriptions, EndpointOfTheDestinationAsTheCliPrintsItOrNestedAsInRest) {
  const std::pair<const char*, const char*> cases[] = {
      // The CLI: a webhook's base URL beside a null full URL, a function's resource id.
      {R"({"endpointType": "WebHook", "endpointUrl": null, "endpointBaseUrl": "https://h.example/api/x"})",
       "https://h.example/api/x"},
      {R"({"endpointType": "AzureFunction", "resourceId": "/subscriptions/S/providers/Microsoft.Web/sites/f/functions/g"})",
       "/subscriptions/S/providers/Microsoft.Web/sites/f/functions/g"},
      {R"({"endpointType": "WebHook", "endpointUrl": "https://h.example/full?code=1", "endpointBaseUrl": "https://h.example/full"})",
       "https://h.example/full?code=1"},
      // The REST form under "properties".
      {R"({"endpointType": "WebHook", "properties": {"endpointUrl": null, "endpointBaseUrl": "https://r.example/b"}})",
       "https://r.example/b"},
      {R"({"endpointType": "WebHook", "properties": {"endpointUrl": "https://r.example/u"}})", "https://r.example/u"},
      {R"({"endpointType": "AzureFunction", "properties": {"resourceId": "/subscriptions/S/x/functions/y"}})",
       "/subscriptions/S/x/functions/y"},
      // The flat field wins over a nested one; empty and missing fields give nothing.
      {R"({"endpointBaseUrl": "https://flat.example", "properties": {"endpointBaseUrl": "https://nested.example"}})",
       "https://flat.example"},
      {R"({"endpointUrl": "", "endpointBaseUrl": null, "resourceId": 5})", ""},
      {R"({"endpointType": "WebHook"})", ""},
      {R"("WebHook")", ""},
  };
  for (auto [destination, want] : cases) {
    // The destination is spliced in as raw JSON, which lets the last case put a plain string where
    // an object is expected.
    auto v = Json::parse(std::string(R"({"name": "s", "destination": )") + destination + "}");
    EXPECT_EQ(parse_event_subscription(v, "t").endpoint, want) << destination;
  }
}

// A name passed by the caller wins. Otherwise the text after the last slash of the topic id is
// taken, and an id without a slash is used whole.
TEST(EventGridSubscriptions, TopicNameFromTheTopicIdWhenNoneIsGiven) {
  auto v = Json::parse(R"({"topic": "/subscriptions/S/resourceGroups/G/providers/Microsoft.EventGrid/topics/t1"})");
  EXPECT_EQ(parse_event_subscription(v, "").topic, "t1");
  EXPECT_EQ(parse_event_subscription(v, "given").topic, "given");
  EXPECT_EQ(parse_event_subscription(Json::parse(R"({"topic": "bare"})"), "").topic, "bare");
}

TEST(EventGridListings, OutputsAreNotTrimmedAndNonArraysFail) {
  // The first five rules share one argument list and answer once each, so the five topic listings
  // below must run in this order.
  FakeAz az;
  az.on(kTopics, R"({"value": []})", 0, "", 1)
      .on(kTopics, "", 0, "", 1)
      .on(kTopics, "", 1, "  \n", 1)
      .on(kTopics, "Traceback ... ImportError\n", 1, "", 1)
      .on(kTopics, "", 1, kExpiredText, 1)
      .on(system_topics("g"), "nope")
      .on(system_topic_subs("g", "st"), "{}");
  // An object wrapping a "value" array is not unwrapped; it counts as the wrong shape. Empty
  // output with exit code 0 is a parse error too, not an empty list.
  EXPECT_EQ(list_event_grid_topics(kSub).error(), AzCliError::other("parse topics: expected an array, found object"));
  EXPECT_TRUE(list_event_grid_topics(kSub).error().message.starts_with("parse topics: parse error"));
  // The error text is kept to the last space and newline. When the error output is empty, as in
  // the next expectation, the standard output becomes the message.
  EXPECT_EQ(list_event_grid_topics(kSub).error(), AzCliError::other("  \n"));
  EXPECT_EQ(list_event_grid_topics(kSub).error(), AzCliError::other("Traceback ... ImportError\n"));
  EXPECT_EQ(list_event_grid_topics(kSub).error(), AzCliError::not_logged_in());
  EXPECT_TRUE(list_event_grid_system_topics(kSub, "g").error().message.starts_with("parse topics: parse error"));
  EXPECT_EQ(list_system_topic_subscriptions(kSub, "g", "st").error(),
            AzCliError::other("parse subscriptions: expected an array, found object"));
}

TEST(EventGridConfig, EveryTopicWithItsSubscriptionsListedInItsOwnGroup) {
  FakeAz az;
  az.on_file(kTopics, "eventgrid-topics.json")
      .on_file(topic_subs("rg-a", "t1"), "eventgrid-subscriptions-t1.json")
      .on(topic_subs("rg-given", "t2"), "", 1, "ERROR: (ResourceNotFound) gone")
      .on(system_topics("rg-given"),
          R"([{"name": "st1", "topicType": "Microsoft.Storage.StorageAccounts"}, {"name": "st2"}])")
      .on(system_topic_subs("rg-given", "st1"), R"([{"name": "blob-created"}])")
      .on(system_topic_subs("rg-given", "st2"), "[]");
  // "rg-given" is only a fallback for topics: t1 is asked in "rg-a" from its id, and t2, which has
  // no group, in "rg-given". System topics are listed in the given group directly.
  auto config = fetch_event_grid_config(kSub, "rg-given");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->topics.size(), 2u);
  EXPECT_EQ(config->topics[0].first.name, "t1");
  EXPECT_EQ(config->topics[0].second.size(), 2u);
  EXPECT_EQ(config->topics[1].first.name, "t2");
  EXPECT_TRUE(config->topics[1].second.empty());  // its listing failed
  ASSERT_EQ(config->system_topics.size(), 2u);
  EXPECT_EQ(config->system_topics[0].first, (EventGridSystemTopic{"st1", "", "Microsoft.Storage.StorageAccounts"}));
  ASSERT_EQ(config->system_topics[0].second.size(), 1u);
  // The answer for st1 names no topic, so the name must come from the listing that asked.
  EXPECT_EQ(config->system_topics[0].second[0].topic, "st1");
  EXPECT_TRUE(config->system_topics[1].second.empty());
  // Also fixes the order: the topics, the subscriptions of each, and only then the system topics
  // with theirs.
  EXPECT_EQ(az.calls(),
            (Calls{kTopics, topic_subs("rg-a", "t1"), topic_subs("rg-given", "t2"), system_topics("rg-given"),
                   system_topic_subs("rg-given", "st1"), system_topic_subs("rg-given", "st2")}));
}

TEST(EventGridConfig, FailedListingsLeaveEmptyListsButAnExpiredSignInIsReported) {
  {
    // Without the topic list there is nothing to show: its failure is the load's.
    FakeAz az;
    az.on_prefix({"eventgrid"}, "", 1, "ERROR: (AuthorizationFailed) no read access");
    EXPECT_EQ(fetch_event_grid_config(kSub, "g").error(),
              AzCliError::other("ERROR: (AuthorizationFailed) no read access"));
    // The prefix rule would answer any later call as well, so the single entry shows that the load
    // stopped after the topic list.
    EXPECT_EQ(az.calls(), (Calls{kTopics}));
  }
  {
    FakeAz az;
    // The exact rule comes first because the prefix rule matches the topic list too. With no
    // topics and a failing system topic list, the result is still a success holding an empty
    // config.
    az.on(kTopics, "[]").on_prefix({"eventgrid"}, "Traceback (most recent call last): ImportError", 1);
    EXPECT_EQ(fetch_event_grid_config(kSub, "g"), AzResult<EventGridConfig>(EventGridConfig{}));
    EXPECT_EQ(az.calls(), (Calls{kTopics, system_topics("g")}));
  }
  {
    FakeAz az;
    az.on_prefix({"eventgrid"}, "", 1, kExpiredText);
    EXPECT_EQ(fetch_event_grid_config(kSub, "g").error(), AzCliError::not_logged_in());
  }
  FakeAz az;
  // Here the topic list succeeds and the sign-in lapses on a subscription listing. That ends the
  // load, whereas "ResourceNotFound" for t2 above merely left its list empty.
  az.on_file(kTopics, "eventgrid-topics.json")
      .on_prefix({"eventgrid"}, "", 1, "Please run 'az login' to setup account.");
  EXPECT_EQ(fetch_event_grid_config(kSub, "g").error(), AzCliError::not_logged_in());
}

}  // namespace
}  // namespace corvane
