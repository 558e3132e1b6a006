#include "ui/page_channel.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::ui {

namespace {
void finish(const std::shared_ptr<PageChannel::Waiter>& w, std::expected<Json, std::string> r) {
  if (w->result) return;
  w->result = std::move(r);
  w->timer.cancel();
}
// A cancelled task stops here rather than acting on an answer it no longer wants.
void throw_if_cancelled(asio::cancellation_type t) {
  if (t != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
}
// Waits until the waiter is answered; a cancelled task stops here. It holds the waiter
// itself, as a coroutine's reference parameter would dangle once it is kept for later.
asio::awaitable<void> wait(std::shared_ptr<PageChannel::Waiter> w) {
  boost::system::error_code ec;
  co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  throw_if_cancelled((co_await asio::this_coro::cancellation_state).cancelled());
}
}  // namespace

PageChannel::~PageChannel() {
  for (auto& [id, w] : evals_) finish(w, std::unexpected("the window is closed"));
  for (auto& w : value_waiters_) finish(w, std::unexpected("the window is closed"));
}

void PageChannel::connected(const std::string& before) {
  // A reload loses the old page's pending scripts: their replies will never come.
  if (connected_) {
    for (auto& [id, w] : evals_) finish(w, std::unexpected("the page was reloaded"));
    evals_.clear();
  }
  connected_ = true;
  if (send_) send_(before);
  auto held = std::move(held_);
  held_.clear();
  for (auto& m : held) {
    if (send_) send_(std::move(m));
  }
}

void PageChannel::send_state(std::string msg) {
  if (connected_ && send_) send_(std::move(msg));
}

void PageChannel::send_or_hold(std::string msg) {
  if (connected_ && send_) {
    send_(std::move(msg));
  } else {
    held_.push_back(std::move(msg));
  }
}

std::int64_t PageChannel::send_eval(const std::string& js) {
  auto id = ++next_id_;
  // A script that quotes outside text carries it as the page would show it.
  send_or_hold(Json{{"t", "eval"}, {"id", id}, {"js", js}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  return id;
}

std::shared_ptr<PageChannel::Waiter> PageChannel::expect_reply(std::int64_t id) {
  auto w = std::make_shared<Waiter>(io_);
  evals_[id] = w;
  return w;
}

void PageChannel::on_reply(const Json& msg) {
  auto idp = msg.find("id");
  if (idp == msg.end() || !idp->is_number_integer()) return;
  auto it = evals_.find(idp->get<std::int64_t>());
  if (it == evals_.end()) return;
  auto w = it->second;
  evals_.erase(it);
  auto ok = msg.find("ok");
  if (ok != msg.end() && ok->is_boolean() && ok->get<bool>()) {
    auto v = msg.find("v");
    finish(w, v == msg.end() ? Json() : *v);
  } else {
    auto e = msg.find("error");
    finish(w, std::unexpected(e != msg.end() && e->is_string() ? e->get<std::string>() : std::string("script failed")));
  }
}

void PageChannel::on_value(Json v) {
  while (!value_waiters_.empty()) {
    auto w = value_waiters_.front();
    value_waiters_.pop_front();
    if (w->result) continue;
    finish(w, std::move(v));
    return;
  }
  values_.push_back(std::move(v));
}

std::shared_ptr<PageChannel::Waiter> PageChannel::wait_value() {
  auto w = std::make_shared<Waiter>(io_);
  if (!values_.empty()) {
    w->result = std::move(values_.front());
    values_.pop_front();
    return w;
  }
  value_waiters_.push_back(w);
  return w;
}

void PageChannel::drop_value_waiter(const std::shared_ptr<Waiter>& w) { std::erase(value_waiters_, w); }

namespace {
// The coroutines take everything by value: a Page is often a temporary.
asio::awaitable<std::expected<Json, std::string>> eval_on(std::weak_ptr<PageChannel> weak, std::string js,
                                                          std::chrono::milliseconds limit) {
  auto ch = weak.lock();
  if (!ch) co_return std::unexpected("the window is closed");
  auto id = ch->send_eval(js);
  auto w = ch->expect_reply(id);
  w->limit(limit);
  ch.reset();
  co_await wait(w);
  // One name for the result, so that the check and the read are seen to be of one value.
  if (auto& result = w->result) co_return std::move(*result);
  if (auto c = weak.lock()) c->forget(id);
  co_return std::unexpected("the page did not answer in time");
}

asio::awaitable<std::expected<Json, std::string>> recv_on(std::weak_ptr<PageChannel> weak) {
  auto ch = weak.lock();
  if (!ch) co_return std::unexpected("the window is closed");
  auto w = ch->wait_value();
  auto& result = w->result;  // one name for the check and the read
  if (result) co_return std::move(*result);
  ch.reset();
  co_await wait(w);
  if (result) co_return std::move(*result);
  if (auto c = weak.lock()) c->drop_value_waiter(w);
  co_return std::unexpected("cancelled");
}
}  // namespace

asio::awaitable<std::expected<Json, std::string>> Page::eval(std::string js, std::chrono::milliseconds limit) const {
  return eval_on(ch_, std::move(js), limit);
}

void Page::run(std::string js) const {
  if (auto ch = ch_.lock()) ch->send_eval(js);
}

asio::awaitable<std::expected<Json, std::string>> Page::recv() const { return recv_on(ch_); }

}  // namespace corvane::ui
