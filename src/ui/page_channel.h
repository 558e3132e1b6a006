#pragma once
// The page side of one window as its session holds it: the scripts waiting for their
// reply and the values waiting for a reader. Only the session and the page code use it.
#include "ui/page.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace corvane::ui {

class PageChannel : public std::enable_shared_from_this<PageChannel> {
 public:
  struct Waiter {
    explicit Waiter(asio::io_context& io) : timer(io) { timer.expires_at(asio::steady_timer::time_point::max()); }
    void limit(std::chrono::milliseconds d) { timer.expires_after(d); }
    asio::steady_timer timer;
    std::optional<std::expected<Json, std::string>> result;
  };

  explicit PageChannel(asio::io_context& io) : io_(io) {}
  ~PageChannel();

  void set_sender(std::function<void(std::string)> send) { send_ = std::move(send); }
  // The page said hello: messages held back until then go out after `before` (the full state).
  void connected(const std::string& before);
  bool is_connected() const { return connected_; }
  // Sends now when connected; else drops (state messages are re-sent whole on hello).
  void send_state(std::string msg);

  std::int64_t send_eval(const std::string& js);
  std::shared_ptr<Waiter> expect_reply(std::int64_t id);
  void forget(std::int64_t id) { evals_.erase(id); }
  void on_reply(const Json& msg);

  void on_value(Json v);
  std::shared_ptr<Waiter> wait_value();
  void drop_value_waiter(const std::shared_ptr<Waiter>& w);

  asio::io_context& io() { return io_; }

 private:
  void send_or_hold(std::string msg);

  asio::io_context& io_;
  std::function<void(std::string)> send_;
  bool connected_ = false;
  std::vector<std::string> held_;
  std::int64_t next_id_ = 0;
  std::map<std::int64_t, std::shared_ptr<Waiter>> evals_;
  std::deque<Json> values_;
  std::deque<std::shared_ptr<Waiter>> value_waiters_;
};

}  // namespace corvane::ui
