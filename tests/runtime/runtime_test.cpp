#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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

TEST(Runtime, OneStoppedAsSoonAsItIsMadeEnds) {
  // Its pool threads start while the constructor runs; a stop that came before some of
  // them had begun used to leave the rest waiting for ever.
  for (int i = 0; i < 20; ++i) {
    corvane::rt::Runtime rt(2, 16, 32);
    rt.shutdown();
  }
}
