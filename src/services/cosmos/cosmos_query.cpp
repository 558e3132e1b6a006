#include "services/cosmos/cosmos_query.h"

#include "core/crypto.h"
#include "core/datetime.h"
#include "core/text.h"
#include "core/url.h"
#include "runtime/http_async.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

namespace corvane {

namespace {


// The host of an "scheme://[userinfo@]host[:port]/…" URL, brackets of an IPv6 literal
// removed.
std::string_view url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

bool is_loopback_host(std::string_view host) {
  if (iequals_ascii(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// A transport failure that looks like TLS spoken to a plain-HTTP server.
bool looks_like_tls_failure(std::string_view description) {
  if (description.find("wrong version number") != std::string_view::npos) return true;
  std::string lower = to_lower_ascii(description);
  return lower.find("tls") != std::string::npos || lower.find("ssl") != std::string::npos;
}

// The key with the unused low bits of its last Base64 character cleared. Hand-made keys,
// the emulator's development key among them, may carry bits there, and the service
// ignores them when it decodes a key; the alphabet and the "=" completion stay strict.
std::string without_trailing_bits(std::string_view key) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(key);
  if (out.size() < 4 || out.size() % 4 != 0) return out;
  std::size_t pad = out.ends_with("==") ? 2 : out.ends_with('=') ? 1 : 0;
  if (pad == 0) return out;
  char& last = out[out.size() - pad - 1];
  auto value = alphabet.find(last);
  if (value == std::string_view::npos) return out;
  last = alphabet[value & (pad == 2 ? 0x30 : 0x3C)];
  return out;
}

HttpRequest build_request(const CosmosClient& client, const std::string& method, const std::string& url,
                          const CosmosHeaders& headers, const std::optional<std::string>& body) {
  HttpRequest req;
  req.method = method;
  req.url = url;
  for (const auto& [name, value] : headers) req.headers.add(name, value);
  if (body) req.body = *body;
  req.timeout = client.timeout;
  return req;
}

CosmosHeaders signed_headers(std::string authorization, std::string date) {
  CosmosHeaders h;
  h.emplace_back("authorization", std::move(authorization));
  h.emplace_back("x-ms-date", std::move(date));
  h.emplace_back("x-ms-version", std::string(kCosmosApiVersion));
  return h;
}

}  // namespace

std::expected<std::string, std::string> cosmos_auth_token(std::string_view verb, std::string_view resource_type,
                                                          std::string_view resource_link, std::string_view date,
                                                          std::string_view key) {
  auto decoded = base64_decode(without_trailing_bits(trim(key)));
  if (!decoded) return std::unexpected(fmt::format("invalid master key (not base64): {}", decoded.error()));
  std::string to_sign = fmt::format("{}\n{}\n{}\n{}\n\n", to_lower_unicode(verb), to_lower_unicode(resource_type),
                                    resource_link, to_lower_unicode(date));
  std::string sig = base64_encode(hmac_sha256(*decoded, to_sign));
  return percent_encode_component(fmt::format("type=master&ver=1.0&sig={}", sig));
}

std::string cosmos_date_header() { return format_utc_time("%a, %d %b %Y %H:%M:%S GMT"); }

std::string trim_trailing_slashes(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return std::string(endpoint);
}

std::expected<CosmosClient, std::string> cosmos_http_client() { return CosmosClient{}; }

std::optional<std::string> loopback_plain_http_endpoint(std::string_view endpoint) {
  constexpr std::string_view https = "https://";
  if (endpoint.size() < https.size() || !iequals_ascii(endpoint.substr(0, https.size()), https)) return std::nullopt;
  if (!is_loopback_host(url_host(endpoint))) return std::nullopt;
  return "http://" + std::string(endpoint.substr(https.size()));
}

rt::awaitable<std::expected<HttpResponse, std::string>> cosmos_send(CosmosClient client, std::string method,
                                                                    std::string endpoint, std::string path,
                                                                    CosmosHeaders headers,
                                                                    std::optional<std::string> body) {
  HttpRequest first = build_request(client, method, endpoint + path, headers, body);
  auto answer = co_await send_async(client.http, std::move(first));
  if (answer) co_return std::move(*answer);
  if (!looks_like_tls_failure(answer.error())) co_return std::unexpected(answer.error());
  auto plain = loopback_plain_http_endpoint(endpoint);
  if (!plain) co_return std::unexpected(answer.error());
  // The signature covers neither host nor scheme, so the same headers stay valid.
  HttpRequest second = build_request(client, method, *plain + path, headers, body);
  auto retried = co_await send_async(client.http, std::move(second));
  if (retried) co_return std::move(*retried);
  co_return std::unexpected(retried.error());
}

std::string cosmos_status_error(int status, std::string_view text) {
  return fmt::format("HTTP {}: {}", http_status_text(status), text);
}

rt::awaitable<std::expected<bool, std::string>> cosmos_post_json(Json body, std::string endpoint, std::string key,
                                                                 std::string resource_type, std::string resource_link,
                                                                 std::string path, CosmosHeaders extra_headers) {
  std::string base = trim_trailing_slashes(endpoint);
  std::string date = cosmos_date_header();
  auto auth = cosmos_auth_token("POST", resource_type, resource_link, date, key);
  if (!auth) co_return std::unexpected(auth.error());
  CosmosHeaders headers = signed_headers(std::move(*auth), std::move(date));
  headers.emplace_back("content-type", "application/json");
  for (auto& h : extra_headers) headers.push_back(std::move(h));
  auto client = cosmos_http_client();
  if (!client) co_return std::unexpected(client.error());
  auto answer = co_await cosmos_send(std::move(*client), "POST", std::move(base), std::move(path), std::move(headers),
                                     json_compact(body));
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status >= 200 && answer->status <= 299) co_return true;
  if (answer->status == 409) co_return false;
  co_return std::unexpected(cosmos_status_error(answer->status, answer->text()));
}

rt::awaitable<std::expected<Json, std::string>> cosmos_query_documents(std::string endpoint, std::string key,
                                                                       std::string database, std::string container,
                                                                       std::string query) {
  std::string base = trim_trailing_slashes(endpoint);
  auto client = cosmos_http_client();
  if (!client) co_return std::unexpected(client.error());
  std::string date = cosmos_date_header();
  std::string link = fmt::format("dbs/{}/colls/{}", database, container);
  auto auth = cosmos_auth_token("POST", "docs", link, date, key);
  if (!auth) co_return std::unexpected(auth.error());
  CosmosHeaders headers = signed_headers(std::move(*auth), std::move(date));
  headers.emplace_back("x-ms-documentdb-isquery", "true");
  headers.emplace_back("x-ms-documentdb-query-enablecrosspartition", "true");
  headers.emplace_back("x-ms-max-item-count", std::string(kCosmosMaxItemCount));
  headers.emplace_back("content-type", "application/query+json");
  Json body = Json::object();
  body["query"] = query;
  body["parameters"] = Json::array();
  auto answer = co_await cosmos_send(std::move(*client), "POST", std::move(base), "/" + link + "/docs",
                                     std::move(headers), json_compact(body));
  if (!answer) co_return std::unexpected(answer.error());
  std::string text = answer->text();
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(cosmos_status_error(answer->status, text));
  auto parsed = parse_json(text);
  if (!parsed) co_return std::unexpected(parsed.error().message);
  co_return std::move(*parsed);
}

}  // namespace corvane
