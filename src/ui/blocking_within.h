#pragma once
// Blocking work that a view waits for only so long: a file read or write that does not
// end (a named pipe in the file's place, a hung network mount) must not hold the view's
// state in "loading" or "saving" for ever.
#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>

#include "runtime/blocking.h"
#include "runtime/within.h"
#include "ui/clock.h"

namespace corvane::ui {

// The error text of work that ran out of time.
inline std::string took_too_long(Clock::duration limit) {
  return fmt::format("it took longer than {} s",
                     std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count());
}

namespace blocking_detail {
template <class R>
asio::awaitable<std::expected<R, std::string>> run_within_as(std::move_only_function<R()> job, Clock::duration limit) {
  using Out = std::expected<R, std::string>;
  // The job goes on by itself when the wait gives up (on the UI clock).
  auto got = co_await rt::within(rt::detail::run_blocking_as<R>(std::move(job)), sleep_for(limit));
  co_await rt::stop_if_cancelled();
  if (got.first == rt::WithinEnd::Done && got.second) co_return std::move(*got.second);
  if (got.first == rt::WithinEnd::Failed) co_return Out(std::unexpect, std::string("the worker ended abnormally"));
  co_return Out(std::unexpect, took_too_long(limit));
}
}  // namespace blocking_detail

// Runs `job` on the blocking pool as rt::run_blocking does. When it has not ended within
// `limit` (on the UI clock) the caller resumes at once with the error took_too_long(limit);
// the job goes on by itself and its result is dropped, so it must own what it uses. A
// write it makes still lands then, whole or not at all (writes go through a temporary
// file and a rename). Name `job` first, as for rt::spawn_blocking.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> run_blocking_within(F job, Clock::duration limit) {
  using R = std::invoke_result_t<F>;
  return blocking_detail::run_within_as<R>(std::move_only_function<R()>(std::move(job)), limit);
}

}  // namespace corvane::ui
