#pragma once
// Shared pieces of the screen tests: waiting for work on the blocking pool, a private
// settings folder, and a window host that records the windows asked for.
#include "ui/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// Settles the app until `done` holds; work on the blocking pool finishes meanwhile.
inline bool settle_until(ui::testing::Mounted& m, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    m.settle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Moves the fake clock by `step` and settles, again and again, until `done` holds. A loop
// that sleeps only once its last answer is in misses a single move made before that.
inline bool tick_until(ui::testing::Mounted& m, std::chrono::milliseconds step, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    m.advance(step);
    if (settle_until(m, done, std::chrono::milliseconds(500))) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

// True while a child process of this process runs (or waits to be reaped). The reaper
// of the process's child groups lives as long as the process and does not count.
inline bool has_child_processes() {
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(t.path() / "children");
    for (std::string pid; in >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "corvane-reaper") return true;
    }
  }
  return false;
}

// Lets the CLI calls a test started end and their results reach the app, so that none
// arrives after the app is gone.
inline void drain_child_processes(ui::testing::Mounted& m) {
  settle_until(m, [] { return !has_child_processes(); });
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  settle_until(m, [&] { return std::chrono::steady_clock::now() > until; });
}

inline bool has_text(ui::testing::Mounted& m, std::string_view selector, std::string_view text) {
  for (auto& e : m.find_all(selector))
    if (e.text() == text) return true;
  return false;
}

// Records every further window a session asks for; `open` makes its session.
class RecordingHost : public ui::WindowHost {
 public:
  int open_window(std::function<std::unique_ptr<ui::PageSession>(int)> make) override {
    makers.push_back(std::move(make));
    return static_cast<int>(makers.size());
  }
  std::vector<std::function<std::unique_ptr<ui::PageSession>(int)>> makers;
};

}  // namespace corvane::testing
