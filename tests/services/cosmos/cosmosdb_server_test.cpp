// The REST client against npm's @vercel/cosmosdb-server, a separate implementation of
// the Cosmos DB SQL API (it does not check signatures; the signing peer does).
#include "services/cosmos/cosmos_query.h"

#include "cosmos_support.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::CosmosDbServer;
using testing::kKey;
using testing::run_async;


std::expected<bool, std::string> post(const std::string& endpoint, Json body, std::string type, std::string link,
                                      std::string path, CosmosHeaders extra = {}) {
  return run_async(cosmos_post_json(std::move(body), endpoint, kKey, type, link, path, extra));
}

std::expected<Json, std::string> query(const std::string& endpoint, std::string db, std::string coll,
                                       std::string text) {
  return run_async(cosmos_query_documents(endpoint, kKey, db, coll, text));
}

// This server wants the partition key of every document write in a header; the client
// sends none of its own, so it comes as one of the caller's extra headers.
CosmosHeaders upsert_of(const std::string& id) {
  return {{"x-ms-documentdb-is-upsert", "true"}, {"x-ms-documentdb-partitionkey", json_compact(Json::array({id}))}};
}

// A database "shop" with the container "orders" (partitioned by /id) and `n` orders;
// every third one is "open".
void seed(const std::string& endpoint, int n) {
  ASSERT_EQ(post(endpoint, {{"id", "shop"}}, "dbs", "", "/dbs"), true);
  Json container = {{"id", "orders"}, {"partitionKey", {{"paths", {"/id"}}, {"kind", "Hash"}}}};
  ASSERT_EQ(post(endpoint, container, "colls", "dbs/shop", "/dbs/shop/colls"), true);
  for (int i = 1; i <= n; ++i) {
    Json doc = {{"id", "o" + std::to_string(i)},
                {"customer", "c" + std::to_string(i % 4)},
                {"state", i % 3 == 0 ? "open" : "done"},
                {"total", i * 10},
                {"note", i == 3 ? "say \"hi\"\nthen go" : ""}};
    ASSERT_EQ(post(endpoint, doc, "docs", "dbs/shop/colls/orders", "/dbs/shop/colls/orders/docs", upsert_of(doc["id"])),
              true);
  }
}

std::vector<std::string> ids(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& d : answer["Documents"]) out.push_back(d["id"]);
  return out;
}

TEST(CosmosDbServer, CreatesResourcesAndRunsAFilteredQuery) {
  CosmosDbServer server(false);
  auto endpoint = server.url();
  seed(endpoint, 9);
  // Creating again: the resources exist, which is no failure.
  EXPECT_EQ(post(endpoint, {{"id", "shop"}}, "dbs", "", "/dbs"), false);
  EXPECT_EQ(post(endpoint, {{"id", "orders"}}, "colls", "dbs/shop", "/dbs/shop/colls"), false);

  auto r = query(endpoint, "shop", "orders", "SELECT c.id, c.total FROM c WHERE c.state = 'open' AND c.total > 30");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"o6", "o9"}));
  EXPECT_EQ((*r)["Documents"][0], Json::parse(R"({"id":"o6","total":60})"));

  // Quotes and line feeds in the text reach the server intact.
  auto quoted = query(endpoint, "shop", "orders", "SELECT *\nFROM c\nWHERE c.note = 'say \"hi\"\\nthen go'");
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(ids(*quoted), (std::vector<std::string>{"o3"}));

  // An upsert replaces the document.
  ASSERT_EQ(post(endpoint, {{"id", "o1"}, {"customer", "c1"}, {"state", "open"}, {"total", 99}}, "docs",
                 "dbs/shop/colls/orders", "/dbs/shop/colls/orders/docs", upsert_of("o1")),
            true);
  auto open = query(endpoint, "shop", "orders", "SELECT VALUE c.id FROM c WHERE c.state = 'open' ORDER BY c.total");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ((*open)["Documents"], Json::parse(R"(["o3","o6","o9","o1"])"));
}

TEST(CosmosDbServer, MissingContainerOrDatabaseGivesTheStatusText) {
  CosmosDbServer server(false);
  auto endpoint = server.url();
  seed(endpoint, 1);
  auto no_container = query(endpoint, "shop", "returns", "SELECT * FROM c");
  ASSERT_FALSE(no_container);
  EXPECT_EQ(no_container.error(), R"(HTTP 404 Not Found: {"message":""})");
  auto no_db = query(endpoint, "archive", "orders", "SELECT * FROM c");
  ASSERT_FALSE(no_db);
  EXPECT_EQ(no_db.error(), R"(HTTP 404 Not Found: {"message":""})");
  auto bad_sql = query(endpoint, "shop", "orders", "SELEC * FROM c");
  ASSERT_FALSE(bad_sql);
  EXPECT_TRUE(bad_sql.error().starts_with("HTTP 400 Bad Request: {")) << bad_sql.error();
}

TEST(CosmosDbServer, OneAnswerHoldsTheFirstHundredDocuments) {
  CosmosDbServer server(false);
  auto endpoint = server.url();
  seed(endpoint, 120);
  auto r = query(endpoint, "shop", "orders", "SELECT c.id FROM c");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["Documents"].size(), 100u);
}

// The server in plain-HTTP mode addressed with https on loopback: the client retries
// over http and the caller sees only that answer.
TEST(CosmosDbServer, HttpsEndpointOfAPlainHttpEmulatorOnLoopback) {
  CosmosDbServer server(false);
  seed(server.url("https") + "//", 2);
  auto r = query(server.url("https", "localhost"), "shop", "orders", "SELECT * FROM c");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ids(*r).size(), 2u);
}

// The server over TLS with its self-signed certificate. Certificates are verified, so
// the handshake fails. On loopback the one plain retry meets a TLS-only server and
// fails too; under any other name the certificate failure is the answer.
TEST(CosmosDbServer, ASelfSignedCertificateStaysAFailure) {
  CosmosDbServer server(true);
  auto loopback = post(server.url("https"), {{"id", "shop"}}, "dbs", "", "/dbs");
  ASSERT_FALSE(loopback);
  EXPECT_NE(loopback.error().find(server.url("http")), std::string::npos) << loopback.error();

  auto host = testing::loopback_host_name();
  if (!host) GTEST_SKIP() << "this machine's host name does not resolve to loopback only";
  auto remote = post(server.url("https", *host), {{"id", "shop"}}, "dbs", "", "/dbs");
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().find("certificate"), std::string::npos) << remote.error();
  EXPECT_EQ(remote.error().find("http://"), std::string::npos) << remote.error();
  auto q = query(server.url("https", *host), "shop", "orders", "SELECT * FROM c");
  ASSERT_FALSE(q);
  EXPECT_NE(q.error().find("certificate"), std::string::npos) << q.error();
}

}  // namespace
}  // namespace corvane
