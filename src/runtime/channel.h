#pragma once
// Multi-producer channels that connect plain threads and coroutines.
//
// `unbounded_channel<T>()` never blocks a sender; `channel<T>(n)` holds at most n items
// and makes senders wait (or fail with try_send) while it is full. Senders are copied to
// share them between threads; the receiver sees the channel close once every sender is
// gone and the items sent before that have been taken. When the receiver is gone, sends
// fail. A receiving coroutine that is cancelled (for instance by its TaskScope) gets no
// item, as if the channel had closed.
#include <boost/asio.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::rt {

namespace asio = boost::asio;
using asio::awaitable;

namespace detail {

// A waiting operation's handler, type-erased. Calling it hands the values to the
// handler through the handler's own executor, never inline; until then the executor
// counts the wait as outstanding work, so an io_context does not run out of work while
// a coroutine waits for an item from another thread.
template <class Sig>
using Completer = std::move_only_function<Sig>;

template <class Sig, class Handler>
Completer<Sig> completer(Handler&& handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  return [h = std::forward<Handler>(handler), work = std::move(work)](auto&&... values) mutable {
    // The post goes through an untracked copy and the tracked one travels with the handler:
    // once the handler has run, its io_context may be gone, so nothing on this thread may
    // touch that context's work count afterwards.
    auto ex = asio::prefer(work, asio::execution::outstanding_work.untracked);
    asio::post(ex,
               [h = std::move(h), work = std::move(work), ... v = std::forward<decltype(values)>(values)]() mutable {
                 auto held = std::move(work);
                 std::move(h)(std::move(v)...);
               });
  };
}

template <class Handler, class... V>
void complete_later(Handler&& handler, V&&... value) {
  handler(std::forward<V>(value)...);
}

// Called from a cancellation slot; `id` tells the wait it belongs to, so a late
// cancellation of a wait that already completed does nothing.
template <class State>
struct CancelWait {
  std::weak_ptr<State> state;
  std::uint64_t id;
  bool sender;
  void operator()(asio::cancellation_type) const {
    if (auto s = state.lock()) s->cancel(id, sender);
  }
};

template <class T>
struct ChannelState : std::enable_shared_from_this<ChannelState<T>> {
  using RecvHandler = Completer<void(std::optional<T>)>;
  using SendHandler = Completer<void(bool)>;
  struct RecvWait {
    std::uint64_t id;
    RecvHandler handler;
  };
  struct SendWait {
    std::uint64_t id;
    T value;
    SendHandler handler;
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

  // Takes the oldest item and lets one waiting sender in. Lock held.
  std::optional<T> pop_locked() {
    if (items.empty()) return std::nullopt;
    T v = std::move(items.front());
    items.pop_front();
    if (!send_waits.empty() && !full()) {
      SendWait w = std::move(send_waits.front());
      send_waits.pop_front();
      items.push_back(std::move(w.value));
      complete_later(std::move(w.handler), true);
    }
    changed.notify_all();
    return v;
  }

  // Stores v, or hands it straight to a waiting receiver. Lock held, room checked.
  void push_locked(T v) {
    if (recv_wait) {
      RecvWait w = std::move(*recv_wait);
      recv_wait.reset();
      complete_later(std::move(w.handler), std::optional<T>(std::move(v)));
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
        SendHandler h = std::move(it->handler);
        send_waits.erase(it);
        lk.unlock();
        complete_later(std::move(h), false);
        return;
      }
    } else if (recv_wait && recv_wait->id == id) {
      RecvHandler h = std::move(recv_wait->handler);
      recv_wait.reset();
      lk.unlock();
      complete_later(std::move(h), std::optional<T>());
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
      RecvHandler h = std::move(recv_wait->handler);
      recv_wait.reset();
      lk.unlock();
      complete_later(std::move(h), std::optional<T>());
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
    for (auto& w : waits) complete_later(std::move(w.handler), false);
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
  awaitable<bool> send(T v) const {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
        [st = st_](auto handler, T value) {
          std::unique_lock lk(st->m);
          if (!st->receiver) {
            lk.unlock();
            detail::completer<void(bool)>(std::move(handler))(false);
          } else if (!st->full()) {
            st->push_locked(std::move(value));
            lk.unlock();
            detail::completer<void(bool)>(std::move(handler))(true);
          } else {
            auto id = ++st->next_id;
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.template emplace<detail::CancelWait<detail::ChannelState<T>>>(st, id, true);
            st->send_waits.push_back({id, std::move(value), detail::completer<void(bool)>(std::move(handler))});
          }
        },
        asio::use_awaitable, std::move(v));
  }

  // True once the receiver is gone.
  bool closed() const {
    std::lock_guard lk(st_->m);
    return !st_->receiver;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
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
  awaitable<std::optional<T>> recv() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<T>)>(
        [st = st_](auto handler) {
          std::unique_lock lk(st->m);
          if (auto v = st->pop_locked()) {
            lk.unlock();
            detail::completer<void(std::optional<T>)>(std::move(handler))(std::move(v));
          } else if (st->senders == 0) {
            lk.unlock();
            detail::completer<void(std::optional<T>)>(std::move(handler))(std::optional<T>());
          } else {
            auto id = ++st->next_id;
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.template emplace<detail::CancelWait<detail::ChannelState<T>>>(st, id, false);
            st->recv_wait.emplace(id, detail::completer<void(std::optional<T>)>(std::move(handler)));
          }
        },
        asio::use_awaitable);
  }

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
