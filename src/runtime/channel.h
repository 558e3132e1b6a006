#pragma once
// Multi-producer channels that connect plain threads and coroutines.
//
// `unbounded_channel<T>()` never blocks a sender; `channel<T>(n)` holds at most n items
// and makes senders wait (or fail with try_send) while it is full. Senders are copied to
// share them between threads; the receiver sees the channel close once every sender is
// gone and the items sent before that have been taken. When the receiver is gone, sends
// fail. A receiving coroutine that is cancelled (for instance by its TaskScope) gets no
// item, as if the channel had closed.
#include "runtime/runtime.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::rt {

namespace detail {

// Wakes one parked coroutine, once. Calling it resumes the coroutine through its own
// executor, never inline; until then the executor counts the wait as outstanding work,
// so an io_context does not run out of work while a coroutine waits for an item from
// another thread. Destroying it uncalled ends the wait without resuming.
using Wake = std::move_only_function<void(bool)>;

// Parks the calling coroutine: `arm(wake)` runs at once and keeps or calls the wake;
// the coroutine resumes with the value it is called with. When the coroutine's wait is
// cancelled, `cancel()` runs on the coroutine's executor; it must call the wake with
// false unless it was called already. The channels below pass their item through the
// waiter's own frame and wake it with a bool, so that only this one waiting operation is
// compiled, once, in channel.cpp.
awaitable<bool> park(std::move_only_function<void(Wake)> arm, std::move_only_function<void()> cancel);

template <class T>
struct ChannelState : std::enable_shared_from_this<ChannelState<T>> {
  // A parked receiver: the item goes to `into` (in its frame) before it is woken.
  struct RecvWait {
    std::uint64_t id;
    std::optional<T>* into;
    Wake wake;
  };
  struct SendWait {
    std::uint64_t id;
    T value;
    Wake wake;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex m;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver = true;
  std::uint64_t next_id = 0;
  std::optional<RecvWait> recv_wait;
  std::deque<SendWait> send_waits;

  bool full() const { return capacity != 0 && items.size() >= capacity; }

  std::uint64_t new_wait_id() {
    std::lock_guard lk(m);
    return ++next_id;
  }

  // Takes the oldest item and lets one waiting sender in. Lock held.
  std::optional<T> pop_locked() {
    if (items.empty()) return std::nullopt;
    T v = std::move(items.front());
    items.pop_front();
    if (!send_waits.empty() && !full()) {
      SendWait w = std::move(send_waits.front());
      send_waits.pop_front();
      items.push_back(std::move(w.value));
      w.wake(true);
    }
    changed.notify_all();
    return v;
  }

  // Stores v, or hands it straight to a waiting receiver. Lock held, room checked.
  void push_locked(T v) {
    if (recv_wait) {
      RecvWait w = std::move(*recv_wait);
      recv_wait.reset();
      w.into->emplace(std::move(v));
      w.wake(true);
    } else {
      items.push_back(std::move(v));
    }
    changed.notify_all();
  }

  void cancel(std::uint64_t id, bool sender) {
    std::unique_lock lk(m);
    if (sender) {
      for (auto it = send_waits.begin(); it != send_waits.end(); ++it) {
        if (it->id != id) continue;
        Wake w = std::move(it->wake);
        send_waits.erase(it);
        lk.unlock();
        w(false);
        return;
      }
    } else if (recv_wait && recv_wait->id == id) {
      Wake w = std::move(recv_wait->wake);
      recv_wait.reset();
      lk.unlock();
      w(false);
    }
  }

  void add_sender() {
    std::lock_guard lk(m);
    ++senders;
  }

  void drop_sender() {
    std::unique_lock lk(m);
    if (--senders != 0) return;
    changed.notify_all();
    if (recv_wait) {  // a waiting receiver means nothing is queued
      Wake w = std::move(recv_wait->wake);
      recv_wait.reset();
      lk.unlock();
      w(false);
    }
  }

  void drop_receiver() {
    std::unique_lock lk(m);
    receiver = false;
    items.clear();
    auto waits = std::move(send_waits);
    send_waits.clear();
    changed.notify_all();
    lk.unlock();
    for (auto& w : waits) w.wake(false);
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) st_->add_sender();
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() {
    if (st_) st_->drop_sender();
  }

  // Queues v without waiting. False when the receiver is gone or a bounded channel is full.
  bool try_send(T v) const {
    std::lock_guard lk(st_->m);
    if (!st_->receiver || st_->full()) return false;
    st_->push_locked(std::move(v));
    return true;
  }

  // For plain threads: waits for room in a bounded channel. False when the receiver is gone.
  bool send_blocking(T v) const {
    std::unique_lock lk(st_->m);
    st_->changed.wait(lk, [&] { return !st_->receiver || !st_->full(); });
    if (!st_->receiver) return false;
    st_->push_locked(std::move(v));
    return true;
  }

  // For coroutines: waits for room. False when the receiver is gone or the wait was cancelled.
  awaitable<bool> send(T v) const { return send_waiting(st_, std::move(v)); }

  // True once the receiver is gone.
  bool closed() const {
    std::lock_guard lk(st_->m);
    return !st_->receiver;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  static awaitable<bool> send_waiting(std::shared_ptr<detail::ChannelState<T>> st, T value) {
    // Even a send that needs no wait resumes through the executor, as every wait here does.
    const std::uint64_t id = st->new_wait_id();
    std::move_only_function<void(detail::Wake)> arm = [st, id, &value](detail::Wake wake) {
      std::unique_lock lk(st->m);
      if (!st->receiver) {
        lk.unlock();
        wake(false);
      } else if (!st->full()) {
        st->push_locked(std::move(value));
        lk.unlock();
        wake(true);
      } else {
        st->send_waits.push_back({id, std::move(value), std::move(wake)});
      }
    };
    std::move_only_function<void()> cancel = [w = std::weak_ptr<detail::ChannelState<T>>(st), id] {
      if (auto s = w.lock()) s->cancel(id, true);
    };
    co_return co_await detail::park(std::move(arm), std::move(cancel));
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      if (st_) st_->drop_receiver();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Receiver() {
    if (st_) st_->drop_receiver();
  }

  // The next item; none once the channel is closed and drained, or when cancelled.
  awaitable<std::optional<T>> recv() { return recv_waiting(st_); }

  std::optional<T> try_recv() {
    std::lock_guard lk(st_->m);
    return st_->pop_locked();
  }

  // For plain threads: waits for the next item; none once closed and drained.
  std::optional<T> recv_blocking() {
    std::unique_lock lk(st_->m);
    st_->changed.wait(lk, [&] { return !st_->items.empty() || st_->senders == 0; });
    return st_->pop_locked();
  }

  // True when every sender is gone and nothing is left to take.
  bool closed() const {
    std::lock_guard lk(st_->m);
    return st_->senders == 0 && st_->items.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  static awaitable<std::optional<T>> recv_waiting(std::shared_ptr<detail::ChannelState<T>> st) {
    // Even an item already there is handed over through the executor, so that a loop
    // taking a flood of items still lets other tasks of its thread run between them.
    std::optional<T> got;
    const std::uint64_t id = st->new_wait_id();
    std::move_only_function<void(detail::Wake)> arm = [st, id, &got](detail::Wake wake) {
      std::unique_lock lk(st->m);
      if (auto v = st->pop_locked()) {
        got = std::move(v);
        lk.unlock();
        wake(true);
      } else if (st->senders == 0) {
        lk.unlock();
        wake(false);
      } else {
        st->recv_wait.emplace(id, &got, std::move(wake));
      }
    };
    std::move_only_function<void()> cancel = [w = std::weak_ptr<detail::ChannelState<T>>(st), id] {
      if (auto s = w.lock()) s->cancel(id, false);
    };
    co_await detail::park(std::move(arm), std::move(cancel));
    co_return got;
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

// A channel holding at most `capacity` items; 0 makes it unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto st = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(st), Receiver<T>(st)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return channel<T>(0);
}

}  // namespace corvane::rt
