#include "services/sql/sql_log_feed.h"

#include <mutex>
#include <optional>

namespace corvane {

namespace {
std::mutex feed_lock;
std::optional<rt::Sender<std::string>>& feed() {
  static std::optional<rt::Sender<std::string>> f;
  return f;
}
}  // namespace

bool install_sql_log_feed(rt::Sender<std::string> sender) {
  std::lock_guard g(feed_lock);
  // A feed whose receiver is gone (its window closed) gives way to the new one.
  if (feed() && !feed()->closed()) return false;
  feed() = std::move(sender);
  return true;
}

void send_sql_log_line(std::string line) {
  std::optional<rt::Sender<std::string>> f;
  {
    std::lock_guard g(feed_lock);
    f = feed();
  }
  if (f) (void)f->try_send(std::move(line));
}

}  // namespace corvane
