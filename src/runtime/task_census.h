#pragma once
// Live counts of long-running tasks by group name, so that a screen can prove that every
// task it started has ended once it is gone. A task is counted from its start until its
// coroutine frame is destroyed (it returned, threw or was cancelled).
#include "runtime/runtime.h"

#include <cstddef>
#include <string>
#include <utility>

namespace corvane::rt {

// The number of counted tasks of `group` that are running now.
std::size_t live_tasks(const std::string& group);

namespace detail {
class TaskCensusEntry {
 public:
  explicit TaskCensusEntry(std::string group);
  ~TaskCensusEntry();
  TaskCensusEntry(const TaskCensusEntry&) = delete;
  TaskCensusEntry& operator=(const TaskCensusEntry&) = delete;

 private:
  std::string group_;
};
}  // namespace detail

// Wraps `task` so that it counts under `group` while it runs.
awaitable<void> counted(std::string group, awaitable<void> task);

}  // namespace corvane::rt
