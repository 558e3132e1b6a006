#include "runtime/http_async.h"

namespace corvane {

rt::awaitable<HttpResult> send_async(HttpClient client, HttpRequest request) {
  if (!request.timeout) request.timeout = HttpClient::kDefaultAsyncLimit;
  auto job = [client = std::move(client), req = std::move(request)] { return client.send(req); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

}  // namespace corvane
