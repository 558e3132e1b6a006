#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>

namespace corvane::rt {

TEST(Runtime, BlockingWorkResumesOnTheCallersExecutor) {
  Runtime::global().start_ui_thread();
  std::promise<std::pair<int, bool>> done;
  asio::co_spawn(
      Runtime::global().ui_executor(),
      [&]() -> awaitable<void> {
        int v = co_await spawn_blocking([] { return 41 + 1; });
        done.set_value({v, Runtime::global().on_ui_thread()});
      },
      asio::detached);
  auto [value, on_ui] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_ui);
}

}  // namespace corvane::rt
