#pragma once
// HTTP client on libcurl: a blocking send (the awaitable one is runtime/http_async.h).
//
// One HttpClient may be used from any number of threads at once: every send uses its
// own curl easy handle, and the handles of one client share a DNS cache, a connection
// pool and TLS sessions through a locked curl share handle. Copies of a client share
// that state. Failures are values: transport errors (time-out, connection refused, DNS,
// TLS) come back as error texts, never as exceptions; an HTTP error status is a response.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Header fields in the order they came; names compare without regard to ASCII case.
class HttpHeaders {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The first value of `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty, or always for POST, PUT and PATCH
  // Limit for the whole exchange, body included; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for making the connection (TLS handshake included); none by default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The most body bytes taken in; a longer answer is cut off and the send fails with
  // an error that begins "answer too large". None: no limit.
  std::optional<std::size_t> max_body_bytes;
  bool follow_redirects = true;  // at most 10
  bool verify_tls = true;        // peer certificate and host name
};

struct HttpResponse {
  int status = 0;
  std::string reason;   // "OK", "Not Found"; empty over HTTP/2
  HttpHeaders headers;  // of the final response when redirects were followed
  std::string body;     // the bytes as received

  // The body as text, decoded by the charset of Content-Type (UTF-8 when none is named
  // or the name is unknown), a leading byte-order mark honoured, undecodable bytes as U+FFFD.
  std::string text() const;
};

using HttpResult = std::expected<HttpResponse, std::string>;

// A status and its reason phrase: "404 Not Found"; "<unknown status code>" in place of a
// phrase no standard names.
std::string http_status_text(int status);

class HttpClient {
 public:
  HttpClient();

  // Sends the request and waits for the whole response.
  HttpResult send(const HttpRequest& request) const;

  // The time limit send_async (runtime/http_async.h) gives a request that has none.
  static constexpr std::chrono::milliseconds kDefaultAsyncLimit{60'000};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
