#pragma once
// Watches the child of one service start from the moment it started: when it ends by
// itself (killed from outside, crashed, gave up), the service's status goes back to
// Stopped and the console says which service ended, how, and what it last printed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/utils.h"
#include "common/service_status.h"
#include "runtime/runtime.h"
#include "services/app/process.h"
#include "ui/reactive.h"

namespace corvane {

struct ChildWatch {
  std::string service;  // as the toolbar names it: "Azurite", "func start", …
  ui::Signal<ServiceStatus> status;
  ConsoleLog logs;
  std::shared_ptr<ManagedProcess> slot;
  std::uint64_t generation = 0;
  std::shared_ptr<OutputTail> tail;
  // Runs after the report, for what a stop would also have done (put files back).
  std::function<rt::awaitable<void>()> after_exit = {};
  std::chrono::milliseconds pause{250};
};

// Ends quietly once a stop or another start came; otherwise when the child has ended and
// been reported.
rt::awaitable<void> watch_child_exit(ChildWatch watch);

// The console line for a service whose child ended by itself.
std::string child_exit_line(const std::string& service, int wait_result, const std::vector<std::string>& last_lines);

}  // namespace corvane
