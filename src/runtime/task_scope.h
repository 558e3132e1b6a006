#pragma once
// Tasks that end when their owner goes away. A TaskScope runs its coroutines on a
// strand of the executor it was given; destroying the scope (or cancel_all) cancels
// every task still running: the operation it awaits completes at once (timers and
// channel waits end without an exception) and its next cancellable wait ends it too.
#include "runtime/runtime.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace corvane::rt {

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
    spawn_task(std::move_only_function<awaitable<void>()>(std::move(make)));
  }

  // Cancels every running task; tasks spawned afterwards are refused.
  void cancel_all();
  // Tasks that have started and not yet ended.
  std::size_t active() const;
  // The strand the tasks run on.
  asio::any_io_executor executor() const;

 private:
  struct State;
  void spawn_task(std::move_only_function<awaitable<void>()> make);
  std::shared_ptr<State> st_;
};

}  // namespace corvane::rt
