#include "runtime/task_census.h"

#include <map>
#include <mutex>

namespace corvane::rt {

namespace {
std::mutex census_lock;
std::map<std::string, std::size_t, std::less<>>& census() {
  static std::map<std::string, std::size_t, std::less<>> c;
  return c;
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
}
TaskCensusEntry::~TaskCensusEntry() {
  std::lock_guard g(census_lock);
  --census()[group_];
}
}  // namespace detail

}  // namespace corvane::rt
