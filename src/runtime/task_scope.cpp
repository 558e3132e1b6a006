#include "runtime/task_scope.h"

#include <vector>

namespace corvane::rt {

TaskScope::TaskScope(asio::any_io_executor ex) : st_(std::make_shared<State>(std::move(ex))) {}

TaskScope::~TaskScope() { cancel_all(); }

void TaskScope::State::finished(std::uint64_t id) {
  std::lock_guard lk(m);
  live.erase(id);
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
