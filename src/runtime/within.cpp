#include "runtime/within.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/channel.h"
#include "runtime/timer.h"

namespace corvane::rt::detail {

namespace {
awaitable<void> deliver(awaitable<void> work, Sender<bool> tx) {
  co_await std::move(work);
  tx.try_send(true);  // fails quietly once the waiter gave up
}
}  // namespace

awaitable<WithinEnd> race_within(awaitable<void> work, awaitable<void> timer) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [tx, rx] = channel<bool>(1);
  asio::co_spawn(Runtime::global().worker_executor(), deliver(std::move(work), std::move(tx)), asio::detached);
  auto received = rx.recv();
  auto first = co_await (std::move(received) || std::move(timer));
  if (first.index() != 0) co_return WithinEnd::TimedOut;
  // The channel closes without an item when the work threw.
  co_return std::get<0>(first) ? WithinEnd::Done : WithinEnd::Failed;
}

awaitable<void> steady_wait(std::chrono::steady_clock::duration d) { co_await sleep_for(d); }

}  // namespace corvane::rt::detail
