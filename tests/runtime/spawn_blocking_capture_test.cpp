#include "runtime/runtime.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <future>
#include <string>

namespace corvane::rt {

// A blocking job that owns heap memory comes back whole (g++ 12 once destroyed the
// captures of the pool-side wrapper twice).
TEST(SpawnBlocking, JobWithOwningCapturesReturnsItsResult) {
  Runtime::global().start_ui_thread();
  std::promise<std::string> done;
  asio::co_spawn(
      Runtime::global().ui_executor(),
      [&]() -> awaitable<void> {
        std::string long_text(200, 'x');
        auto job = [long_text] { return long_text + "y"; };
        auto out = co_await spawn_blocking(std::move(job));
        done.set_value(std::move(out));
      },
      asio::detached);
  EXPECT_EQ(done.get_future().get(), std::string(200, 'x') + "y");
}

}  // namespace corvane::rt
