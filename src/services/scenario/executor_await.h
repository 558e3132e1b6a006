#pragma once
// The body of await_within (declared in executor.h).
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/channel.h"
#include "runtime/timer.h"

namespace corvane {

namespace scenario_detail {
template <class T>
rt::awaitable<void> deliver(rt::awaitable<T> task, rt::Sender<T> tx) {
  T value = co_await std::move(task);
  tx.try_send(std::move(value));  // fails quietly once the waiter gave up
}
}  // namespace scenario_detail

template <class T>
rt::awaitable<std::optional<T>> await_within(rt::awaitable<T> task, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [tx, rx] = rt::channel<T>(1);
  // On the worker pool, not the caller's executor: an abandoned task must not keep the
  // caller's event loop waiting, nor post to it after it is gone.
  boost::asio::co_spawn(rt::Runtime::global().worker_executor(),
                        scenario_detail::deliver<T>(std::move(task), std::move(tx)), boost::asio::detached);
  auto received = rx.recv();
  auto timer = rt::sleep_for(limit);
  auto first = co_await (std::move(received) || std::move(timer));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::nullopt;
}

}  // namespace corvane
