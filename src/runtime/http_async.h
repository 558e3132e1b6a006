#pragma once
// An HTTP request sent on the runtime's peer pool, for tasks that must not block on it.
#include "core/http.h"
#include "runtime/runtime.h"

namespace corvane {

// `client.send(request)` on the runtime's peer pool; the caller resumes on its own
// executor. The client and request are copied into the task, so the caller's objects may
// go away meanwhile. A request without a time limit is given kDefaultAsyncLimit.
rt::awaitable<HttpResult> send_async(HttpClient client, HttpRequest request);

}  // namespace corvane
