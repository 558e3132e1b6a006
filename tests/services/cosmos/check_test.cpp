#include "services/cosmos/cosmos_check.h"

#include "services/cosmos/cosmos_query.h"
#include "support/process_helpers.h"
#include "cosmos_support.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::kKey;
using testing::run_async;
using testing::SigningPeer;

const std::string k401 =
    "HTTP 401 — endpoint reachable but authentication failed. If testing the local emulator, check it is running and "
    "the key matches. If using an Azure endpoint, the emulator is not running locally.";

std::expected<std::int64_t, std::string> check(std::string endpoint) {
  return run_async(check_cosmos_endpoint(std::move(endpoint)));
}

TEST(CosmosCheck, AnEmptyEndpointIsNotTested) {
  EXPECT_EQ(check(""), std::unexpected(std::string("No endpoint configured")));
  // Blanks are not empty: they go to the HTTP client, which refuses them.
  auto blanks = check("  ");
  ASSERT_FALSE(blanks);
  EXPECT_NE(blanks.error(), "No endpoint configured");
}

TEST(CosmosCheck, OutcomesByStatus) {
  SigningPeer peer(kKey);
  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: success
  };
  const Case cases[] = {
      {"/status/200", std::nullopt},
      {"/status/200//", std::nullopt},  // trailing slashes change nothing
      {"", k401},                       // the root without a signature, as Cosmos DB answers it
      {"/status/401", k401},
      {"/status/403", "HTTP 403 — endpoint reachable but access denied."},
      {"/status/204", "HTTP 204 — unexpected response from endpoint."},
      {"/status/404", "HTTP 404 — unexpected response from endpoint."},
      {"/status/500", "HTTP 500 — unexpected response from endpoint."},
  };
  for (const auto& c : cases) {
    auto r = check(peer.url() + c.path);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error)) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_GE(*r, 0);
      EXPECT_LT(*r, 5000);
    }
  }
  auto log = peer.requests();
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[1]["path"], "/status/200");
  // Unsigned: no authorization header is sent.
  for (const auto& h : log[2]["headers"]) EXPECT_NE(h[0], "authorization");
}

TEST(CosmosCheck, APlainHttpEmulatorAddressedWithHttps) {
  SigningPeer peer(kKey);
  auto r = check(peer.url("https") + "/status/200");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(check(peer.url("https", "localhost")), std::unexpected(k401));
  EXPECT_EQ(peer.requests().size(), 2u);  // each answered by the plain retry

  auto host = testing::loopback_host_name();
  if (!host) GTEST_SKIP() << "this machine's host name does not resolve to loopback only";
  auto remote = check(peer.url("https", *host) + "/status/200");
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().find("wrong version number"), std::string::npos) << remote.error();
  EXPECT_EQ(peer.requests().size(), 2u);  // nothing was resent in clear
}

TEST(CosmosCheck, AClosedPort) {
  auto r = check("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("connection refused"), std::string::npos) << r.error();
}

TEST(CosmosCheck, AListenerThatIsNotCosmos) {
  // Some other web server: its 200 is a plain reachability success, as the check promises
  // nothing more; the signed confirmation tells it apart.
  SigningPeer other(kKey, 0, true);
  auto r = check(other.url());
  EXPECT_TRUE(r) << r.error();
  auto confirmed = run_async(confirm_cosmos_answers(other.url(), kKey));
  EXPECT_EQ(confirmed, std::unexpected(std::string("HTTP 200 without Cosmos headers")));

  // A TCP listener that never answers: the 5-second limit.
  testing::Listener silent("127.0.0.1");
  auto start = std::chrono::steady_clock::now();
  auto mute = check("http://127.0.0.1:" + std::to_string(silent.port));
  ASSERT_FALSE(mute);
  EXPECT_NE(mute.error().find("timed out"), std::string::npos) << mute.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

TEST(CosmosConfirm, ACosmosAnswerWithTheRightOrAWrongKey) {
  SigningPeer peer(kKey);
  EXPECT_TRUE(run_async(confirm_cosmos_answers(peer.url() + "/", kKey)));
  // 401 with Cosmos headers still comes from a Cosmos DB: the key is another matter.
  EXPECT_TRUE(run_async(confirm_cosmos_answers(peer.url(), "AAAA")));
  auto log = peer.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/dbs");
  auto closed = run_async(confirm_cosmos_answers("http://127.0.0.1:" + std::to_string(testing::closed_port()), kKey));
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().find("connection refused"), std::string::npos) << closed.error();
}

// The card's test: a GET of the database feed signed with the card's key.
TEST(CosmosAccountCheck, TellsAcceptedRefusedAndUnreachableApart) {
  SigningPeer peer(kKey);
  SigningPeer other(kKey, 0, true);
  const std::string wrong = "bm90IHRoZSBhY2NvdW50IGtleQ==";
  using Check = CosmosAccountCheck;
  struct Case {
    std::string what, endpoint, key;
    Check::Kind kind;
    std::string detail_start;
  };
  const std::vector<Case> cases{
      {"the account's key", peer.url() + "/", kKey, Check::KeyAccepted, ""},
      {"another key", peer.url(), wrong, Check::KeyRefused,
       "HTTP 401 — The input authorization token can't serve the request."},
      {"a key that is no base64", peer.url(), "%%%", Check::KeyRefused, ""},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(testing::closed_port()), kKey, Check::Unreachable, ""},
      {"another web server", other.url(), kKey, Check::Unreachable,
       "HTTP 200 without the headers of a Cosmos DB answer"},
      {"no endpoint", "", kKey, Check::Unreachable, "No endpoint configured"},
  };
  for (const auto& c : cases) {
    const Check got = run_async(check_cosmos_account(c.endpoint, c.key));
    EXPECT_EQ(got.kind, c.kind) << c.what << ": " << got.detail;
    EXPECT_TRUE(got.detail.starts_with(c.detail_start)) << c.what << ": " << got.detail;
    if (c.kind == Check::KeyAccepted) EXPECT_LT(got.ms, 5000) << c.what;
    else EXPECT_FALSE(got.detail.empty()) << c.what;
  }
  // Signed as the console signs its listing: the database feed, the date and the version.
  auto log = peer.requests();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/dbs");
}

}  // namespace
}  // namespace corvane
