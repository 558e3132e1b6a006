#pragma once
// Blocking work that a view waits for only so long: a file read or write that does not
// end (a named pipe in the file's place, a hung network mount) must not hold the view's
// state in "loading" or "saving" for ever.
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <string>
#include <type_traits>

#include "runtime/blocking.h"
#include "runtime/channel.h"
#include "ui/clock.h"

namespace corvane::ui {

namespace blocking_detail {
template <class F, class Out>
asio::awaitable<void> deliver(F job, rt::Sender<Out> tx) {
  Out out = co_await rt::run_blocking(std::move(job));
  tx.try_send(std::move(out));  // fails quietly once the waiter gave up
}
}  // namespace blocking_detail

// The error text of work that ran out of time.
inline std::string took_too_long(Clock::duration limit) {
  return fmt::format("it took longer than {} s",
                     std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count());
}

// Runs `job` on the blocking pool as rt::run_blocking does. When it has not ended within
// `limit` (on the UI clock) the caller resumes at once with the error took_too_long(limit);
// the job goes on by itself and its result is dropped, so it must own what it uses. A
// write it makes still lands then, whole or not at all (writes go through a temporary
// file and a rename). Name `job` first, as for rt::spawn_blocking.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> run_blocking_within(F job, Clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Out = std::expected<std::invoke_result_t<F>, std::string>;
  auto [tx, rx] = rt::channel<Out>(1);
  // Delivered from the worker pool: an abandoned job never posts to the caller's loop.
  asio::co_spawn(rt::Runtime::global().worker_executor(),
                 blocking_detail::deliver<F, Out>(std::move(job), std::move(tx)), asio::detached);
  auto received = rx.recv();
  auto timer = sleep_for(limit);
  auto first = co_await (std::move(received) || std::move(timer));
  co_await rt::stop_if_cancelled();
  if (first.index() == 0) {
    std::optional<Out> got = std::move(std::get<0>(first));
    if (got) co_return std::move(*got);
    co_return Out(std::unexpect, std::string("the worker ended abnormally"));
  }
  co_return Out(std::unexpect, took_too_long(limit));
}

}  // namespace corvane::ui
