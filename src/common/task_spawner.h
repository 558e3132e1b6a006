#pragma once
// How a handler starts a task bound to the component that called it: the task goes away
// with that component.
#include <functional>
#include <utility>

#include "runtime/runtime.h"

namespace corvane {

using TaskSpawner = std::function<void(std::function<rt::awaitable<void>()> task)>;

// Starts the task through `spawn`; without one, on the UI thread, unbound.
inline void spawn_bound(const TaskSpawner& spawn, std::function<rt::awaitable<void>()> task) {
  if (spawn) {
    spawn(std::move(task));
  } else {
    rt::spawn_detached(rt::Runtime::global().ui_executor(), std::move(task));
  }
}

}  // namespace corvane
