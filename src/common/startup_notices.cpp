// The start-up notice queue: kept apart from the rest of start-up so that the console
// log helpers, below the services, can drain it.
#include <mutex>
#include <utility>

#include "common/startup_notices.h"

namespace corvane {

namespace {
std::mutex notice_mutex;
std::vector<std::string> notice_queue;
}  // namespace

void queue_startup_notice(std::string text) {
  std::lock_guard lock(notice_mutex);
  notice_queue.push_back(std::move(text));
}

std::vector<std::string> take_startup_notices() {
  std::lock_guard lock(notice_mutex);
  return std::exchange(notice_queue, {});
}

}  // namespace corvane
