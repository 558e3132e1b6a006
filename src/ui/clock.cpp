#include "ui/clock.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace corvane::ui {

struct Clock::Sleeper {
  explicit Sleeper(const asio::any_io_executor& ex, time_point d) : timer(ex), deadline(d) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer timer;
  time_point deadline;
  bool fired = false;
};

namespace {
struct FakeState {
  std::mutex mu;
  Clock::time_point now{};
  std::vector<std::shared_ptr<Clock::Sleeper>> sleepers;
};
std::atomic<bool> g_fake{false};
FakeState& fake() {
  static FakeState s;
  return s;
}
}  // namespace

Clock::time_point Clock::now() {
  if (!g_fake) return std::chrono::steady_clock::now();
  std::lock_guard lk(fake().mu);
  return fake().now;
}

void Clock::use_fake() {
  std::lock_guard lk(fake().mu);
  fake().now = std::chrono::steady_clock::now();
  fake().sleepers.clear();
  g_fake = true;
}

void Clock::use_real() {
  g_fake = false;
  std::lock_guard lk(fake().mu);
  fake().sleepers.clear();
}

bool Clock::is_fake() { return g_fake; }

std::optional<Clock::time_point> Clock::next_deadline() {
  std::lock_guard lk(fake().mu);
  std::optional<time_point> best;
  for (auto& s : fake().sleepers) {
    if (!best || s->deadline < *best) best = s->deadline;
  }
  return best;
}

void Clock::wake_until(time_point t) {
  std::vector<std::shared_ptr<Sleeper>> due;
  {
    std::lock_guard lk(fake().mu);
    auto& v = fake().sleepers;
    for (auto it = v.begin(); it != v.end();) {
      if ((*it)->deadline <= t) {
        due.push_back(*it);
        it = v.erase(it);
      } else {
        ++it;
      }
    }
    if (t > fake().now) fake().now = t;
  }
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a->deadline < b->deadline; });
  for (auto& s : due) {
    s->fired = true;
    s->timer.cancel();
  }
}

std::shared_ptr<Clock::Sleeper> Clock::add_sleeper(const asio::any_io_executor& ex, duration d) {
  std::lock_guard lk(fake().mu);
  auto s = std::make_shared<Sleeper>(ex, fake().now + d);
  fake().sleepers.push_back(s);
  return s;
}

void Clock::remove_sleeper(const std::shared_ptr<Sleeper>& s) {
  std::lock_guard lk(fake().mu);
  auto& v = fake().sleepers;
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
}

asio::awaitable<void> sleep_for(Clock::duration d) {
  auto ex = co_await asio::this_coro::executor;
  if (!Clock::is_fake()) {
    asio::steady_timer t(ex, d);
    co_await t.async_wait(asio::use_awaitable);
    co_return;
  }
  auto s = Clock::add_sleeper(ex, d);
  boost::system::error_code ec;
  co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!s->fired) {
    Clock::remove_sleeper(s);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace corvane::ui
