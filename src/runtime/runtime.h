#pragma once
// The program's task runtime: the UI thread with its own io_context, a worker
// pool for spawned tasks, a blocking pool for file and process work, and a pool of its
// own for blocking calls that wait on an outside peer. The pools start their threads on
// first use: the page server binds and gives out its first address on the UI thread alone.
//
// This is the face every view and service includes, so it carries only the coroutine
// type and executors: the templates below type-erase the job and hand it to functions
// compiled once, in runtime.cpp. Code that drives Asio itself (sockets, timers,
// co_spawn) includes the Asio headers it uses.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace corvane::rt {

namespace asio = boost::asio;
using asio::awaitable;

class Runtime {
 public:
  // worker_threads / blocking_threads of 0 pick a size from the core count.
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 0, unsigned peer_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime; created on first use.
  static Runtime& global();

  asio::io_context& ui_context();
  asio::any_io_executor ui_executor();
  asio::any_io_executor worker_executor();
  asio::any_io_executor blocking_executor();
  asio::any_io_executor peer_executor();

  // Starts the UI thread (idempotent). Tests may instead drive ui_context() themselves.
  void start_ui_thread();
  bool on_ui_thread() const;
  // Stops every pool and joins the threads.
  void shutdown();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Runs `fn` on the UI thread.
void post_ui(std::function<void()> fn);

// Starts the task `make()` on `ex`, owned by nobody: it runs until it ends.
void spawn_detached(asio::any_io_executor ex, std::move_only_function<awaitable<void>()> make);

namespace detail {
// Runs `work` on `pool` and resumes the caller on its own executor; what `work` threw
// comes back as the exception. Blocking work can't be stopped half-way, so a cancelled
// caller is not forwarded into it: the caller resumes when the work is done and sees its
// own cancellation at its next wait.
awaitable<std::exception_ptr> run_on_pool(asio::any_io_executor pool, std::move_only_function<void()> work);

template <class R>
awaitable<R> pool_call(asio::any_io_executor pool, std::move_only_function<R()> fn) {
  if constexpr (std::is_void_v<R>) {
    std::exception_ptr failed = co_await run_on_pool(std::move(pool), std::move(fn));
    if (failed) std::rethrow_exception(failed);
  } else {
    std::optional<R> out;
    std::move_only_function<void()> work = [&out, &fn] { out.emplace(fn()); };
    std::exception_ptr failed = co_await run_on_pool(std::move(pool), std::move(work));
    if (failed) std::rethrow_exception(failed);
    if (!out) throw std::logic_error("a pool call ended without a result");
    co_return std::move(*out);
  }
}
}  // namespace detail

// Runs the blocking function `fn` on `pool` and resumes the caller on its own executor
// with the result.
//
// g++ 12 destroys a capturing lambda or a brace-initialised aggregate twice when it is
// a temporary inside a co_await expression. Name such a function object first:
//   auto job = [path] { return read_file(path); };
//   auto text = co_await spawn_blocking(std::move(job));
// never `co_await spawn_blocking([path] { ... })`.
template <class F>
awaitable<std::invoke_result_t<F>> spawn_on_pool(asio::any_io_executor pool, F fn) {
  using R = std::invoke_result_t<F>;
  return detail::pool_call<R>(std::move(pool), std::move_only_function<R()>(std::move(fn)));
}

// The same on the blocking pool.
template <class F>
awaitable<std::invoke_result_t<F>> spawn_blocking(F fn) {
  return spawn_on_pool(Runtime::global().blocking_executor(), std::move(fn));
}

// The same for a blocking call that waits on an outside peer (an HTTP exchange, a
// database session). Such a call must carry its own time limit; it runs on the peer
// pool, so that peers that never answer hold up other peer calls at worst, never the
// file and process jobs of the blocking pool. The same rule about naming `fn` first holds.
template <class F>
awaitable<std::invoke_result_t<F>> spawn_peer_wait(F fn) {
  return spawn_on_pool(Runtime::global().peer_executor(), std::move(fn));
}

}  // namespace corvane::rt
