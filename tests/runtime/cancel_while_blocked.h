#pragma once
// Cancels a task while it waits on its blocking job: the runtime tests' shared harness.
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>

#include "runtime/runtime.h"

namespace corvane::rt::testing {

// Starts `task` on `io`, cancels it once it waits, checks that it has not ended, then
// lets its job go (`release`) and runs `io` until the task ends and the pool's side has
// let go of `io`; gives what the task ended with.
inline std::exception_ptr cancel_while_blocked(asio::io_context& io, awaitable<void> task,
                                               std::promise<void>& release) {
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  bool finished = false;
  asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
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
  // The pool's side may still hold `io`'s executor as work for a moment after the task
  // ended; `io` must outlive it, so run until nothing counts as work any more.
  work.reset();
  io.restart();
  io.run();
  return ended;
}

// Expects the task to have ended with operation_aborted.
inline void expect_aborted(std::exception_ptr ended) {
  ASSERT_TRUE(ended);
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

}  // namespace corvane::rt::testing
