#include "runtime/blocking.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "runtime/cancel_while_blocked.h"

namespace corvane::rt {
namespace {

// Runs `task` on a context of its own until it ends.
template <class T>
T run_on_own_context(awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

}  // namespace

TEST(RunBlocking, TheJobsResultOrTheTextOfWhatItThrew) {
  auto value = [] { return 42; };
  EXPECT_EQ(run_on_own_context(run_blocking(value)), 42);

  std::atomic<bool> ran{false};
  auto nothing = [&ran] { ran = true; };
  EXPECT_TRUE(run_on_own_context(run_blocking(nothing)).has_value());
  EXPECT_TRUE(ran);

  auto own_error = [] { return std::expected<int, std::string>(std::unexpect, "own text"); };
  auto kept = run_on_own_context(run_blocking(own_error));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->error(), "own text");

  auto throws = []() -> int { throw std::runtime_error("disk on fire"); };
  EXPECT_EQ(run_on_own_context(run_blocking(throws)).error(), "disk on fire");

  auto throws_other = []() -> int { throw 7; };
  EXPECT_EQ(run_on_own_context(run_blocking(throws_other)).error(), "the worker ended abnormally");
}

// A task cancelled while its job runs lets the job finish, then ends before it acts on
// the result.
TEST(RunBlocking, ACancelledTaskStopsBeforeActingOnTheResult) {
  asio::io_context io;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> job_ran{false};
  bool acted = false;
  auto job = [gate, &job_ran] {
    gate.wait();
    job_ran = true;
    return 7;
  };
  auto task = [&]() -> awaitable<void> {
    auto got = co_await run_blocking(std::move(job));
    acted = got.has_value();
  };
  std::exception_ptr ended = testing::cancel_while_blocked(io, task(), release);
  EXPECT_TRUE(job_ran);
  EXPECT_FALSE(acted);
  testing::expect_aborted(ended);
}

}  // namespace corvane::rt
