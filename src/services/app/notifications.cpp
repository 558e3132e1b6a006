#include "services/app/notifications.h"

#include <fmt/format.h>

#include "platform/desktop.h"
#include "runtime/runtime.h"

namespace corvane {

namespace {

void post_notification(std::string title, std::string body) {
  auto job = [title = std::move(title), body = std::move(body)] { show_desktop_notification(title, body); };
  rt::asio::post(rt::Runtime::global().blocking_executor(), std::move(job));
}

}  // namespace

void show_desktop_notification(const std::string& title, const std::string& body) { platform::notify(title, body); }

void notify_run_succeeded(const std::string& workflow, const std::string& summary) {
  post_notification(fmt::format("✅ {}", workflow), summary);
}

void notify_run_failed(const std::string& workflow, const std::string& summary) {
  post_notification(fmt::format("❌ {} failed", workflow), summary);
}

void notify_run_timed_out(const std::string& workflow, const std::string& summary) {
  post_notification(fmt::format("⚠ {} timed out", workflow), summary);
}

}  // namespace corvane
