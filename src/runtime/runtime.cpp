#include "runtime/runtime.h"

#include "runtime/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <vector>

namespace corvane::rt {

namespace {
unsigned pick(unsigned requested, unsigned fallback) { return requested ? requested : std::max(2u, fallback); }
}  // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads)
    : ui_guard_(asio::make_work_guard(ui_)), worker_threads_(pick(worker_threads, std::thread::hardware_concurrency())),
      blocking_threads_(pick(blocking_threads, 16)), peer_threads_(pick(peer_threads, 32)) {}

Runtime::Pools::Pools(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads)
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

Runtime::Pools& Runtime::pools() {
  if (Pools* made = pools_.load(std::memory_order_acquire)) return *made;
  std::lock_guard lock(pools_lock_);
  if (!pools_made_) {
    pools_made_ = std::make_unique<Pools>(worker_threads_, blocking_threads_, peer_threads_);
    // Asked for after the shutdown: work posted to them is dropped, as to stopped pools.
    if (stopped_) {
      pools_made_->workers.stop();
      pools_made_->blocking.stop();
      pools_made_->peers.stop();
    }
    pools_.store(pools_made_.get(), std::memory_order_release);
  }
  return *pools_made_;
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  static Runtime rt;
  return rt;
}

void Runtime::start_ui_thread() {
  if (ui_thread_.joinable()) return;
  ui_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "corvane-ui");
    ensure_thread_signal_stack();
    ui_.run();
  });
  ui_thread_id_ = ui_thread_.get_id();
}

bool Runtime::on_ui_thread() const {
  return ui_thread_.joinable() ? std::this_thread::get_id() == ui_thread_id_
                               : ui_.get_executor().running_in_this_thread();
}

void Runtime::shutdown() {
  Pools* made = nullptr;
  {
    std::lock_guard lock(pools_lock_);
    if (stopped_) return;
    stopped_ = true;
    made = pools_made_.get();
  }
  ui_guard_.reset();
  ui_.stop();
  if (ui_thread_.joinable() && std::this_thread::get_id() != ui_thread_id_) ui_thread_.join();
  if (!made) return;
  made->workers.stop();
  made->blocking.stop();
  made->peers.stop();
  made->workers.join();
  made->blocking.join();
  made->peers.join();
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

}  // namespace corvane::rt
