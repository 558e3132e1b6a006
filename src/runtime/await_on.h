#pragma once
// Awaiting a coroutine that runs on another executor, with the caller's cancellation
// forwarded to it.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "runtime/runtime.h"

namespace corvane::rt {

// Runs `task` on `ex` and resumes the caller on its own executor with the task's result.
// A cancellation of the caller while it waits is emitted to the task on `ex`.
//
// Not `co_await co_spawn(ex, task, use_awaitable)`: asio 1.81 forwards the caller's
// cancellation by posting to `ex` a raw pointer to a signal that lives in the caller's
// cancellation slot, and the caller's resumption clears that slot, destroying the signal.
// A cancellation emitted after the task's end is on its way to the caller then runs on
// freed memory (or on whatever was allocated there since). Here every posted emission
// holds the signal it emits on.
template <class T>
awaitable<T> await_on(asio::any_io_executor ex, awaitable<T> task) {
  auto forward = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot own = state.slot();
  // The caller's slot holds this until the task's completion resumes the caller, which
  // clears it.
  if (own.is_connected()) {
    own.assign(
        [forward, ex](asio::cancellation_type type) { asio::post(ex, [forward, type] { forward->emit(type); }); });
  }
  auto caller = co_await asio::this_coro::executor;
  auto token = asio::bind_cancellation_slot(forward->slot(), asio::bind_executor(caller, asio::use_awaitable));
  auto spawned = asio::co_spawn(ex, std::move(task), std::move(token));
  co_return co_await std::move(spawned);
}

}  // namespace corvane::rt
