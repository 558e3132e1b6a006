// The REST client against tests/peers/cosmos_signing_peer.py, which checks every
// signature as the published scheme defines it.
#include "services/cosmos/cosmos_query.h"

#include "cosmos_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvane {
namespace {

using testing::kKey;
using testing::run_async;
using testing::SigningPeer;


// The headers the client chose (names starting with "x-ms-", authorization and
// content-type), in the order received.
std::vector<std::pair<std::string, std::string>> our_headers(const Json& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : request["headers"]) {
    std::string name = h[0];
    // Names are compared as lower-case text, so this relies on the peer logging them that way.
    // Headers outside the three groups, such as those the HTTP layer adds itself, are dropped so
    // they can't disturb the order checks.
    if (name.starts_with("x-ms-") || name == "authorization" || name == "content-type")
      out.emplace_back(name, h[1].get<std::string>());
  }
  return out;
}

// Keeps order and duplicates, so comparing the result with one list also fails when a header is
// sent twice or in another place.
std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) out.push_back(n);
  return out;
}

// GoogleTest builds a new fixture for every test, so each one starts its own peer process with an
// empty log and no databases. The exact request counts and the true/false results of creates below
// depend on that.
class CosmosClientPeer : public ::testing::Test {
 protected:
  SigningPeer peer{kKey};

  // `type` and `link` describe the resource for the signature while `path` is what the URL gets,
  // so they must agree: a container in "db" takes "colls", "dbs/db" and "/dbs/db/colls". The
  // result is true when created, false when it already existed, and otherwise the failure text.
  std::expected<bool, std::string> post(Json body, std::string type, std::string link, std::string path,
                                        CosmosHeaders extra = {}, std::string endpoint = "", std::string key = kKey) {
    // A default argument can't use the member `peer`, so an empty endpoint stands for the peer's
    // own address.
    if (endpoint.empty()) endpoint = peer.url();
    return run_async(cosmos_post_json(std::move(body), endpoint, key, type, link, path, extra));
  }
  std::expected<Json, std::string> query(std::string db, std::string coll, std::string text,
                                         std::string endpoint = "") {
    if (endpoint.empty()) endpoint = peer.url();
    return run_async(cosmos_query_documents(endpoint, kKey, db, coll, text));
  }
};

TEST_F(CosmosClientPeer, CreatesDatabaseContainerAndDocumentsAndQueries) {
  EXPECT_EQ(post({{"id", "Orders"}}, "dbs", "", "/dbs"), true);
  EXPECT_EQ(post({{"id", "Orders"}}, "dbs", "", "/dbs"), false);  // it exists: no failure
  EXPECT_EQ(post({{"id", "Items"}}, "colls", "dbs/Orders", "/dbs/Orders/colls"), true);
  CosmosHeaders upsert{{"x-ms-documentdb-is-upsert", "true"}};
  EXPECT_EQ(post({{"id", "1"}, {"total", 5}}, "docs", "dbs/Orders/colls/Items", "/dbs/Orders/colls/Items/docs", upsert),
            true);
  EXPECT_EQ(post({{"id", "1"}, {"total", 7}}, "docs", "dbs/Orders/colls/Items", "/dbs/Orders/colls/Items/docs", upsert),
            true);  // replaced
  // Both upserts return true, so only the query can show replacement: one document with total 7,
  // not two documents or the old total 5.
  auto r = query("Orders", "Items", "SELECT * FROM c");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["Documents"], Json::parse(R"([{"id":"1","total":7}])"));
}

TEST_F(CosmosClientPeer, HeadersOfACreateInOrderAndTheCallersExtraOnesLast) {
  ASSERT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs"), true);
  ASSERT_EQ(post({{"id", "c"}}, "colls", "dbs/db", "/dbs/db/colls"), true);
  ASSERT_EQ(post({{"id", "d"}, {"text", "a b"}}, "docs", "dbs/db/colls/c", "/dbs/db/colls/c/docs",
                 {{"x-ms-documentdb-is-upsert", "true"}}),
            true);
  // Fetching the log adds no entry of its own: the three posts give entries 0 (database), 1
  // (container) and 2 (document).
  auto log = peer.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/dbs");
  // Compared as raw text, so added blanks or another key order in the serialised body would fail
  // here.
  EXPECT_EQ(log[0]["body"], R"({"id":"db"})");
  auto h = our_headers(log[0]);
  EXPECT_EQ(names(h), (std::vector<std::string>{"authorization", "x-ms-date", "x-ms-version", "content-type"}));
  EXPECT_EQ(h[2].second, "2018-12-31");
  EXPECT_EQ(h[3].second, "application/json");
  // The date goes out as formatted; only the signature lower-cases it.
  EXPECT_TRUE(std::regex_match(h[1].second, std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT")))
      << h[1].second;
  auto doc = our_headers(log[2]);
  EXPECT_EQ(names(doc), (std::vector<std::string>{"authorization", "x-ms-date", "x-ms-version", "content-type",
                                                  "x-ms-documentdb-is-upsert"}));
  EXPECT_EQ(log[2]["path"], "/dbs/db/colls/c/docs");
  EXPECT_EQ(log[2]["body"], R"({"id":"d","text":"a b"})");
}

TEST_F(CosmosClientPeer, QueryHeadersAndBodyCarryTheTextIntact) {
  ASSERT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs"), true);
  ASSERT_EQ(post({{"id", "c"}}, "colls", "dbs/db", "/dbs/db/colls"), true);
  // Line feed, double quotes and tab each need a JSON escape, and é is a multi-byte character, so
  // one text covers the ways a body could be damaged.
  std::string text = "SELECT * FROM c\nWHERE c.note = 'say \"hi\"'\t-- é";
  auto r = query("db", "c", text);
  ASSERT_TRUE(r) << r.error();
  auto log = peer.requests();
  ASSERT_EQ(log.size(), 3u);
  const auto& q = log[2];
  EXPECT_EQ(q["path"], "/dbs/db/colls/c/docs");
  auto h = our_headers(q);
  // The indexes below follow this order. Here content-type comes after the query's own headers,
  // whereas in a create the caller's extra headers come after content-type.
  EXPECT_EQ(names(h), (std::vector<std::string>{"authorization", "x-ms-date", "x-ms-version", "x-ms-documentdb-isquery",
                                                "x-ms-documentdb-query-enablecrosspartition", "x-ms-max-item-count",
                                                "content-type"}));
  EXPECT_EQ(h[3].second, "true");
  EXPECT_EQ(h[4].second, "true");
  EXPECT_EQ(h[5].second, "100");
  EXPECT_EQ(h[6].second, "application/query+json");
  // In this raw string \n, \t and \" are two-character JSON escapes, while é travels unescaped.
  // Parsing the body on the next line must give back the original text.
  EXPECT_EQ(q["body"], R"({"query":"SELECT * FROM c\nWHERE c.note = 'say \"hi\"'\t-- é","parameters":[]})");
  EXPECT_EQ(Json::parse(q["body"].get<std::string>())["query"], text);
}

TEST_F(CosmosClientPeer, AtMostOnePageOfAHundredDocuments) {
  ASSERT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs"), true);
  ASSERT_EQ(post({{"id", "c"}}, "colls", "dbs/db", "/dbs/db/colls"), true);
  // Five more than one page holds. The ids 0 to 104 all differ, so each create returns true
  // without the upsert header.
  for (int i = 0; i < 105; ++i)
    ASSERT_EQ(post({{"id", std::to_string(i)}}, "docs", "dbs/db/colls/c", "/dbs/db/colls/c/docs"), true);
  auto r = query("db", "c", "SELECT * FROM c");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["Documents"].size(), 100u);
  // 2 creates, 105 documents and 1 query make 108; fetching a second page would make it 109.
  EXPECT_EQ(peer.requests().size(), 108u);  // no second page was asked for
}

TEST_F(CosmosClientPeer, AWrongKeyIsRefusedByTheSignatureCheck) {
  std::string wrong = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  auto r = post({{"id", "db"}}, "dbs", "", "/dbs", {}, "", wrong);
  ASSERT_FALSE(r);
  // A 401 from the peer means the key passed the client's base64 check and a signed request went
  // out, unlike the keys in the next test.
  EXPECT_TRUE(r.error().starts_with("HTTP 401 Unauthorized: {")) << r.error();
  EXPECT_NE(r.error().find("authorization token"), std::string::npos) << r.error();
  // A key with blanks round it signs as the trimmed key and is accepted.
  EXPECT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs", {}, "", "  " + kKey + "\n"), true);
}

TEST_F(CosmosClientPeer, AnInvalidKeySendsNothing) {
  // '-' and '_' belong to the URL-safe base64 alphabet, not the standard one.
  auto r = post({{"id", "db"}}, "dbs", "", "/dbs", {}, "", "abc-_def");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid master key (not base64): ")) << r.error();
  // Without its first character the key's length is no longer a multiple of four, so decoding
  // fails for a query as well.
  auto q = run_async(cosmos_query_documents(peer.url(), kKey.substr(1), "db", "c", "SELECT 1"));
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("invalid master key (not base64): ")) << q.error();
  // The key is decoded before anything is sent, so neither call reached the peer.
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CosmosClientPeer, StatusesOutsideTwoHundredAreFailureTexts) {
  auto bad = post({{"id", "bad"}}, "dbs", "", "/dbs");
  ASSERT_FALSE(bad);
  // The failure text is the status code, its reason phrase and the response body unchanged.
  EXPECT_EQ(bad.error(), R"(HTTP 400 Bad Request: {"code": "BadRequest", "message": "bad id"})");
  auto missing = query("nodb", "nocoll", "SELECT * FROM c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), R"(HTTP 404 Not Found: {"code": "NotFound", "message": "container"})");
  // The peer answers this container name with a body that isn't JSON. The error comes from the
  // parser and so has no "HTTP" prefix.
  auto not_json = query("db", "nonjson", "SELECT * FROM c");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("parse error at line 1, column ")) << not_json.error();
}

TEST_F(CosmosClientPeer, TrailingSlashesOfTheEndpointChangeNothing) {
  EXPECT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs", {}, peer.url() + "//"), true);
  // No container "c" was created, so the answer itself isn't checked; the test is about the path
  // that reaches the peer.
  auto r = query("db", "c", "SELECT 1", peer.url() + "//");
  auto log = peer.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/dbs");
  EXPECT_EQ(log[1]["path"], "/dbs/db/colls/c/docs");
}

// A local emulator that speaks plain HTTP, addressed with https: the same request goes
// once more over http, signed the same.
TEST_F(CosmosClientPeer, HttpsToAPlainHttpEmulatorOnLoopbackIsRetriedOverHttp) {
  EXPECT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs", {}, peer.url("https")), true);
  // False means this request found the database made by the previous one, so both names led to the
  // same peer.
  EXPECT_EQ(post({{"id", "db"}}, "dbs", "", "/dbs", {}, peer.url("https", "localhost")), false);
  // The failed TLS attempts leave no entries, so each post is logged once, with its body intact
  // after the retry.
  auto log = peer.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["body"], R"({"id":"db"})");
}

// The same for an address that is not loopback by its name: the TLS failure is the
// answer and nothing is sent in clear.
TEST_F(CosmosClientPeer, HttpsToAnyOtherHostIsNeverResentInClear) {
  auto host = testing::loopback_host_name();
  if (!host) GTEST_SKIP() << "this machine's host name does not resolve to loopback only";
  auto r = post({{"id", "db"}}, "dbs", "", "/dbs", {}, peer.url("https", *host));
  ASSERT_FALSE(r);
  // The message names the https address, so it is the first attempt's failure and not that of a
  // plain retry.
  EXPECT_NE(r.error().find("https://" + *host), std::string::npos) << r.error();
  // OpenSSL's wording when the other side answers a TLS handshake with something that isn't TLS,
  // here plain HTTP.
  EXPECT_NE(r.error().find("wrong version number"), std::string::npos) << r.error();
  auto q = query("db", "c", "SELECT 1", peer.url("https", *host));
  ASSERT_FALSE(q);
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(CosmosClientPeer, SendReturnsEveryStatusAsAnAnswer) {
  auto client = cosmos_http_client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->timeout, std::chrono::seconds(15));
  // At this level an error means that no answer arrived. Turning a 503 into a failure text is left
  // to the callers.
  auto r = run_async(cosmos_send(*client, "GET", peer.url(), "/status/503", {}, std::nullopt));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 503);
  // The same string must be signed and sent: a second call could fall in the next second and the
  // signature would no longer match.
  auto date = cosmos_date_header();
  // The link is empty because the database feed sits at the root, as when creating a database.
  auto auth = cosmos_auth_token("GET", "dbs", "", date, kKey);
  ASSERT_TRUE(auth);
  CosmosHeaders headers{{"authorization", *auth}, {"x-ms-date", date}, {"x-ms-version", "2018-12-31"}};
  auto list = run_async(cosmos_send(*client, "GET", peer.url(), "/dbs", headers, std::nullopt));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(Json::parse(list->body)["Databases"], Json::array());
}

TEST(CosmosClient, AClosedPortIsATransportFailure) {
  auto endpoint = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  auto r = run_async(cosmos_post_json({{"id", "db"}}, endpoint, kKey, "dbs", "", "/dbs", {}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("connection refused"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace corvane
