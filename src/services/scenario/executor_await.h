#pragma once
// The body of await_within (declared in executor.h).
#include "runtime/within.h"

namespace corvane {

template <class T>
rt::awaitable<std::optional<T>> await_within(rt::awaitable<T> task, std::chrono::milliseconds limit) {
  auto got = co_await rt::within(std::move(task), rt::detail::steady_wait(limit));
  co_return std::move(got.second);
}

}  // namespace corvane
