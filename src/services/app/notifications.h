#pragma once
// Desktop notifications at the end of a live run. They return at once; the
// notification is shown from the blocking pool.
#include <string>

namespace corvane {

void notify_run_succeeded(const std::string& workflow, const std::string& summary);
void notify_run_failed(const std::string& workflow, const std::string& summary);
void notify_run_timed_out(const std::string& workflow, const std::string& summary);

// Shows one notification now (blocking); nothing when no notification service answers.
void show_desktop_notification(const std::string& title, const std::string& body);

}  // namespace corvane
