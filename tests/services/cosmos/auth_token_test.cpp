#include "services/cosmos/cosmos_query.h"

#include "core/crypto.h"
#include "cosmos_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvane {
namespace {

struct SignCase {
  std::string verb, type, link, date, key;
};

// The same signatures computed by a separate implementation of the published scheme
// (Python's hmac, base64 and urllib), one line per case.
std::vector<std::string> python_tokens(const std::vector<SignCase>& cases) {
  Json list = Json::array();
  for (const auto& c : cases) list.push_back({c.verb, c.type, c.link, c.date, c.key});
  platform::Command cmd;
  cmd.program = "python3";
  cmd.args = {"-c",
              "import base64, hashlib, hmac, json, sys, urllib.parse\n"
              "for verb, rtype, link, date, key in json.loads(sys.argv[1]):\n"
              "    text = f'{verb.lower()}\\n{rtype.lower()}\\n{link}\\n{date.lower()}\\n\\n'\n"
              "    mac = hmac.new(base64.b64decode(key.strip(), validate=True), text.encode(), hashlib.sha256)\n"
              "    value = 'type=master&ver=1.0&sig=' + base64.b64encode(mac.digest()).decode()\n"
              "    print(urllib.parse.quote(value, safe=''))\n",
              json_compact(list)};
  auto r = platform::run_capture(cmd, std::chrono::seconds(60));
  if (!r || r->exit_code != 0) throw std::runtime_error("python3 failed: " + (r ? r->err : r.error()));
  std::vector<std::string> out;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

const std::string kDate = "Tue, 15 Dec 2026 09:05:03 GMT";

TEST(CosmosAuthToken, MatchesAnIndependentImplementationOfTheScheme) {
  const std::string emulator(kCosmosEmulatorKey);
  const std::string other = base64_encode("a 32-byte key for the test table");
  std::vector<SignCase> cases = {
      {"POST", "dbs", "", kDate, emulator},  // the database feed: an empty third line
      {"GET", "dbs", "", kDate, emulator},
      {"POST", "colls", "dbs/Orders", kDate, emulator},
      {"POST", "DOCS", "dbs/Orders/colls/LineItems", kDate, emulator},  // type lower-cased, link kept
      {"post", "docs", "dbs/Orders/colls/LineItems", kDate, emulator},  // the verb as given signs the same
      {"GET", "colls", "dbs/x", "Mon, 01 Jan 2024 00:00:00 GMT", other},
      {"POST", "docs", "dbs/db-1/colls/c_2", kDate, " " + emulator + "\n"},    // white space round the key
      {"GET", "docs", "dbs/db/colls/c", kDate, base64_encode("0123456789a")},  // a key with one "="
  };
  auto want = python_tokens(cases);
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto got = cosmos_auth_token(c.verb, c.type, c.link, c.date, c.key);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want[i]) << "case " << i;
  }
  // Equal inputs up to the cases the scheme lower-cases sign the same.
  EXPECT_EQ(cosmos_auth_token("POST", "DOCS", "dbs/Orders/colls/LineItems", kDate, emulator),
            cosmos_auth_token("post", "docs", "dbs/Orders/colls/LineItems", "tue, 15 dec 2026 09:05:03 gmt", emulator));
  // The link keeps its capitals.
  EXPECT_NE(cosmos_auth_token("POST", "docs", "dbs/Orders/colls/LineItems", kDate, emulator),
            cosmos_auth_token("POST", "docs", "dbs/orders/colls/lineitems", kDate, emulator));
}

// The development key's last character carries low bits that the decoded key has no
// room for; they are dropped, as the service does, and the key signs as its canonical form.
TEST(CosmosAuthToken, StrayLowBitsOfTheLastCharacterAreDropped) {
  std::string key(kCosmosEmulatorKey);
  ASSERT_TRUE(key.ends_with("Ls=="));
  std::string canonical = key.substr(0, key.size() - 3) + "g==";
  ASSERT_TRUE(base64_decode(canonical));
  EXPECT_EQ(cosmos_auth_token("GET", "dbs", "", kDate, key), cosmos_auth_token("GET", "dbs", "", kDate, canonical));
  // One "=": two spare bits.
  std::string one_pad = base64_encode("0123456789a");  // 11 bytes: "…OWE="
  ASSERT_TRUE(one_pad.ends_with("WE="));
  ASSERT_FALSE(base64_decode(one_pad.substr(0, 14) + "H="));
  EXPECT_EQ(cosmos_auth_token("GET", "dbs", "", kDate, one_pad.substr(0, 14) + "H="),
            cosmos_auth_token("GET", "dbs", "", kDate, one_pad));
}

TEST(CosmosAuthToken, TheWholeValueIsPercentEncoded) {
  auto token = cosmos_auth_token("POST", "dbs", "", kDate, std::string(kCosmosEmulatorKey));
  ASSERT_TRUE(token) << token.error();
  EXPECT_TRUE(token->starts_with("type%3Dmaster%26ver%3D1.0%26sig%3D")) << *token;
  EXPECT_EQ(token->find_first_of("=&+/"), std::string::npos) << *token;
  // A signature of 44 Base64 characters, each "+", "/" and "=" as three.
  EXPECT_TRUE(std::regex_match(*token, std::regex("type%3Dmaster%26ver%3D1\\.0%26sig%3D([A-Za-z0-9]|%2B|%2F|%3D){44}")))
      << *token;
}

TEST(CosmosAuthToken, AKeyThatIsNotCanonicalBase64FailsBeforeAnythingIsSigned) {
  std::string key(kCosmosEmulatorKey);
  std::string url_safe = key;
  for (auto& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  url_safe[3] = '-';  // make sure one character is outside the standard alphabet
  std::string unpadded = key.substr(0, key.size() - 1);
  for (const auto& bad : {url_safe, unpadded, std::string("not a key")}) {
    auto r = cosmos_auth_token("POST", "dbs", "", kDate, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid master key (not base64): ")) << r.error();
    EXPECT_GT(r.error().size(), std::string("invalid master key (not base64): ").size()) << r.error();
  }
}

TEST(CosmosDateHeader, EnglishNamesTwoDigitDayAndGmt) {
  auto date = cosmos_date_header();
  EXPECT_TRUE(std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                                "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
      << date;
}

TEST(TrimTrailingSlashes, RemovesEverySlashAtTheEndOnly) {
  EXPECT_EQ(trim_trailing_slashes("http://localhost:8081//"), "http://localhost:8081");
  EXPECT_EQ(trim_trailing_slashes("http://localhost:8081"), "http://localhost:8081");
  EXPECT_EQ(trim_trailing_slashes("http://h/a/"), "http://h/a");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes(""), "");
}

TEST(LoopbackPlainHttp, OnlyHttpsEndpointsOnThisMachine) {
  struct Case {
    const char* endpoint;
    std::optional<std::string> plain;
  };
  const Case cases[] = {
      {"https://localhost:8081", "http://localhost:8081"},
      {"HTTPS://LOCALHOST:8081/", "http://LOCALHOST:8081/"},
      {"https://127.0.0.1:8081", "http://127.0.0.1:8081"},
      {"https://127.3.4.5", "http://127.3.4.5"},
      {"https://[::1]:8081", "http://[::1]:8081"},
      {"https://user@localhost:8081", "http://user@localhost:8081"},
      {"http://localhost:8081", std::nullopt},  // already plain
      {"https://myaccount.documents.azure.com:443/", std::nullopt},
      {"https://localhost.example.com", std::nullopt},
      {"https://128.0.0.1", std::nullopt},
      {"https://10.0.0.5:8081", std::nullopt},
      {"https://[::2]:8081", std::nullopt},
      {"https://localhost@evil.example:8081", std::nullopt},  // the host is after the "@"
      {"localhost:8081", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_plain_http_endpoint(c.endpoint), c.plain) << c.endpoint;
}

TEST(CosmosStatusError, CodeReasonPhraseAndText) {
  EXPECT_EQ(cosmos_status_error(400, "{\"a\":1}"), "HTTP 400 Bad Request: {\"a\":1}");
  EXPECT_EQ(cosmos_status_error(404, ""), "HTTP 404 Not Found: ");
  EXPECT_EQ(cosmos_status_error(449, "x"), "HTTP 449 <unknown status code>: x");
  EXPECT_EQ(cosmos_status_error(499, "x"), "HTTP 499 <unknown status code>: x");
  EXPECT_EQ(cosmos_status_error(409, "x"), "HTTP 409 Conflict: x");
}

}  // namespace
}  // namespace corvane
