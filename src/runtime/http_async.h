#pragma once
// An HTTP request sent on the runtime's peer pool, for tasks that must not block on it.
#include "core/http.h"
#include "runtime/runtime.h"

namespace corvane {

// `client.send(request)` on the runtime's peer pool; the caller resumes on its own
// executor. The client and request are copied into the task, so the caller's objects may
// go away meanwhile. A request without a time limit is given kDefaultAsyncLimit.
inline rt::awaitable<HttpResult> send_async(HttpClient client, HttpRequest request) {
  if (!request.timeout) request.timeout = HttpClient::kDefaultAsyncLimit;
  auto job = [client = std::move(client), req = std::move(request)] { return client.send(req); };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

}  // namespace corvane
