#pragma once
// The one way tasks await blocking work: on the blocking pool, with a failure of the
// worker as a value and a cancelled task stopped before it acts on the result.
//
// The raw rt::spawn_blocking (runtime.h) is right in one case only: the lines after the
// job must run even when the task was cancelled while the job ran, because the job changed
// something outside the task that they record, report or undo. That is a local service's
// start, stop, reset or close in src/handlers/ (the child, port, lease or container the
// job took or let go, the user's settings it rewrote or put back, the status and the
// console lines that say so), and a recording of what was already done to the user's
// files. Such a task handles a failed job itself (its job catches, or its result says it
// failed) and looks for its own cancellation where it may stop. Each such call says which
// of these it is on the line above it.
#include <boost/asio.hpp>

#include <exception>
#include <expected>
#include <string>
#include <type_traits>

#include "runtime/runtime.h"

namespace corvane::rt {

// Ends the running task (operation_aborted) when it has been cancelled.
inline awaitable<void> stop_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// Runs `job` on the blocking pool: its result back as a value, an exception thrown by it
// as the error text. A task cancelled while the job ran (its component unmounted) stops
// there instead of acting on the result. Name `job` first, as for spawn_blocking.
template <class F>
awaitable<std::expected<std::invoke_result_t<F>, std::string>> run_blocking(F job) {
  using R = std::invoke_result_t<F>;
  std::expected<R, std::string> out = std::unexpected(std::string("the worker ended abnormally"));
  try {
    if constexpr (std::is_void_v<R>) {
      co_await spawn_blocking(std::move(job));
      out = std::expected<R, std::string>();
    } else {
      out = co_await spawn_blocking(std::move(job));
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    out = std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    out = std::unexpected(std::string(e.what()));
  } catch (...) {}
  co_await stop_if_cancelled();
  co_return out;
}

// The result of run_blocking for a job that reports its own failure as a std::expected:
// a worker that ended abnormally reads as one more failure of the job.
template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> ran) {
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(*ran);
}

}  // namespace corvane::rt
