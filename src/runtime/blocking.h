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
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "runtime/runtime.h"

namespace corvane::rt {

// Ends the running task (operation_aborted) when it has been cancelled.
awaitable<void> stop_if_cancelled();

namespace detail {
// Runs `work` on the blocking pool: none when it ended, the error text when it threw.
// Rethrows operation_aborted, and ends a task that was cancelled meanwhile.
awaitable<std::optional<std::string>> blocking_outcome(std::move_only_function<void()> work);

template <class R>
awaitable<std::expected<R, std::string>> run_blocking_as(std::move_only_function<R()> job) {
  if constexpr (std::is_void_v<R>) {
    std::optional<std::string> failed = co_await blocking_outcome(std::move(job));
    if (failed) co_return std::unexpected(std::move(*failed));
    co_return std::expected<void, std::string>();
  } else {
    std::optional<R> out;
    std::move_only_function<void()> work = [&out, &job] { out.emplace(job()); };
    std::optional<std::string> failed = co_await blocking_outcome(std::move(work));
    if (failed) co_return std::unexpected(std::move(*failed));
    // A job that ran without failing filled the slot; the check keeps that a rule, not a hope.
    if (!out) co_return std::unexpected(std::string("the blocking job ended without a result"));
    co_return std::move(*out);
  }
}
}  // namespace detail

// Runs `job` on the blocking pool: its result back as a value, an exception thrown by it
// as the error text. A task cancelled while the job ran (its component unmounted) stops
// there instead of acting on the result. Name `job` first, as for spawn_blocking.
template <class F>
awaitable<std::expected<std::invoke_result_t<F>, std::string>> run_blocking(F job) {
  using R = std::invoke_result_t<F>;
  return detail::run_blocking_as<R>(std::move_only_function<R()>(std::move(job)));
}

// The result of run_blocking for a job that reports its own failure as a std::expected:
// a worker that ended abnormally reads as one more failure of the job.
template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> ran) {
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(*ran);
}

}  // namespace corvane::rt
