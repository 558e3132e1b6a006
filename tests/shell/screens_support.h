#pragma once
// Shared pieces of the screen tests: waiting for work on the blocking pool, a private
// settings folder, and a window host that records the windows asked for.
#include "ui/testing.h"

#include <gtest/gtest.h>

#include <chrono>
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
