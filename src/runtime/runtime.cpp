#include "runtime/runtime.h"

#include "runtime/blocking.h"
#include "runtime/signal_stack.h"
#include "runtime/timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::rt {

namespace {
unsigned pick(unsigned requested, unsigned fallback) { return requested ? requested : std::max(2u, fallback); }

struct Pools {
  Pools(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads);
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::thread_pool peers;
};
}  // namespace

struct Runtime::State {
  State(unsigned w, unsigned b, unsigned p)
      : ui_guard(asio::make_work_guard(ui)), worker_threads(pick(w, std::thread::hardware_concurrency())),
        blocking_threads(pick(b, 16)), peer_threads(pick(p, 32)) {}
  // The pools, started by the first call.
  Pools& pools();

  mutable asio::io_context ui;
  asio::executor_work_guard<asio::io_context::executor_type> ui_guard;
  const unsigned worker_threads, blocking_threads, peer_threads;
  std::mutex pools_lock;
  std::unique_ptr<Pools> pools_made;       // under pools_lock
  std::atomic<Pools*> pools_ptr{nullptr};  // set once, after pools_made
  std::thread ui_thread;
  std::thread::id ui_thread_id{};
  bool stopped = false;  // under pools_lock
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads)
    : st_(std::make_unique<State>(worker_threads, blocking_threads, peer_threads)) {}

Pools::Pools(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads)
    : workers(worker_threads), blocking(blocking_threads), peers(peer_threads) {
  // Every pool thread takes exactly one of these (each waits for all), so each gets its
  // signal stack before it runs any task. The constructor waits for them too: a runtime
  // stopped while some were still queued would leave the others waiting for ever.
  const std::pair<asio::thread_pool*, unsigned> all_pools[] = {
      {&workers, worker_threads}, {&blocking, blocking_threads}, {&peers, peer_threads}};
  std::vector<std::shared_ptr<std::latch>> started;
  for (auto [pool, n] : all_pools) {
    auto all = std::make_shared<std::latch>(n);
    started.push_back(all);
    for (unsigned i = 0; i < n; ++i)
      asio::post(*pool, [all] {
        ensure_thread_signal_stack();
        all->arrive_and_wait();
      });
  }
  for (auto& all : started) all->wait();
}

Pools& Runtime::State::pools() {
  if (Pools* made = pools_ptr.load(std::memory_order_acquire)) return *made;
  std::lock_guard lock(pools_lock);
  if (!pools_made) {
    pools_made = std::make_unique<Pools>(worker_threads, blocking_threads, peer_threads);
    // Asked for after the shutdown: work posted to them is dropped, as to stopped pools.
    if (stopped) {
      pools_made->workers.stop();
      pools_made->blocking.stop();
      pools_made->peers.stop();
    }
    pools_ptr.store(pools_made.get(), std::memory_order_release);
  }
  return *pools_made;
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  static Runtime rt;
  return rt;
}

asio::io_context& Runtime::ui_context() { return st_->ui; }
asio::any_io_executor Runtime::ui_executor() { return st_->ui.get_executor(); }
asio::any_io_executor Runtime::worker_executor() { return st_->pools().workers.get_executor(); }
asio::any_io_executor Runtime::blocking_executor() { return st_->pools().blocking.get_executor(); }
asio::any_io_executor Runtime::peer_executor() { return st_->pools().peers.get_executor(); }

void Runtime::start_ui_thread() {
  if (st_->ui_thread.joinable()) return;
  st_->ui_thread = std::thread([st = st_.get()] {
    pthread_setname_np(pthread_self(), "corvane-ui");
    ensure_thread_signal_stack();
    st->ui.run();
  });
  st_->ui_thread_id = st_->ui_thread.get_id();
}

bool Runtime::on_ui_thread() const {
  return st_->ui_thread.joinable() ? std::this_thread::get_id() == st_->ui_thread_id
                                   : st_->ui.get_executor().running_in_this_thread();
}

void Runtime::shutdown() {
  Pools* made = nullptr;
  {
    std::lock_guard lock(st_->pools_lock);
    if (st_->stopped) return;
    st_->stopped = true;
    made = st_->pools_made.get();
  }
  st_->ui_guard.reset();
  st_->ui.stop();
  if (st_->ui_thread.joinable() && std::this_thread::get_id() != st_->ui_thread_id) st_->ui_thread.join();
  if (!made) return;
  made->workers.stop();
  made->blocking.stop();
  made->peers.stop();
  made->workers.join();
  made->blocking.join();
  made->peers.join();
}

namespace detail {

awaitable<std::exception_ptr> run_on_pool(asio::any_io_executor pool, std::move_only_function<void()> work) {
  auto caller = co_await asio::this_coro::executor;
  auto body = [f = std::move(work)]() mutable -> awaitable<std::exception_ptr> {
    try {
      f();
    } catch (...) {
      co_return std::current_exception();
    }
    co_return std::exception_ptr();
  };
  auto token =
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::bind_executor(caller, asio::use_awaitable));
  co_return co_await asio::co_spawn(pool, std::move(body), std::move(token));
}

awaitable<std::optional<std::string>> blocking_outcome(std::move_only_function<void()> work) {
  std::optional<std::string> out = std::string("the worker ended abnormally");
  try {
    auto pool = Runtime::global().blocking_executor();
    std::exception_ptr failed = co_await run_on_pool(std::move(pool), std::move(work));
    if (failed) std::rethrow_exception(failed);
    out.reset();
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    out = std::string(e.what());
  } catch (const std::exception& e) {
    out = std::string(e.what());
  } catch (...) {}
  co_await stop_if_cancelled();
  co_return out;
}

}  // namespace detail

awaitable<void> stop_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

awaitable<bool> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

awaitable<bool> sleep_until(std::chrono::steady_clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

namespace {
struct SignalStack {
  void* base = nullptr;
  std::size_t size = 0;
  SignalStack() {
    size = std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(SIGSTKSZ) * 4);
    base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
      base = nullptr;
      return;
    }
    stack_t st{};
    st.ss_sp = base;
    st.ss_size = size;
    if (::sigaltstack(&st, nullptr) != 0) {
      ::munmap(base, size);
      base = nullptr;
    }
  }
  ~SignalStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(base, size);
  }
};
}  // namespace


void ensure_thread_signal_stack() { thread_local SignalStack stack; }

void post_ui(std::function<void()> fn) { asio::post(Runtime::global().ui_context(), std::move(fn)); }

void spawn_detached(asio::any_io_executor ex, std::move_only_function<awaitable<void>()> make) {
  asio::co_spawn(std::move(ex), std::move(make), asio::detached);
}

}  // namespace corvane::rt
