#pragma once
// Time as components see it. Timers of component tasks go through this clock,
// so that the test harness can replace it with one it moves by hand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::ui {

namespace asio = boost::asio;

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  // Now: the steady clock, or the fake time while the clock is faked.
  static time_point now();

  // Switches the process to a fake clock that only `advance` moves (test harness).
  static void use_fake();
  static void use_real();
  static bool is_fake();
  // The earliest deadline of a fake sleep, if any.
  static std::optional<time_point> next_deadline();
  // Wakes the fake sleeps due at `t` (and earlier) and sets the fake time to `t`.
  // The woken tasks run when their executor next runs.
  static void wake_until(time_point t);

  struct Sleeper;
  static std::shared_ptr<Sleeper> add_sleeper(const asio::any_io_executor& ex, duration d);
  static void remove_sleeper(const std::shared_ptr<Sleeper>& s);
};

// Waits `d` on the UI clock; ends with operation_aborted when the task is cancelled.
asio::awaitable<void> sleep_for(Clock::duration d);

}  // namespace corvane::ui
