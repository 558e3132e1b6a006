#include "ui/blocking_within.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvane::ui {
namespace {

struct FakeClock {
  FakeClock() { Clock::use_fake(); }
  ~FakeClock() { Clock::use_real(); }
};

// Runs the io_context until the task has put its timer on the fake clock.
void run_until_waiting(asio::io_context& io) {
  while (!Clock::next_deadline()) {
    io.poll();
    io.restart();
    std::this_thread::yield();
  }
}

}  // namespace

TEST(RunBlockingWithin, AJobThatEndsInTimeGivesItsResultOrItsError) {
  FakeClock clock;
  struct Case {
    std::function<int()> job;
    std::expected<int, std::string> want;
  };
  const Case cases[] = {
      {[] { return 42; }, 42},
      {[]() -> int { throw std::runtime_error("disk on fire"); }, std::unexpected(std::string("disk on fire"))},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto job = c.job;
    auto done = asio::co_spawn(io, run_blocking_within(std::move(job), std::chrono::seconds(10)), asio::use_future);
    io.run();
    EXPECT_EQ(done.get(), c.want);
  }
}

// A job that does not end (a read of a named pipe no one writes) leaves its waiter at the
// limit; the job goes on, and its late result goes nowhere.
TEST(RunBlockingWithin, AJobPastTheLimitLeavesItsWaiterWithTheTimeError) {
  FakeClock clock;
  asio::io_context io;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> finished;
  auto ended = finished.get_future();
  auto job = [gate, done = std::make_shared<std::promise<void>>(std::move(finished))] {
    gate.wait();
    done->set_value();
    return 7;
  };
  auto waited = asio::co_spawn(io, run_blocking_within(std::move(job), std::chrono::seconds(10)), asio::use_future);
  run_until_waiting(io);
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): run_until_waiting saw a deadline
  Clock::wake_until(*Clock::next_deadline());
  io.run();
  const std::expected<int, std::string> got = waited.get();
  EXPECT_EQ(got, std::unexpected(std::string("it took longer than 10 s")));
  release.set_value();
  ended.wait();
}

}  // namespace corvane::ui
