#pragma once
// Tasks that end when their owner goes away. A TaskScope runs its coroutines on a
// strand of the executor it was given; destroying the scope (or cancel_all) cancels
// every task still running: the operation it awaits completes at once (timers and
// channel waits end without an exception) and its next cancellable wait ends it too.
#include <boost/asio.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::rt {

namespace asio = boost::asio;
using asio::awaitable;

class TaskScope {
 public:
  explicit TaskScope(asio::any_io_executor ex);
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Starts `make()` (a callable returning awaitable<void>) in the scope. The callable
  // is kept alive until the task ends, so lambda captures are safe to use.
  template <class F>
  void spawn(F make) {
    auto sig = std::make_shared<asio::cancellation_signal>();
    std::uint64_t id = 0;
    {
      std::lock_guard lk(st_->m);
      if (st_->cancelled) return;
      id = ++st_->next_id;
      st_->live.emplace(id, sig);
    }
    asio::co_spawn(st_->strand, std::move(make),
                   asio::bind_cancellation_slot(sig->slot(), [st = st_, id](std::exception_ptr) { st->finished(id); }));
  }

  // Cancels every running task; tasks spawned afterwards are refused.
  void cancel_all();
  // Tasks that have started and not yet ended.
  std::size_t active() const;
  // The strand the tasks run on.
  asio::any_io_executor executor() const { return st_->strand; }

 private:
  struct State {
    explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
    void finished(std::uint64_t id);
    asio::strand<asio::any_io_executor> strand;
    mutable std::mutex m;
    bool cancelled = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> live;
  };
  std::shared_ptr<State> st_;
};

}  // namespace corvane::rt
