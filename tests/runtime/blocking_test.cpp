#include "runtime/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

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
  bool finished = false;
  std::exception_ptr ended;
  asio::cancellation_signal cancel;
  auto job = [gate, &job_ran] {
    gate.wait();
    job_ran = true;
    return 7;
  };
  auto task = [&]() -> awaitable<void> {
    auto got = co_await run_blocking(std::move(job));
    acted = got.has_value();
  };
  asio::co_spawn(io, task(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   ended = e;
                   finished = true;
                 }));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_FALSE(finished);
  release.set_value();
  auto work = asio::make_work_guard(io);
  while (!finished) io.run_one_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(job_ran);
  EXPECT_FALSE(acted);
  ASSERT_TRUE(ended);
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

}  // namespace corvane::rt
