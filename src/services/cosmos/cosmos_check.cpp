#include "services/cosmos/cosmos_check.h"

#include "core/http.h"
#include "services/cosmos/cosmos_query.h"
#include "runtime/http_async.h"

#include <fmt/format.h>

#include "core/json.h"

#include <algorithm>
#include <string_view>

namespace corvane {

namespace {

// The markers are matched with their letter case: a description that says only "TLS"
// does not count.
bool looks_like_tls_failure(std::string_view d) {
  for (std::string_view marker : {"wrong version number", "tls", "ssl", "SSL"})
    if (d.find(marker) != std::string_view::npos) return true;
  return false;
}

HttpRequest plain_get(std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  req.timeout = kCosmosCheckTimeout;
  return req;
}

}  // namespace

rt::awaitable<std::expected<std::int64_t, std::string>> check_cosmos_endpoint(std::string endpoint) {
  if (endpoint.empty()) co_return std::unexpected(std::string("No endpoint configured"));
  auto started = std::chrono::steady_clock::now();
  HttpClient client;
  std::string url = trim_trailing_slashes(endpoint);
  auto answer = co_await send_async(client, plain_get(url));
  if (!answer) {
    auto plain = looks_like_tls_failure(answer.error()) ? loopback_plain_http_endpoint(url) : std::nullopt;
    if (!plain) co_return std::unexpected(answer.error());
    answer = co_await send_async(client, plain_get(*plain));
    if (!answer) co_return std::unexpected(answer.error());
  }
  switch (answer->status) {
    case 200:
      co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
    case 401:
      co_return std::unexpected(std::string(
          "HTTP 401 — endpoint reachable but authentication failed. If testing the local emulator, check it is "
          "running and the key matches. If using an Azure endpoint, the emulator is not running locally."));
    case 403: co_return std::unexpected(std::string("HTTP 403 — endpoint reachable but access denied."));
    default: co_return std::unexpected(fmt::format("HTTP {} — unexpected response from endpoint.", answer->status));
  }
}

namespace {

// The "message" of an account's JSON error answer, else its first line.
std::string answer_message(const std::string& body) {
  if (auto doc = parse_json(body); doc && doc->is_object())
    if (auto m = doc->find("message"); m != doc->end() && m->is_string()) {
      const std::string text = m->get<std::string>();
      return text.substr(0, text.find_first_of("\r\n"));
    }
  return body.substr(0, std::min<std::size_t>(body.find_first_of("\r\n"), 200));
}

}  // namespace

rt::awaitable<CosmosAccountCheck> check_cosmos_account(std::string endpoint, std::string key) {
  using Check = CosmosAccountCheck;
  if (endpoint.empty()) co_return Check{Check::Unreachable, 0, "No endpoint configured"};
  const auto started = std::chrono::steady_clock::now();
  std::string date = cosmos_date_header();
  auto auth = cosmos_auth_token("GET", "dbs", "", date, key);
  if (!auth) co_return Check{Check::KeyRefused, 0, auth.error()};
  CosmosHeaders headers{{"authorization", std::move(*auth)},
                        {"x-ms-date", std::move(date)},
                        {"x-ms-version", std::string(kCosmosApiVersion)}};
  auto client = cosmos_http_client();
  if (!client) co_return Check{Check::Unreachable, 0, client.error()};
  client->timeout = kCosmosCheckTimeout;
  auto answer = co_await cosmos_send(std::move(*client), "GET", trim_trailing_slashes(endpoint), "/dbs",
                                     std::move(headers), std::nullopt);
  if (!answer) co_return Check{Check::Unreachable, 0, answer.error()};
  const int status = answer->status;
  const bool cosmos = answer->headers.contains("x-ms-activity-id");
  if (status >= 200 && status <= 299 && cosmos) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    co_return Check{Check::KeyAccepted, ms, {}};
  }
  if ((status == 401 || status == 403) && cosmos) {
    std::string why = answer_message(answer->body);
    co_return Check{Check::KeyRefused, 0,
                    why.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} — {}", status, why)};
  }
  co_return Check{
      Check::Unreachable, 0,
      fmt::format("HTTP {} without the headers of a Cosmos DB answer — another server listens there", status)};
}

rt::awaitable<std::expected<void, std::string>> confirm_cosmos_answers(std::string endpoint, std::string key) {
  std::string base = trim_trailing_slashes(endpoint);
  std::string date = cosmos_date_header();
  auto auth = cosmos_auth_token("GET", "dbs", "", date, key);
  if (!auth) co_return std::unexpected(auth.error());
  CosmosHeaders headers{{"authorization", std::move(*auth)},
                        {"x-ms-date", std::move(date)},
                        {"x-ms-version", std::string(kCosmosApiVersion)}};
  auto client = cosmos_http_client();
  if (!client) co_return std::unexpected(client.error());
  auto answer =
      co_await cosmos_send(std::move(*client), "GET", std::move(base), "/dbs", std::move(headers), std::nullopt);
  if (!answer) co_return std::unexpected(answer.error());
  bool status_ok = (answer->status >= 200 && answer->status <= 299) || answer->status == 401;
  if (!status_ok) co_return std::unexpected(fmt::format("HTTP {} to a signed GET of /dbs", answer->status));
  if (!answer->headers.contains("x-ms-activity-id"))
    co_return std::unexpected(fmt::format("HTTP {} without Cosmos headers", answer->status));
  co_return std::expected<void, std::string>{};
}

}  // namespace corvane
