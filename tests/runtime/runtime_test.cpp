#include "runtime/runtime.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "runtime/cancel_while_blocked.h"

namespace corvane::rt {

TEST(Runtime, BlockingWorkResumesOnTheCallersExecutor) {
  Runtime::global().start_ui_thread();
  std::promise<std::pair<int, bool>> done;
  asio::co_spawn(
      Runtime::global().ui_executor(),
      [&]() -> awaitable<void> {
        auto job = [] { return 41 + 1; };
        int v = co_await spawn_blocking(std::move(job));
        done.set_value({v, Runtime::global().on_ui_thread()});
      },
      asio::detached);
  auto [value, on_ui] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_ui);
}

// A task cancelled while its blocking work runs waits for the work, then ends with its
// own cancellation; the pool's side finishes normally.
TEST(Runtime, CancellingACallerOfBlockingWorkLetsTheWorkFinish) {
  asio::io_context io;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> ran{false};
  auto job = [gate, &ran] {
    gate.wait();
    ran = true;
    return 7;
  };
  auto task = [&]() -> awaitable<void> {
    co_await spawn_blocking(std::move(job));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  };
  std::exception_ptr ended = testing::cancel_while_blocked(io, task(), release);
  EXPECT_TRUE(ran);
  testing::expect_aborted(ended);
}

}  // namespace corvane::rt

namespace {

std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

TEST(Runtime, OneStoppedAsSoonAsItsPoolsStartedEnds) {
  // Its pool threads start while the first ask for a pool runs; a stop that came before
  // some of them had begun used to leave the rest waiting for ever. The rounds run on a
  // thread of their own, so that a stop that never returns fails here, with the round,
  // rather than leaving ctest to end a test that hangs.
  auto rounds = std::make_shared<std::atomic<int>>(0);
  std::packaged_task<void()> task([rounds] {
    for (int i = 0; i < 20; ++i) {
      corvane::rt::Runtime rt(2, 16, 32);
      (void)rt.blocking_executor();
      rt.shutdown();
      ++*rounds;
    }
  });
  auto ended = task.get_future();
  std::thread runner(std::move(task));
  // Generous: each round is a few milliseconds even on a loaded machine.
  if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The runner is stuck in a stop; it is left to the process's end.
    runner.detach();
    FAIL() << "round " << *rounds + 1 << " of 20: shutdown() did not return within 60 s, its pools' threads "
           << "still waiting";
  }
  runner.join();
  ended.get();
  EXPECT_EQ(*rounds, 20);
}

TEST(Runtime, PoolsStartTheirThreadsWhenFirstAskedFor) {
  const std::size_t before = thread_count();
  corvane::rt::Runtime rt(2, 3, 4);
  EXPECT_EQ(thread_count(), before) << "no thread before a pool is asked for";
  std::promise<bool> ran;
  boost::asio::post(rt.peer_executor(), [&] { ran.set_value(true); });
  EXPECT_TRUE(ran.get_future().get());
  EXPECT_EQ(thread_count(), before + 2 + 3 + 4) << "all three pools at once";
  (void)rt.worker_executor();
  EXPECT_EQ(thread_count(), before + 2 + 3 + 4);
  rt.shutdown();
}

TEST(Runtime, APoolAskedForAfterTheShutdownRunsNothing) {
  std::atomic<bool> ran = false;
  {
    corvane::rt::Runtime rt(2, 2, 2);
    rt.shutdown();
    boost::asio::post(rt.blocking_executor(), [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
}
