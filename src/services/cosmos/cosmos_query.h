#pragma once
// Client of the Cosmos DB REST interface: master-key signatures, sending with the plain
// HTTP fallback of a local emulator, creating resources and running SQL queries.
//
// Every operation takes the endpoint and the account key as texts and keeps nothing
// between calls; each builds its own HTTP client, request date and signature.
#include "services/app/local_endpoints.h"
#include "core/http.h"
#include "core/json.h"
#include "runtime/runtime.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Header fields in the order they are sent, names in lower case.
using CosmosHeaders = std::vector<std::pair<std::string, std::string>>;

// The REST API version every request carries.
inline constexpr std::string_view kCosmosApiVersion = "2018-12-31";
// Documents returned by one query answer; later pages are never asked for.
inline constexpr std::string_view kCosmosMaxItemCount = "100";
// Limit for one whole request: connecting, sending and reading the answer.
inline constexpr std::chrono::seconds kCosmosRequestTimeout{15};

// The master-key authorization value for one request: "type=master&ver=1.0&sig=…",
// percent-encoded as a whole. `date` is the x-ms-date text exactly as sent. Fails with
// "invalid master key (not base64): …" when the trimmed key is not canonical Base64.
std::expected<std::string, std::string> cosmos_auth_token(std::string_view verb, std::string_view resource_type,
                                                          std::string_view resource_link, std::string_view date,
                                                          std::string_view key);

// The request date for now: "%a, %d %b %Y %H:%M:%S GMT" in UTC, English names.
std::string cosmos_date_header();

// `endpoint` without any trailing "/" characters.
std::string trim_trailing_slashes(std::string_view endpoint);

// The HTTP client of one operation, with its per-request time limit.
struct CosmosClient {
  HttpClient http;
  std::chrono::milliseconds timeout = kCosmosRequestTimeout;
};

// A new client (15 s per request; server certificates verified against the system's
// trust store).
std::expected<CosmosClient, std::string> cosmos_http_client();

// The plain-HTTP form of an https endpoint whose host is a loopback address
// ("localhost", 127.0.0.0/8, ::1): a local emulator that speaks plain HTTP. None for any
// other endpoint: a signed request is never resent in clear across a network.
std::optional<std::string> loopback_plain_http_endpoint(std::string_view endpoint);

// Sends one request to the trimmed `endpoint` followed by `path` and returns the answer,
// whatever its status. A TLS-looking transport failure of a loopback https endpoint is
// answered by one more attempt over plain HTTP with the same method, headers and body.
rt::awaitable<std::expected<HttpResponse, std::string>> cosmos_send(CosmosClient client, std::string method,
                                                                    std::string endpoint, std::string path,
                                                                    CosmosHeaders headers,
                                                                    std::optional<std::string> body);

// POSTs `body` to create a resource: true when created (2xx), false when it already
// existed (409), else "HTTP {code} {reason}: {answer}" or the transport failure.
rt::awaitable<std::expected<bool, std::string>> cosmos_post_json(Json body, std::string endpoint, std::string key,
                                                                 std::string resource_type, std::string resource_link,
                                                                 std::string path, CosmosHeaders extra_headers);

// Runs one SQL query against a container across its partitions and returns the answer
// as the service sent it (its "Documents" array holds at most 100 documents).
rt::awaitable<std::expected<Json, std::string>> cosmos_query_documents(std::string endpoint, std::string key,
                                                                       std::string database, std::string container,
                                                                       std::string query);

// "HTTP {code} {reason}: {text}", the standard reason phrase or "<unknown status code>".
std::string cosmos_status_error(int status, std::string_view text);

}  // namespace corvane
