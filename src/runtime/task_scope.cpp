#include "runtime/task_scope.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace corvane::rt {

struct TaskScope::State {
  explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
  void finished(std::uint64_t id) {
    std::lock_guard lk(m);
    live.erase(id);
  }
  asio::strand<asio::any_io_executor> strand;
  mutable std::mutex m;
  bool cancelled = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> live;
};

TaskScope::TaskScope(asio::any_io_executor ex) : st_(std::make_shared<State>(std::move(ex))) {}

TaskScope::~TaskScope() { cancel_all(); }

asio::any_io_executor TaskScope::executor() const { return st_->strand; }

void TaskScope::spawn_task(std::move_only_function<awaitable<void>()> make) {
  auto sig = std::make_shared<asio::cancellation_signal>();
  std::uint64_t id = 0;
  {
    std::lock_guard lk(st_->m);
    if (st_->cancelled) return;
    id = ++st_->next_id;
    st_->live.emplace(id, sig);
  }
  asio::co_spawn(st_->strand, std::move(make),
                 asio::bind_cancellation_slot(sig->slot(), [st = st_, id](std::exception_ptr) { st->finished(id); }));
}

void TaskScope::cancel_all() {
  {
    std::lock_guard lk(st_->m);
    st_->cancelled = true;
  }
  // Cancellation slots belong to the strand the tasks run on, so the signals are
  // emitted there.
  asio::dispatch(st_->strand, [st = st_] {
    std::vector<std::shared_ptr<asio::cancellation_signal>> sigs;
    {
      std::lock_guard lk(st->m);
      for (auto& [id, sig] : st->live) sigs.push_back(sig);
    }
    for (auto& sig : sigs) sig->emit(asio::cancellation_type::all);
  });
}

std::size_t TaskScope::active() const {
  std::lock_guard lk(st_->m);
  return st_->live.size();
}

}  // namespace corvane::rt
