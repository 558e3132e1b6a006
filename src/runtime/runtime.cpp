#include "runtime/runtime.h"

#include <algorithm>

namespace corvane::rt {

namespace {
unsigned pick(unsigned requested, unsigned fallback) {
  return requested ? requested : std::max(2u, fallback);
}
}  // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads, unsigned peer_threads)
    : ui_guard_(asio::make_work_guard(ui_)),
      workers_(pick(worker_threads, std::thread::hardware_concurrency())),
      blocking_(pick(blocking_threads, 16)),
      peers_(pick(peer_threads, 32)) {}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  static Runtime rt;
  return rt;
}

void Runtime::start_ui_thread() {
  if (ui_thread_.joinable()) return;
  ui_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "corvane-ui");
    ui_.run();
  });
  ui_thread_id_ = ui_thread_.get_id();
}

bool Runtime::on_ui_thread() const {
  return ui_thread_.joinable() ? std::this_thread::get_id() == ui_thread_id_
                               : ui_.get_executor().running_in_this_thread();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  ui_guard_.reset();
  ui_.stop();
  if (ui_thread_.joinable() && std::this_thread::get_id() != ui_thread_id_) ui_thread_.join();
  workers_.stop();
  blocking_.stop();
  peers_.stop();
  workers_.join();
  blocking_.join();
  peers_.join();
}

void post_ui(std::function<void()> fn) { asio::post(Runtime::global().ui_context(), std::move(fn)); }

}  // namespace corvane::rt
