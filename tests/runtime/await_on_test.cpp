// Awaiting a task on another executor: the caller on one io_context, the task on a
// second, both run by hand on this thread so that every step happens in a known order.
#include "runtime/await_on.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>

namespace corvane::rt {
namespace {

using namespace std::chrono_literals;

struct TwoContexts : ::testing::Test {
  asio::io_context caller_io;
  asio::io_context task_io;
  asio::cancellation_signal cancel;  // the caller's
  std::optional<std::exception_ptr> ended;

  void start(awaitable<void> caller) {
    asio::co_spawn(caller_io, std::move(caller),
                   asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e) { ended = e; }));
  }
  static void drain(asio::io_context& io) {
    io.poll();
    io.restart();
  }
  // Runs both until the caller has ended (bounded: a task that never ends fails the test).
  void finish() {
    for (int i = 0; i < 1000 && !ended; ++i) {
      task_io.run_for(2ms);
      task_io.restart();
      drain(caller_io);
    }
  }
};

// Waits on a timer of the task's context; tells whether the wait was cancelled.
// Every test awaits it within the scope of the context and the flag.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
awaitable<void> wait_on(asio::io_context& io, std::chrono::milliseconds d, bool& cancelled) {
  asio::steady_timer timer(io, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  cancelled = ec == asio::error::operation_aborted;
}

TEST_F(TwoContexts, TheTaskRunsOnItsExecutorAndTheCallerResumesOnItsOwn) {
  bool task_on_its_own = false;
  bool caller_on_its_own = false;
  auto task = [&]() -> awaitable<int> {
    task_on_its_own = task_io.get_executor().running_in_this_thread();
    co_return 42;
  };
  int got = 0;
  auto caller = [&]() -> awaitable<void> {
    auto t = task();
    got = co_await await_on(task_io.get_executor(), std::move(t));
    caller_on_its_own = caller_io.get_executor().running_in_this_thread();
  };
  start(caller());
  finish();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(task_on_its_own);
  EXPECT_TRUE(caller_on_its_own);
}

TEST_F(TwoContexts, ACancelledCallerCancelsTheTaskOnTheTasksExecutor) {
  bool cancelled = false;
  auto caller = [&]() -> awaitable<void> {
    auto t = wait_on(task_io, 1h, cancelled);
    co_await await_on(task_io.get_executor(), std::move(t));
  };
  start(caller());
  drain(caller_io);
  drain(task_io);  // the timer is armed
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_FALSE(cancelled) << "the cancellation reaches the task on its own executor, not on the caller's";
  finish();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(cancelled);
}

// The cancellation comes while the task's end is already queued: it is emitted after the
// caller has resumed and started its next wait, and must reach neither that wait nor
// freed memory.
TEST_F(TwoContexts, ACancellationThatArrivesAsTheTaskEndsReachesNoLaterTask) {
  bool second_cancelled = false;
  auto quick = [&]() -> awaitable<void> { co_await asio::post(task_io, asio::use_awaitable); };
  auto caller = [&]() -> awaitable<void> {
    auto first = quick();
    co_await await_on(task_io.get_executor(), std::move(first));
    co_await asio::this_coro::reset_cancellation_state();
    auto second = wait_on(task_io, 20ms, second_cancelled);
    co_await await_on(task_io.get_executor(), std::move(second));
  };
  start(caller());
  drain(caller_io);
  task_io.poll_one();  // the first task starts and queues its end
  cancel.emit(asio::cancellation_type::terminal);
  task_io.poll_one();  // its end goes to the caller
  task_io.restart();
  drain(caller_io);  // the caller resumes and starts the second task
  finish();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);
  EXPECT_FALSE(second_cancelled);
}

}  // namespace
}  // namespace corvane::rt
