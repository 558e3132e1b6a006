#pragma once
// A broadcast channel: every receiver sees every item sent after it subscribed. The
// channel keeps the newest `capacity` items; a receiver that falls further behind is
// told how many items it missed and goes on with the oldest one still kept.
#include "runtime/channel.h"

#include <expected>
#include <vector>

namespace corvane::rt {

struct BroadcastError {
  enum Kind { Lagged, Closed } kind;
  std::uint64_t missed = 0;  // for Lagged: items this receiver will never see
};

namespace detail {

template <class T>
struct BroadcastState {
  using Result = std::expected<T, BroadcastError>;
  // A parked receiver: what it gets goes to `into` (in its frame) before it is woken.
  struct Wait {
    std::uint64_t id;
    std::shared_ptr<std::uint64_t> cursor;
    std::optional<Result>* into;
    Wake wake;
  };

  explicit BroadcastState(std::size_t cap) : capacity(cap ? cap : 1) {}

  std::uint64_t new_wait_id() {
    std::lock_guard lk(m);
    return ++next_id;
  }

  std::mutex m;
  std::size_t capacity;
  std::deque<T> ring;
  std::uint64_t head_seq = 0;  // sequence number of ring.front()
  std::uint64_t next_seq = 0;
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::uint64_t next_id = 0;
  std::vector<Wait> waits;

  // What a receiver at `cursor` gets now, or none when it has to wait. Lock held.
  std::optional<Result> take_locked(std::uint64_t& cursor) {
    if (cursor < head_seq) {
      auto missed = head_seq - cursor;
      cursor = head_seq;
      return std::unexpected(BroadcastError{BroadcastError::Lagged, missed});
    }
    if (cursor < next_seq) return ring[static_cast<std::size_t>(cursor++ - head_seq)];
    if (senders == 0) return std::unexpected(BroadcastError{BroadcastError::Closed, 0});
    return std::nullopt;
  }

  void wake_locked() {
    auto waits_now = std::move(waits);
    waits.clear();
    for (auto& w : waits_now) {
      if (auto r = take_locked(*w.cursor)) {
        *w.into = std::move(r);
        w.wake(true);
      } else {
        waits.push_back(std::move(w));
      }
    }
  }

  void cancel(std::uint64_t id, bool) {
    std::unique_lock lk(m);
    for (auto it = waits.begin(); it != waits.end(); ++it) {
      if (it->id != id) continue;
      Wake w = std::move(it->wake);
      waits.erase(it);
      lk.unlock();
      w(false);
      return;
    }
  }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : st_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender& o) : st_(o.st_) {
    std::lock_guard lk(st_->m);
    ++st_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~BroadcastSender() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    if (--st_->senders == 0) st_->wake_locked();
  }

  // Sends v to every receiver; never waits. Returns how many receivers there were.
  std::size_t send(T v) const {
    std::lock_guard lk(st_->m);
    st_->ring.push_back(std::move(v));
    ++st_->next_seq;
    if (st_->ring.size() > st_->capacity) {
      st_->ring.pop_front();
      ++st_->head_seq;
    }
    st_->wake_locked();
    return st_->receivers;
  }

  // A receiver that sees the items sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(st_); }

 private:
  std::shared_ptr<detail::BroadcastState<T>> st_;
};

template <class T>
class BroadcastReceiver {
 public:
  using Result = std::expected<T, BroadcastError>;

  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    std::swap(st_, o.st_);
    std::swap(cursor_, o.cursor_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!st_) return;
    std::lock_guard lk(st_->m);
    --st_->receivers;
  }

  // The next item, a Lagged error with the number of items missed, or Closed once every
  // sender is gone and this receiver has seen everything (also when cancelled).
  awaitable<Result> recv() { return recv_waiting(st_, cursor_); }

  // Like recv without waiting: none when nothing new has come.
  std::optional<Result> try_recv() {
    std::lock_guard lk(st_->m);
    return st_->take_locked(*cursor_);
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->m);
    ++st_->receivers;
    *cursor_ = st_->next_seq;
  }
  static awaitable<Result> recv_waiting(std::shared_ptr<detail::BroadcastState<T>> st,
                                        std::shared_ptr<std::uint64_t> cursor) {
    std::optional<Result> got;
    const std::uint64_t id = st->new_wait_id();
    std::move_only_function<void(detail::Wake)> arm = [st, cursor, id, &got](detail::Wake wake) {
      std::unique_lock lk(st->m);
      if (auto r = st->take_locked(*cursor)) {
        got = std::move(r);
        lk.unlock();
        wake(true);
        return;
      }
      st->waits.push_back({id, cursor, &got, std::move(wake)});
    };
    std::move_only_function<void()> cancel = [w = std::weak_ptr<detail::BroadcastState<T>>(st), id] {
      if (auto s = w.lock()) s->cancel(id, false);
    };
    co_await detail::park(std::move(arm), std::move(cancel));
    if (got) co_return std::move(*got);
    co_return Result(std::unexpected(BroadcastError{BroadcastError::Closed, 0}));
  }
  std::shared_ptr<detail::BroadcastState<T>> st_;
  std::shared_ptr<std::uint64_t> cursor_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace corvane::rt
