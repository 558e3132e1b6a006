#include "services/app/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {

// A private session bus with a recording notification service: the titles and
// bodies that reach it are what a desktop would show.
TEST(DesktopNotifications, RunOutcomesReachTheNotificationService) {
  testing::TempDir dir;
  platform::Command bus;
  bus.program = "dbus-daemon";
  bus.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
  auto daemon = platform::spawn(bus);
  ASSERT_TRUE(daemon) << daemon.error();
  auto bus_out = daemon->take_stdout();
  const std::string address = testing::read_first_line(bus_out);
  ASSERT_FALSE(address.empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  platform::Command rec;
  rec.program = "/usr/bin/python3";
  rec.args = {testing::peer("notify_recorder.py").string(), (dir / "calls.jsonl").string()};
  auto recorder = platform::spawn(rec);
  ASSERT_TRUE(recorder) << recorder.error();
  auto rec_out = recorder->take_stdout();
  ASSERT_EQ(testing::read_first_line(rec_out), "ready");

  notify_run_failed("orders", "3 ok, 1 failed");
  notify_run_timed_out("orders", "Live poll timed out after 5 min");
  notify_run_succeeded("orders", "");

  std::vector<Json> calls;
  for (int i = 0; i < 200 && calls.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    calls.clear();
    const std::string text = testing::read_file(dir / "calls.jsonl");
    for (auto line : split(text, "\n"))
      if (!line.empty()) calls.push_back(Json::parse(line));
  }
  ASSERT_EQ(calls.size(), 3u);
  std::multiset<std::pair<std::string, std::string>> got;
  for (const auto& c : calls) got.insert({c["summary"].get<std::string>(), c["body"].get<std::string>()});
  EXPECT_EQ(got, (std::multiset<std::pair<std::string, std::string>>{
                     {"❌ orders failed", "3 ok, 1 failed"},
                     {"⚠ orders timed out", "Live poll timed out after 5 min"},
                     {"✅ orders", ""}}));
  recorder->kill_group();
  daemon->kill_group();
}

TEST(DesktopNotifications, WithoutAServiceTheCallerGoesOnAtOnce) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  const auto start = std::chrono::steady_clock::now();
  notify_run_failed("orders", "x");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  show_desktop_notification("t", "b");  // nothing to show it: no error, no crash
}

}  // namespace corvane
