#pragma once
// Reactive values of the UI thread: signals, memos and the tracking that ties
// them to the components and effects that read them.
//
// Everything here belongs to one `Reactor` (one window's UI state) and is used
// on its thread. A signal written from another thread posts the write to the
// reactor's io_context instead.
#include <concepts>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace corvane::ui {

namespace asio = boost::asio;

class Observer;
class Reactor;

// Something that can be read while tracking: a signal or a memo.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source();

  // Subscribes the observer that is running now, if any.
  void track() const;
  // Tells every subscriber that the value changed.
  void notify_subscribers();

 private:
  friend class Observer;
  mutable std::vector<Observer*> subs_;
};

// Something that reads sources and is told when they change.
class Observer {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer();

  // Called when a source this observer read has changed.
  virtual void on_source_changed() = 0;
  // Drops every subscription (before re-running, or when going away).
  void clear_sources();

 protected:
  // Runs `fn` with this observer as the current one, so that reads subscribe it.
  template <class F>
  decltype(auto) tracking(F&& fn);

 private:
  friend class Source;
  std::vector<Source*> sources_;
};

// The observer that reads subscribe right now (none outside renders, effects and memos).
Observer* current_observer();
// Runs `fn` with no observer, so that its reads subscribe nothing.
template <class F>
decltype(auto) untracked(F&& fn);

namespace detail {
struct ObserverSwap {
  explicit ObserverSwap(Observer* o);
  ~ObserverSwap();
  Observer* prev;
};
}  // namespace detail

template <class F>
decltype(auto) Observer::tracking(F&& fn) {
  detail::ObserverSwap swap(this);
  return std::forward<F>(fn)();
}

template <class F>
decltype(auto) untracked(F&& fn) {
  detail::ObserverSwap swap(nullptr);
  return std::forward<F>(fn)();
}

// What a signal keeps of the reactor it was made in: enough to post a write
// from another thread to the reactor's thread.
struct ReactorLink {
  asio::io_context* io;
  std::thread::id thread;
  // Cleared when the reactor goes away; only read on its thread.
  Reactor* reactor;
  bool on_thread() const { return std::this_thread::get_id() == thread; }
  void post(std::function<void()> fn) const;
};

// The UI state of one window: its io_context, its thread, and the work that
// waits for the next tick (dirty components, pending effects).
class Reactor {
 public:
  explicit Reactor(asio::io_context& io);
  virtual ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  asio::io_context& io() const { return io_; }
  bool on_thread() const { return link_->on_thread(); }
  // The thread that owns the reactor; by default the one that created it.
  void adopt_current_thread() { link_->thread = std::this_thread::get_id(); }
  std::shared_ptr<const ReactorLink> link() const { return link_; }

  // Asks for a tick: it runs once, posted on the io_context, however often this is called.
  void request_tick();
  // Runs `fn` on the reactor's thread: now when already there, else posted.
  void run_on_thread(std::function<void()> fn);

  // The reactor that is rendering, handling an event or running one of its tasks now.
  static Reactor* current();

  struct Enter {
    explicit Enter(Reactor* r);
    ~Enter();
    Reactor* prev;
  };

 protected:
  // The work of one tick; the session renders dirty components and runs effects.
  virtual void tick() = 0;

 private:
  asio::io_context& io_;
  std::shared_ptr<ReactorLink> link_;
  bool tick_requested_ = false;
  std::shared_ptr<bool> alive_;
};

// A reactive value. Copies are handles to the same value. Reading with `get`
// while a component renders or an effect runs subscribes it; `set`/`update`
// tell every subscriber.
template <class T>
class Signal {
 public:
  Signal() : Signal(T{}) {}
  explicit Signal(T value) : state_(std::make_shared<State>(std::move(value))) {}

  // The value, subscribing the running observer.
  const T& get() const {
    state_->track();
    return state_->value;
  }
  const T& operator()() const { return get(); }
  // The value without subscribing.
  const T& peek() const { return state_->value; }

  // Stores `value`; for types with ==, an equal value notifies nobody.
  void set(T value) const {
    if (!state_->on_owner_thread()) {
      state_->post([s = state_, v = std::move(value)]() mutable { s->assign(std::move(v)); });
      return;
    }
    state_->assign(std::move(value));
  }
  // Changes the value in place; `fn` receives a T&.
  template <class F>
  void update(F fn) const {
    if (!state_->on_owner_thread()) {
      state_->post([s = state_, f = std::move(fn)]() mutable {
        f(s->value);
        s->notify_subscribers();
      });
      return;
    }
    fn(state_->value);
    state_->notify_subscribers();
  }

  bool operator==(const Signal& o) const { return state_ == o.state_; }

 private:
  struct State : Source {
    explicit State(T v) : value(std::move(v)) {
      if (auto* r = Reactor::current()) owner = r->link();
    }
    bool on_owner_thread() const { return !owner || owner->on_thread(); }
    void post(std::function<void()> fn) { owner->post(std::move(fn)); }
    void assign(T&& v) {
      // An equal value changes nothing the readers could see: wake none of them.
      if constexpr (std::equality_comparable<T>) {
        if (v == value) return;
      }
      value = std::move(v);
      notify_subscribers();
    }
    T value;
    // Signals made outside any reactor are written in place on every thread.
    std::shared_ptr<const ReactorLink> owner;
  };
  std::shared_ptr<State> state_;
};

// A derived value: computed by `fn`, recomputed (when next read) after a source
// it read changed. Copies are handles to the same memo.
template <class T>
class Memo {
 public:
  Memo() = default;
  explicit Memo(std::function<T()> fn) : state_(std::make_shared<State>(std::move(fn))) {}

  const T& get() const {
    state_->track();
    state_->refresh();
    return *state_->value;  // NOLINT(bugprone-unchecked-optional-access): refresh() leaves one
  }
  const T& operator()() const { return get(); }
  const T& peek() const {
    state_->refresh();
    return *state_->value;  // NOLINT(bugprone-unchecked-optional-access): refresh() leaves one
  }
  // How many times the value was computed; for tests and diagnostics.
  std::uint64_t computations() const { return state_->computations; }
  bool operator==(const Memo& o) const { return state_ == o.state_; }

 private:
  struct State : Source, Observer {
    explicit State(std::function<T()> f) : fn(std::move(f)) { refresh(); }
    void refresh() {
      if (!stale) return;
      stale = false;
      clear_sources();
      ++computations;
      value.reset();
      value.emplace(tracking(fn));
    }
    void on_source_changed() override {
      if (stale) return;
      stale = true;
      notify_subscribers();
    }
    std::function<T()> fn;
    std::optional<T> value;
    bool stale = true;
    std::uint64_t computations = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane::ui
