/*
 * Exercises the Service Bus and App Configuration lookups against a scripted `az`, comparing
 * results together with the argument lists that produced them. Several Service Bus operations run
 * in two steps: the namespace's own resource group is looked up first, and the real command is
 * then sent to that group, or to the group of the link when the lookup finds none. A lapsed
 * sign-in stops the chain at once. The App Configuration tests add a check made before any process
 * starts, on the host the request would go to.
 */
#include "services/azure_cli/fake_az.h"
#include "services/azure_cli/resources.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace corvane::testing;

// Compared as one argument, so even a changed space breaks the match. The aliases before each
// colon are the keys the JSON answers use, such as maxSize for maxSizeInMegabytes.
const std::string kQueues =
    "[].{name:name,status:status,maxSize:maxSizeInMegabytes,msgCount:countDetails.activeMessageCount,"
    "dlq:countDetails.deadLetterMessageCount,requiresSession:requiresSession,maxDelivery:maxDeliveryCount,"
    "lockDuration:lockDuration,defaultTtl:defaultMessageTimeToLive,autoDelete:autoDeleteOnIdle}";
// Has no leading "[]" because the show command returns a single object, not a list.
const std::string kCounts =
    "{active:countDetails.activeMessageCount,dlq:countDetails.deadLetterMessageCount,size:sizeInBytes}";

const AzCliError kExpired = AzCliError::not_logged_in();

// Expects the short name, without the host suffix. "[0]" takes the first match, and callers that
// pass a subscription append it at the very end, after "tsv".
Args group_lookup(const std::string& name) {
  return {"resource",          "list", "--name", name, "--resource-type", "Microsoft.ServiceBus/namespaces", "--query",
          "[0].resourceGroup", "-o",   "tsv"};
}

TEST(SbNamespaceGroup, LooksUpTheShortNameWithAnOptionalSubscription) {
  FakeAz az;
  az.on_prefix({"resource", "list"}, "rg-messaging\n");
  // The host is cut at its first dot, giving "sb-orders", and the newline that ends the output is
  // removed from the group.
  EXPECT_EQ(find_sb_namespace_group("sb-orders.servicebus.windows.net", std::nullopt),
            AzResult<std::string>("rg-messaging"));
  EXPECT_EQ(find_sb_namespace_group("plain", std::string("sub-1")), AzResult<std::string>("rg-messaging"));
  // Cutting at the first dot leaves an empty name here, and the lookup still runs with it, as the
  // last expected call shows.
  EXPECT_TRUE(find_sb_namespace_group(".dotfirst", std::nullopt));
  Args with_sub = group_lookup("plain");
  with_sub.insert(with_sub.end(), {"--subscription", "sub-1"});
  EXPECT_EQ(az.calls(), (Calls{group_lookup("sb-orders"), with_sub, group_lookup("")}));
}

// A lookup that matches nothing still exits with 0, so the text decides. It is trimmed before the
// comparison, which is why "  None \n" counts as well. The message carries the short name, not the
// host that was passed.
TEST(SbNamespaceGroup, EmptyNoneOrNullIsNotFound) {
  for (std::string out : {"", "None", "null", "  None \n"}) {
    FakeAz az;
    az.on_prefix({"resource"}, out);
    EXPECT_EQ(find_sb_namespace_group("sb-x.servicebus.windows.net", std::nullopt).error(),
              AzCliError::other("Namespace 'sb-x' not found in active subscription — check az login"))
        << out;
  }
  FakeAz az;
  // The comparison is by case: "NONE" is taken as the name of a group.
  az.on_prefix({"resource"}, "NONE");
  EXPECT_EQ(find_sb_namespace_group("sb-x", std::nullopt), AzResult<std::string>("NONE"));
}

// An element that is not an object stays in the list as a default entry instead of being dropped,
// so five elements give five queues. The host name is passed in, yet the command must carry the
// short name.
TEST(SbQueues, ListedWithStatsSortedByNameWithDefaults) {
  FakeAz az;
  const Args args = {"servicebus", "queue",
                     "list",       "--subscription",
                     "sub-1",      "--resource-group",
                     "rg",         "--namespace-name",
                     "sb-orders",  "--query",
                     kQueues,      "-o",
                     "json"};
  az.on_file(args, "sb-queues.json");
  auto queues = list_sb_queues_with_stats("sub-1", "rg", "sb-orders.servicebus.windows.net");
  ASSERT_TRUE(queues) << queues.error();
  EXPECT_EQ(az.calls(), Calls{args});
  ASSERT_EQ(queues->size(), 5u);
  const auto& q = *queues;
  EXPECT_EQ(q[0], SbQueueInfo{});  // not an object: all defaults, and the empty name sorts first
  EXPECT_EQ(q[1], (SbQueueInfo{"alpha", "Active", 1024, 3, 1, true, 5, "PT1M", "P14D", "P10675199DT2H48M5.4775807S"}));
  // A null status is "Active", a missing maxDelivery 10, a negative maxSize 0.
  EXPECT_EQ(q[2], (SbQueueInfo{"beta", "Active", 0, 0, 0, false, 10, "", "", ""}));
  EXPECT_EQ(q[3].lockDuration, "first");  // equal names keep the CLI's order
  EXPECT_EQ(q[4].lockDuration, "second");
  EXPECT_EQ(q[4].status, "");    // an empty status stays empty
  EXPECT_EQ(q[4].msgCount, 0u);  // fractional
}

TEST(SbQueues, AskedOfTheNamespacesOwnResourceGroup) {
  // Built in a lambda called on the spot so that the finished list can be const.
  const Args lookup = [] {
    Args a = group_lookup("sb-orders");
    a.insert(a.end(), {"--subscription", "sub-1"});
    return a;
  }();
  auto queues_in = [](const std::string& group) {
    return Args{"servicebus", "queue",
                "list",       "--subscription",
                "sub-1",      "--resource-group",
                group,        "--namespace-name",
                "sb-orders",  "--query",
                kQueues,      "-o",
                "json"};
  };
  {
    // The namespace lives in another group than the Logic App that links it.
    FakeAz az;
    // Only the looked-up group has a rule. Asking "rg-logic-app" instead would find no matching
    // answer, and the call list would differ.
    az.on(lookup, "rg-messaging\n").on(queues_in("rg-messaging"), R"([{"name": "orders"}])");
    auto q = list_namespace_queues("sub-1", "rg-logic-app", "sb-orders.servicebus.windows.net");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->size(), 1u);
    EXPECT_EQ(az.calls(), (Calls{lookup, queues_in("rg-messaging")}));
  }
  {
    // Not found (or the lookup fails otherwise): the link's group stands in.
    FakeAz az;
    az.on(lookup, "").on(queues_in("rg-logic-app"), "[]");
    // A default-constructed result holds a value, so the expectation is success with an empty
    // list, not an error.
    EXPECT_EQ(list_namespace_queues("sub-1", "rg-logic-app", "sb-orders"), AzResult<std::vector<SbQueueInfo>>());
    EXPECT_EQ(az.calls(), (Calls{lookup, queues_in("rg-logic-app")}));
  }
  {
    FakeAz az;
    // An expired sign-in is no "not found": trying the link's group would fail the same way, so
    // the lookup must be the single call.
    az.on(lookup, "", 1, kExpiredText);
    EXPECT_EQ(list_namespace_queues("sub-1", "rg-logic-app", "sb-orders").error(), kExpired);
    EXPECT_EQ(az.calls(), Calls{lookup});
  }
}

TEST(SbQueues, ValidJsonOfAnotherShapeIsEmptyAndInvalidJsonFails) {
  FakeAz az;
  // The first two rules answer once each, and the third has no limit and serves what follows. An
  // object in place of the array gives no queues, while text that is not JSON is an error.
  az.on_prefix({"servicebus", "queue", "list"}, R"({"value": []})", 0, "", 1)
      .on_prefix({"servicebus", "queue", "list"}, "not json", 0, "", 1)
      .on_prefix({"servicebus", "queue", "list"}, "", 1, kExpiredText);
  EXPECT_EQ(list_sb_queues_with_stats("s", "g", "n"), AzResult<std::vector<SbQueueInfo>>());
  auto bad = list_sb_queues_with_stats("s", "g", "n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AzCliError::Other);
  // "not json" breaks at its second character, since "n" could still begin "null" but "no" cannot.
  // Only the start is compared because the rest is the JSON library's wording.
  EXPECT_TRUE(bad.error().message.starts_with("parse error at line 1, column 2")) << bad.error().message;
  EXPECT_EQ(list_sb_queues_with_stats("s", "g", "n").error(), kExpired);
}

TEST(SbQueueCounts, ActiveDeadLetteredAndSize) {
  FakeAz az;
  // Carries no --subscription, so the command runs against whichever one is active.
  const Args args = {"servicebus", "queue",  "show",   "--resource-group", "rg",    "--namespace-name",
                     "sb-orders",  "--name", "orders", "--query",          kCounts, "-o",
                     "json"};
  az.on(args, R"({"active": 12, "dlq": 2, "size": 40960})", 0, "", 1)
      .on(args, R"({"active": -1, "dlq": null})", 0, "", 1)
      .on(args, "[1,2,3]", 0, "", 1);
  EXPECT_EQ(get_sb_queue_counts("rg", "sb-orders.servicebus.windows.net", "orders"),
            AzResult<SbQueueCounts>(SbQueueCounts{12, 2, 40960}));
  // A negative, null or missing number falls back to the default, and so does a whole answer of
  // another shape, such as the array in the next call. Neither is reported as an error.
  EXPECT_EQ(get_sb_queue_counts("rg", "sb-orders", "orders"), AzResult<SbQueueCounts>(SbQueueCounts{}));
  EXPECT_EQ(get_sb_queue_counts("rg", "sb-orders", "orders"), AzResult<SbQueueCounts>(SbQueueCounts{}));
  EXPECT_EQ(az.calls(), Calls(3, args));
}

TEST(SbNamespaces, HostFromTheEndpointAndNamelessEntriesDropped) {
  FakeAz az;
  const Args args = {
      "servicebus", "namespace", "list", "--query", "[].{name:name,fqdn:serviceBusEndpoint,rg:resourceGroup}",
      "-o",         "json"};
  az.on(args, R"([
    {"name": "sb-orders", "fqdn": "https://sb-orders.servicebus.windows.net:443/", "rg": "rg-a"},
    {"name": "sb-bare", "fqdn": "sb-bare.servicebus.windows.net//", "rg": null},
    {"name": "", "fqdn": "https://x/", "rg": "rg"},
    {"fqdn": "https://y/", "rg": "rg"},
    {"name": "sb-none"}
  ])");
  EXPECT_EQ(list_sb_namespaces(), (AzResult<std::vector<SbNamespaceEntry>>(std::vector<SbNamespaceEntry>{
                                      {"sb-orders", "sb-orders.servicebus.windows.net", "rg-a"},
                                      {"sb-bare", "sb-bare.servicebus.windows.net", ""},
                                      {"sb-none", "", ""}})));
  EXPECT_EQ(az.calls(), Calls{args});
}

TEST(GroupSubscription, ThirdPieceOfTheResourceId) {
  FakeAz az;
  const Args args = {"group", "show", "--name", "rg-a", "--query", "id", "-o", "tsv"};
  // Split at the slashes, the id starts with an empty piece, then "subscriptions", then the value
  // wanted. "/subscriptions" has no third piece. "subscriptions/x/y" has one, "y", but is refused
  // because it lacks the leading slash.
  az.on(args, "/subscriptions/0b1f6471-1bf0-4dda-aec3-cb9272f09590/resourceGroups/rg-a\n", 0, "", 1)
      .on(args, "/subscriptions", 0, "", 1)
      .on(args, "subscriptions/x/y", 0, "", 1);
  EXPECT_EQ(get_group_subscription_id("rg-a"), AzResult<std::string>("0b1f6471-1bf0-4dda-aec3-cb9272f09590"));
  EXPECT_EQ(get_group_subscription_id("rg-a").error(),
            AzCliError::other("Could not parse subscription ID from group metadata: /subscriptions"));
  EXPECT_EQ(get_group_subscription_id("rg-a").error(),
            AzCliError::other("Could not parse subscription ID from group metadata: subscriptions/x/y"));
}

TEST(SbNamespaceNames, NonEmptyTrimmedLinesInOrder) {
  FakeAz az;
  // An empty subscription is still passed on as an empty argument; the flag is not left out.
  const Args args = {"servicebus", "namespace", "list", "--subscription", "", "--query", "[].name", "-o", "tsv"};
  // Covers a carriage return before the newline, an empty line, a line of one space, padding
  // around a name, and a last line without a newline. Unlike the queues, the names are not sorted.
  az.on(args, "sb-b\r\n\n  sb-a  \r\n \nsb-c");
  EXPECT_EQ(list_sb_namespace_names(""),
            (AzResult<std::vector<std::string>>(std::vector<std::string>{"sb-b", "sb-a", "sb-c"})));
  EXPECT_EQ(az.calls(), Calls{args});
}

// Subscription and namespace are fixed and only the group varies, because which group gets asked
// is what the tests below tell apart.
Args root_keys(const std::string& group) {
  return {"servicebus",
          "namespace",
          "authorization-rule",
          "keys",
          "list",
          "--subscription",
          "sub-1",
          "--resource-group",
          group,
          "--namespace-name",
          "sb-orders",
          "--name",
          "RootManageSharedAccessKey",
          "--query",
          "primaryConnectionString",
          "-o",
          "tsv"};
}
// Ends in "=", which belongs to the key. The rules add a newline to it, and the result must come
// back without that newline but with the "=".
const std::string kConn = "Endpoint=sb://sb-orders/;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=k=";

TEST(SbConnectionString, TheNamespaceGroupIsFoundFirstThenItsRootKeyIsListed) {
  FakeAz az;
  Args lookup = group_lookup("sb-orders");
  lookup.insert(lookup.end(), {"--subscription", "sub-1"});
  az.on(lookup, "rg-messaging\n").on(root_keys("rg-messaging"), kConn + "\n");
  // "rg-link" is passed too but must not be used, since the lookup found a group.
  EXPECT_EQ(get_sb_connection_string("sb-orders.servicebus.windows.net", "sub-1", "rg-link"),
            AzResult<std::string>(kConn));
  EXPECT_EQ(az.calls(), (Calls{lookup, root_keys("rg-messaging")}));
}

TEST(SbConnectionString, ALookupThatFindsNothingFallsBackToTheLinkGroup) {
  // `want` holds either the connection string or an error, so one comparison serves both outcomes.
  // `calls` tells whether the key listing was reached: 2 for the lookup plus the listing, 1 for
  // the lookup alone.
  struct Case {
    std::string what, lookup_out;
    int lookup_exit;
    std::string link_group;
    AzResult<std::string> want;
    std::size_t calls;
  };
  // Any lookup failure except a lapsed sign-in leads to the link's group. With no such group there
  // is nowhere left to ask, so the lookup's own error is returned.
  const std::vector<Case> cases{
      {"not found, linked", "None\n", 0, "rg-link", AzResult<std::string>(kConn), 2},
      {"lookup failed, linked", "", 1, "rg-link", AzResult<std::string>(kConn), 2},
      {"not found, no link", "", 0, "",
       std::unexpected(AzCliError::other("Namespace 'sb-orders' not found in active subscription — check az login")),
       1},
  };
  for (const auto& c : cases) {
    FakeAz az;
    // The error text is set only for a failing exit code. "ERROR: boom" holds no sign-in marker,
    // which keeps that case on the fallback path.
    az.on_prefix({"resource", "list"}, c.lookup_out, c.lookup_exit, c.lookup_exit ? "ERROR: boom" : "")
        .on(root_keys("rg-link"), kConn + "\n");
    EXPECT_EQ(get_sb_connection_string("sb-orders", "sub-1", c.link_group), c.want) << c.what;
    EXPECT_EQ(az.calls().size(), c.calls) << c.what;
  }
}

TEST(SbConnectionString, EmptyNamespaceStartsNothingAndFailuresPassThrough) {
  FakeAz az;
  az.on_prefix({"resource", "list"}, "", 1, kExpiredText);
  // The empty name is refused before the lookup, which would otherwise run with an empty --name.
  // That is why the count at the end is 1 and not 2.
  EXPECT_EQ(get_sb_connection_string("", "sub-1").error(),
            AzCliError::other("Service Bus namespace is not set — fill in the Namespace field above"));
  EXPECT_TRUE(az.calls().empty());
  // Signed out, the link's group is not tried.
  EXPECT_EQ(get_sb_connection_string("sb", "sub-1", "rg-link").error(), kExpired);
  EXPECT_EQ(az.calls().size(), 1u);
}

TEST(SbConnectionString, ANamespaceWithoutTheRootRuleSaysSo) {
  FakeAz az;
  // The key listing exits with 0 and prints nothing. Passing that on would hand the caller an
  // empty connection string as a success, so it becomes an error that names the missing rule.
  az.on_prefix({"resource", "list"}, "rg-messaging\n").on_prefix({"servicebus"}, "");
  EXPECT_EQ(get_sb_connection_string("sb-orders", "sub-1").error(),
            AzCliError::other("Namespace 'sb-orders' has no RootManageSharedAccessKey rule — copy a connection "
                              "string from the portal instead"));
}

// Every page ("--all"), and the CLI's "\0" for the key-values without a label.
Args kv_args(const std::string& endpoint, const std::string& label) {
  // The label stands last and is always present, so calls for different labels differ in this one
  // argument.
  return {"appconfig", "kv",    "list",  "--endpoint", endpoint, "--auth-mode", "login",   "--fields",
          "key",       "value", "label", "--all",      "-o",     "json",        "--label", label};
}
const std::string kStore = "https://cfg.azconfig.io";
// The doubled backslash makes this two characters, a backslash and a zero. A real null character
// would end the process argument early.
const Args kKv = kv_args(kStore, "\\0");

TEST(AppConfigKeys, LaterValueOfARepeatedKeyInTheFirstPlace) {
  FakeAz az;
  // "A" occurs twice: it keeps its first position and takes the later value, giving A=3 before
  // B=2. Entries with a null value or a key that is not a string are skipped, as is the bare
  // string.
  az.on(kv_args(kStore, "dev"), R"([
    {"key": "A", "value": "1", "label": "dev"},
    {"key": "B", "value": "2", "label": "dev"},
    {"key": "A", "value": "3", "label": "dev"},
    {"key": "C", "value": null},
    {"key": 4, "value": "x"},
    "junk"
  ])")
      .on(kv_args(kStore, ""), R"({"key": "A", "value": "1"})");
  EXPECT_EQ(list_app_config_keys(kStore, std::string("dev")),
            AzResult<AppConfigKeyValues>(AppConfigKeyValues{{"A", "3"}, {"B", "2"}}));
  // An empty label is not the same as none: it is sent as an empty argument, whereas std::nullopt
  // sends the backslash and zero. The answer is a lone object, which yields no keys.
  EXPECT_EQ(list_app_config_keys(kStore, std::string()), AzResult<AppConfigKeyValues>());
  EXPECT_EQ(az.calls(), (Calls{kv_args(kStore, "dev"), kv_args(kStore, "")}));
}

TEST(AppConfigKeys, WithoutALabelOnlyTheUnlabelledKeys) {
  FakeAz az;
  // As a CLI that ignored the filter would answer: the labelled keys are not the column's.
  az.on(kKv, R"([
    {"key": "A", "value": "dev-a", "label": "dev"},
    {"key": "A", "value": "plain-a", "label": null},
    {"key": "B", "value": "plain-b"},
    {"key": "C", "value": "empty-label", "label": ""},
    {"key": "D", "value": "prod-d", "label": "prod"}
  ])");
  // A label that is null, absent or empty counts as unlabelled. Entries with another label are
  // removed before repeated keys are merged, so "dev-a" neither supplies a value nor competes with
  // "plain-a".
  EXPECT_EQ(list_app_config_keys(kStore, std::nullopt),
            AzResult<AppConfigKeyValues>(AppConfigKeyValues{{"A", "plain-a"}, {"B", "plain-b"}, {"C", "empty-label"}}));
  EXPECT_EQ(az.calls(), Calls{kKv});
}

TEST(AppConfigKeys, EveryPageOfALargeStore) {
  FakeAz az;
  az.on_file(kKv, "appconfig-kv-250.json");
  // The size catches a listing that was cut short, and the first and last entries catch one that
  // was reordered.
  auto kv = list_app_config_keys(kStore, std::nullopt);
  ASSERT_TRUE(kv) << kv.error();
  ASSERT_EQ(kv->size(), 250u);
  EXPECT_EQ(kv->front(), (std::pair<std::string, std::string>{"Orders:Setting001", "value-001"}));
  EXPECT_EQ(kv->back(), (std::pair<std::string, std::string>{"Orders:Setting250", "value-250"}));
}

// The command signs in to whatever endpoint it is given, so the host is checked before `az`
// starts. Accepted are https and a name in front of one of three known suffixes, where the name
// may itself contain dots, as in "a.b".
TEST(AppConfigKeys, OnlyAnAppConfigurationHostIsAsked) {
  for (const char* ok : {"https://cfg.azconfig.io", "https://cfg-dev.azconfig.azure.cn",
                         "https://cfg.azconfig.azure.us", "https://a.b.azconfig.io"}) {
    FakeAz az;
    az.on_prefix({"appconfig"}, "[]");
    EXPECT_EQ(list_app_config_keys(ok, std::nullopt), AzResult<AppConfigKeyValues>()) << ok;
    EXPECT_EQ(az.calls().size(), 1u) << ok;
  }
  for (const char* bad :
       {"http://cfg.azconfig.io", "https://azconfig.io", "https://.azconfig.io", "https://evil.example",
        "https://cfg.azconfig.io.evil.example", "https://evil.example/.azconfig.io", "https://cfg.azconfig.io:8443",
        "https://user@cfg.azconfig.io", "https://cfg.azconfig.io/kv", "https://cfg.azconfig.io?x=1",
        "https://cfg.azconfig.io --debug", "cfg.azconfig.io", "https://cfg..azconfig.io", "https://-cfg.azconfig.io",
        ""}) {
    FakeAz az;
    auto r = list_app_config_keys(bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              AzCliError::other(std::string("Not an App Configuration endpoint (https://NAME.azconfig.io): ") + bad +
                                " — nothing was sent"));
    // No rule was registered, and none is needed: the refusal has to come before any process runs.
    EXPECT_TRUE(az.calls().empty()) << bad;
  }
}

TEST(AppConfigKeys, OnlyTheErrorOutputIsSearchedForSignInMarkers) {
  FakeAz az;
  // Text that is not JSON gives an empty result here, although the same output makes the queue
  // listing fail.
  az.on(kKv, "not json at all", 0, "", 1)
      .on(kKv, "", 1, "  " + kExpiredText + "\n", 1)
      .on(kKv, "Please run 'az login'", 1, " ERROR: Forbidden \n", 1);
  EXPECT_EQ(list_app_config_keys(kStore, std::nullopt), AzResult<AppConfigKeyValues>());
  EXPECT_EQ(list_app_config_keys(kStore, std::nullopt).error(), kExpired);
  // The standard output mentions 'az login', but the error output says Forbidden, so this must not
  // be reported as signed out. The message is the error output with its outer spaces and newline
  // trimmed.
  EXPECT_EQ(list_app_config_keys(kStore, std::nullopt).error(), AzCliError::other("ERROR: Forbidden"));
}

}  // namespace
}  // namespace corvane
