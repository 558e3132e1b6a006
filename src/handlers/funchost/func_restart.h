#pragma once
// A restart of the Functions host in the middle of a scenario run: stop, start the way
// the toolbar does, then wait until the host lists its workflows so that the next step
// can trigger one at once.
#include <chrono>
#include <filesystem>

#include "handlers/funchost/func_start.h"
#include "runtime/runtime.h"
#include "services/scenario/executor.h"

namespace corvane {

struct FuncRestartTiming {
  int tries = 24;                             // 120 s of waiting at 5 s per try
  std::chrono::milliseconds pause{5000};      // after every failed try, the last one too
  std::chrono::milliseconds try_limit{5000};  // one workflow list request
};

// "func restarted — {} workflow(s) registered", or "func restarted but its workflows
// never came back: {}" with the last try's failure. Runs on the UI thread.
rt::awaitable<StepOutcome> restart_func_and_wait(FuncHostHandles h, std::filesystem::path workspace,
                                                 FuncRestartTiming timing = {});

// The handle a scenario run calls; each call is one restart, run on `home` (the UI
// thread's executor), wherever the caller waits for it.
RestartHandle make_restart_func_handle(FuncHostHandles h, std::filesystem::path workspace,
                                       rt::asio::any_io_executor home, FuncRestartTiming timing = {});

}  // namespace corvane
