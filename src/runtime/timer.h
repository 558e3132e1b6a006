#pragma once
// Timers for coroutines: waits that end early, without an exception, when the task
// that waits is cancelled.
#include "runtime/runtime.h"

#include <chrono>

namespace corvane::rt {

// Waits `d` on the calling coroutine's executor. True when the time ran out, false
// when the wait was cancelled.
awaitable<bool> sleep_for(std::chrono::steady_clock::duration d);

// Waits until `t`; same result as sleep_for.
awaitable<bool> sleep_until(std::chrono::steady_clock::time_point t);

}  // namespace corvane::rt
