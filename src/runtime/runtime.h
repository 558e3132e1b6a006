#pragma once
// The program's task runtime: the UI thread with its own io_context, a worker
// pool for spawned tasks, a blocking pool for file and process work, and a pool of its
// own for blocking calls that wait on an outside peer. The pools start their threads on
// first use: the page server binds and gives out its first address on the UI thread alone.
#include <boost/asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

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

  asio::io_context& ui_context() { return ui_; }
  asio::any_io_executor ui_executor() { return ui_.get_executor(); }
  asio::any_io_executor worker_executor() { return pools().workers.get_executor(); }
  asio::any_io_executor blocking_executor() { return pools().blocking.get_executor(); }
  asio::any_io_executor peer_executor() { return pools().peers.get_executor(); }

  // Starts the UI thread (idempotent). Tests may instead drive ui_context() themselves.
  void start_ui_thread();
  bool on_ui_thread() const;
  // Stops every pool and joins the threads.
  void shutdown();

 private:
  struct Pools {
    Pools(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads);
    asio::thread_pool workers;
    asio::thread_pool blocking;
    asio::thread_pool peers;
  };
  // The pools, started by the first call.
  Pools& pools();

  mutable asio::io_context ui_;
  asio::executor_work_guard<asio::io_context::executor_type> ui_guard_;
  const unsigned worker_threads_, blocking_threads_, peer_threads_;
  std::mutex pools_lock_;
  std::unique_ptr<Pools> pools_made_;   // under pools_lock_
  std::atomic<Pools*> pools_{nullptr};  // set once, after pools_made_
  std::thread ui_thread_;
  std::thread::id ui_thread_id_{};
  bool stopped_ = false;  // under pools_lock_
};

// Runs `fn` on the UI thread.
void post_ui(std::function<void()> fn);

// Runs the blocking function `fn` on the blocking pool and resumes the caller
// on its own executor with the result.
//
// g++ 12 destroys a capturing lambda or a brace-initialised aggregate twice when it is
// a temporary inside a co_await expression. Name such a function object first:
//   auto job = [path] { return read_file(path); };
//   auto text = co_await spawn_blocking(std::move(job));
// never `co_await spawn_blocking([path] { ... })`.
template <class F>
auto spawn_on_pool(asio::any_io_executor pool, F fn) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto caller = co_await asio::this_coro::executor;
  auto body = [f = std::move(fn)]() mutable -> awaitable<R> { co_return f(); };
  // Blocking work can't be stopped half-way, so a cancelled caller is not forwarded into
  // it (that would end the pool's coroutine with an exception nobody catches): the caller
  // resumes when the work is done and sees its own cancellation at its next wait.
  auto token =
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::bind_executor(caller, asio::use_awaitable));
  co_return co_await asio::co_spawn(pool, std::move(body), std::move(token));
}

template <class F>
auto spawn_blocking(F fn) -> awaitable<std::invoke_result_t<F>> {
  auto pool = Runtime::global().blocking_executor();
  co_return co_await spawn_on_pool(std::move(pool), std::move(fn));
}

// The same for a blocking call that waits on an outside peer (an HTTP exchange, a
// database session). Such a call must carry its own time limit; it runs on the peer
// pool, so that peers that never answer hold up other peer calls at worst, never the
// file and process jobs of the blocking pool. The same rule about naming `fn` first holds.
template <class F>
auto spawn_peer_wait(F fn) -> awaitable<std::invoke_result_t<F>> {
  auto pool = Runtime::global().peer_executor();
  co_return co_await spawn_on_pool(std::move(pool), std::move(fn));
}

}  // namespace corvane::rt
