#pragma once
// Waiting for a task at most so long. The task runs on the worker pool, so that one that
// is given up on keeps neither the caller's event loop waiting nor posts to it after it is
// gone; it goes on by itself then, and must own what it uses.
#include "runtime/runtime.h"

#include <chrono>
#include <memory>
#include <optional>

namespace corvane::rt {

// How a bounded wait ended.
enum class WithinEnd { Done, Failed, TimedOut };

namespace detail {
// Runs `work` on the worker pool and waits until it or `timer` ends: Done when the work
// ended first, Failed when it threw, TimedOut when the timer ended first.
awaitable<WithinEnd> race_within(awaitable<void> work, awaitable<void> timer);
// A wait of `d` on the steady clock that ends without an exception when cancelled.
awaitable<void> steady_wait(std::chrono::steady_clock::duration d);

template <class T>
awaitable<void> fill_slot(awaitable<T> task, std::shared_ptr<std::optional<T>> slot) {
  T value = co_await std::move(task);
  slot->emplace(std::move(value));
}
}  // namespace detail

// `task`'s value when it ends before `timer` does, with how the wait ended. `timer` is
// any wait: the steady clock's (detail::steady_wait) or the UI clock's, which the test
// harness moves by hand.
template <class T>
awaitable<std::pair<WithinEnd, std::optional<T>>> within(awaitable<T> task, awaitable<void> timer) {
  auto slot = std::make_shared<std::optional<T>>();
  awaitable<void> work = detail::fill_slot<T>(std::move(task), slot);
  WithinEnd end = co_await detail::race_within(std::move(work), std::move(timer));
  std::pair<WithinEnd, std::optional<T>> out{end, std::nullopt};
  if (end == WithinEnd::Done) out.second = std::move(*slot);
  co_return out;
}

}  // namespace corvane::rt
