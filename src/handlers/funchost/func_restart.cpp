#include "handlers/funchost/func_restart.h"

#include <fmt/format.h>

#include "runtime/await_on.h"
#include "runtime/timer.h"
#include "services/workflows/workflows.h"

namespace corvane {

namespace {

using WorkflowList = std::expected<std::vector<WorkflowItem>, std::string>;

rt::awaitable<WorkflowList> one_try(std::chrono::milliseconds limit) {
  auto answer = co_await await_within(list_workflows(), limit);
  if (!answer)
    co_return WorkflowList(std::unexpect, fmt::format("Cannot reach func start: no answer within {}ms", limit.count()));
  co_return std::move(*answer);
}

// Parameters by value: the call may outlive the handle that made it.
rt::awaitable<StepOutcome> restart_on(rt::asio::any_io_executor home, FuncHostHandles h,
                                      std::filesystem::path workspace, FuncRestartTiming timing) {
  // The executor may wait on its worker pool; the host's start and stop belong to the
  // window's thread.
  auto task = restart_func_and_wait(std::move(h), std::move(workspace), timing);
  co_return co_await rt::await_on(std::move(home), std::move(task));
}

}  // namespace

rt::awaitable<StepOutcome> restart_func_and_wait(FuncHostHandles h, std::filesystem::path workspace,
                                                 FuncRestartTiming timing) {
  stop_func(h, workspace);
  start_func(h, workspace);
  const int tries = std::max(1, timing.tries);
  std::string last = "timeout";
  for (int i = 0; i < tries; ++i) {
    auto listed = co_await one_try(timing.try_limit);
    if (listed) co_return fmt::format("func restarted — {} workflow(s) registered", listed->size());
    last = listed.error();
    co_await rt::sleep_for(timing.pause);
  }
  co_return StepOutcome(std::unexpect, fmt::format("func restarted but its workflows never came back: {}", last));
}

RestartHandle make_restart_func_handle(FuncHostHandles h, std::filesystem::path workspace,
                                       rt::asio::any_io_executor home, FuncRestartTiming timing) {
  return [h = std::move(h), workspace = std::move(workspace), home = std::move(home), timing] {
    return restart_on(home, h, workspace, timing);
  };
}

}  // namespace corvane
