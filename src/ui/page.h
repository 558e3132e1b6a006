#pragma once
// The page side of one window as components reach it: script evaluation with
// its reply, values the page sends with corvane.send, and the document title.
#include "core/json.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane::ui {

namespace asio = boost::asio;

class PageChannel;

// A copyable handle to a window's page; safe to keep in tasks after the window is gone
// (every call then fails or does nothing).
class Page {
 public:
  Page() = default;
  explicit Page(std::weak_ptr<PageChannel> ch) : ch_(std::move(ch)) {}

  // How long eval waits for the page's answer unless told otherwise.
  static constexpr std::chrono::milliseconds kEvalLimit{30000};

  // Runs `js` in the page and returns its value (or the awaited promise's value); an
  // error when the page does not answer within `limit`. The returned task keeps what it
  // needs itself, so the Page it came from may go before it ends.
  asio::awaitable<std::expected<Json, std::string>> eval(std::string js,
                                                         std::chrono::milliseconds limit = kEvalLimit) const;
  // Runs `js` in the page; its result and errors are ignored.
  void run(std::string js) const;
  // The next value the page sent with corvane.send; an error when the task is cancelled
  // or the window went away.
  asio::awaitable<std::expected<Json, std::string>> recv() const;

 private:
  std::weak_ptr<PageChannel> ch_;
};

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
