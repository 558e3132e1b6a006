#include "runtime/task_census.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace corvane::rt {

namespace {
std::mutex census_lock;
std::map<std::string, std::size_t, std::less<>>& census() {
  static std::map<std::string, std::size_t, std::less<>> c;
  return c;
}
// With CORVANE_TASK_CENSUS naming a file, that file always holds the live counts, one
// "group count" line each: how a test of the whole program sees that a screen's tasks
// have ended. Written under the census lock.
void publish_census() {
  static const char* path = std::getenv("CORVANE_TASK_CENSUS");
  if (!path || !*path) return;
  const std::string tmp = std::string(path) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    for (const auto& [group, count] : census()) std::fprintf(f, "%s %zu\n", group.c_str(), count);
    std::fclose(f);
    std::rename(tmp.c_str(), path);
  }
}
}  // namespace

std::size_t live_tasks(const std::string& group) {
  std::lock_guard g(census_lock);
  auto it = census().find(group);
  return it == census().end() ? 0 : it->second;
}

namespace detail {
TaskCensusEntry::TaskCensusEntry(std::string group) : group_(std::move(group)) {
  std::lock_guard g(census_lock);
  ++census()[group_];
  publish_census();
}
TaskCensusEntry::~TaskCensusEntry() {
  std::lock_guard g(census_lock);
  --census()[group_];
  publish_census();
}
}  // namespace detail

awaitable<void> counted(std::string group, awaitable<void> task) {
  detail::TaskCensusEntry entry(std::move(group));
  co_await std::move(task);
}

}  // namespace corvane::rt
