#pragma once
// Timers for coroutines: waits that end early, without an exception, when the task
// that waits is cancelled.
#include <boost/asio.hpp>

#include <chrono>

namespace corvane::rt {

namespace asio = boost::asio;
using asio::awaitable;

// Waits `d` on the calling coroutine's executor. True when the time ran out, false
// when the wait was cancelled.
inline awaitable<bool> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Waits until `t`; same result as sleep_for.
inline awaitable<bool> sleep_until(std::chrono::steady_clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace corvane::rt
