#include "runtime/broadcast.h"
#include "runtime/channel.h"
#include "runtime/task_scope.h"
#include "runtime/runtime.h"
#include "runtime/timer.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace corvane::rt {
namespace {

using namespace std::chrono_literals;

// Runs `body` on a fresh io_context until it and everything it started are done.
template <class F>
void run_coro(F body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        co_await body();
        done = true;
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(done);
}

TEST(Channel, UnboundedClosesOnlyWhenEverySenderIsGoneAndKeepsOrderPerSender) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.try_send(t * 1000 + i));
    });
  { auto gone = std::move(tx); }  // the threads' copies keep the channel open
  std::vector<int> seen;
  run_coro([&, &rx = rx]() -> awaitable<void> {
    while (auto v = co_await rx.recv()) seen.push_back(*v);
  });
  for (auto& th : threads) th.join();
  ASSERT_EQ(seen.size(), 4000u);
  std::vector<int> last(4, -1);
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]) << "out of order";
    last[v / 1000] = v % 1000;
  }
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, ItemsSentBeforeTheLastSenderLeftAreStillDelivered) {
  auto [tx, rx] = unbounded_channel<std::string>();
  tx.try_send("a");
  tx.try_send("b");
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(rx.recv_blocking(), "b");
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2)) << "full";
  std::atomic<bool> blocked_result{true};
  std::thread waiter([&, tx = tx] { blocked_result = tx.send_blocking(3); });
  { auto gone = std::move(rx); }
  waiter.join();
  EXPECT_FALSE(blocked_result);
  EXPECT_TRUE(tx.closed());
  EXPECT_FALSE(tx.try_send(4));
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  auto [tx, rx] = channel<int>(2);
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send_blocking(i));
  });
  int expected = 0;
  run_coro([&, &rx = rx]() -> awaitable<void> {
    while (auto v = co_await rx.recv()) EXPECT_EQ(*v, expected++);
  });
  producer.join();
  EXPECT_EQ(expected, 100);
}

TEST(Channel, AsyncSendWaitsUntilTheReceiverTakesAnItem) {
  auto [tx, rx] = channel<int>(1);
  std::vector<int> got;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&, tx = std::move(tx)]() -> awaitable<void> {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(co_await tx.send(i));
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&, &rx = rx]() -> awaitable<void> {
        while (auto v = co_await rx.recv()) got.push_back(*v);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Broadcast, SlowReaderIsToldHowManyItemsItMissed) {
  BroadcastSender<int> tx(3);
  auto fast = tx.subscribe();
  auto slow = tx.subscribe();
  for (int i = 0; i < 3; ++i) {
    tx.send(i);
    auto r = fast.try_recv();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, i);
  }
  for (int i = 3; i < 8; ++i) EXPECT_EQ(tx.send(i), 2u);
  auto lag = slow.try_recv();
  ASSERT_TRUE(lag && !*lag);
  EXPECT_EQ(lag->error().kind, BroadcastError::Lagged);
  EXPECT_EQ(lag->error().missed, 5u);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(**slow.try_recv(), i) << "continues at the oldest kept item";
  EXPECT_FALSE(slow.try_recv().has_value()) << "nothing new";
}

TEST(Broadcast, EveryWaitingReceiverGetsTheItemAndThenTheClose) {
  std::optional<BroadcastSender<std::string>> tx(std::in_place, 4);
  auto a = tx->subscribe();
  auto b = tx->subscribe();
  asio::io_context io;
  std::vector<std::string> got;
  // The receivers live until io.run() below has ended the readers.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
  auto reader = [&](BroadcastReceiver<std::string>& rx, std::string tag) -> awaitable<void> {
    for (;;) {
      auto r = co_await rx.recv();
      if (!r) {
        EXPECT_EQ(r.error().kind, BroadcastError::Closed);
        got.push_back(tag + ":closed");
        co_return;
      }
      got.push_back(tag + ":" + *r);
    }
  };
  asio::co_spawn(io, reader(a, "a"), asio::detached);
  asio::co_spawn(io, reader(b, "b"), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        co_await sleep_for(1ms);
        tx->send("x");
        co_await sleep_for(1ms);
        tx.reset();
      },
      asio::detached);
  io.run();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a:closed", "a:x", "b:closed", "b:x"}));
}

TEST(TaskScope, EndingTheScopeCancelsItsTasks) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::atomic<int> slept_out{0}, ended{0};
  auto [tx, rx] = unbounded_channel<int>();
  {
    TaskScope scope(io.get_executor());
    std::promise<void> both_waiting;
    std::atomic<int> waiting{0};
    auto mark = [&] {
      if (++waiting == 2) both_waiting.set_value();
    };
    scope.spawn([&]() -> awaitable<void> {
      mark();
      if (co_await sleep_for(1h)) ++slept_out;
      ++ended;
    });
    scope.spawn([&, &rx = rx]() -> awaitable<void> {
      auto v = rx.recv();
      mark();
      EXPECT_FALSE((co_await std::move(v)).has_value());
      ++ended;
    });
    both_waiting.get_future().wait();
    EXPECT_EQ(scope.active(), 2u);
  }
  guard.reset();
  runner.join();  // returns only because both tasks ended
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(slept_out, 0);
  EXPECT_TRUE(tx.try_send(1)) << "the channel itself is untouched";
}

TEST(TaskScope, TaskAfterCancelIsRefusedAndFinishedTasksLeave) {
  asio::io_context io;
  TaskScope scope(io.get_executor());
  bool ran = false;
  scope.spawn([&]() -> awaitable<void> {
    ran = true;
    co_return;
  });
  io.run();
  EXPECT_TRUE(ran);
  EXPECT_EQ(scope.active(), 0u);
  scope.cancel_all();
  bool late = false;
  scope.spawn([&]() -> awaitable<void> {
    late = true;
    co_return;
  });
  io.restart();
  io.run();
  EXPECT_FALSE(late);
}

TEST(Timer, SleepForElapses) {
  run_coro([]() -> awaitable<void> {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(co_await sleep_for(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  });
}

TEST(Runtime, BlockingPoolReturnsItsResultToAWorkerTask) {
  std::promise<std::pair<std::string, bool>> done;
  auto main_thread = std::this_thread::get_id();
  asio::co_spawn(
      Runtime::global().worker_executor(),
      [&]() -> awaitable<void> {
        auto where = [&] { return std::string(std::this_thread::get_id() != main_thread ? "off" : "on"); };
        auto v = co_await spawn_blocking(std::move(where));
        done.set_value(
            {v,
             Runtime::global().worker_executor().target<asio::thread_pool::executor_type>()->running_in_this_thread()});
      },
      asio::detached);
  auto [value, on_worker] = done.get_future().get();
  EXPECT_EQ(value, "off");
  EXPECT_TRUE(on_worker);
}

}  // namespace
}  // namespace corvane::rt
