#pragma once
// Shared pieces of the Functions host tests: a console log to read back, a test
// io_context with a task spawner on it, and small workspaces.
#include <boost/asio.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/task_spawner.h"
#include "support/process_helpers.h"
#include "support/test_support.h"
#include "common/utils.h"

namespace corvane::testing {

using Lines = std::vector<std::pair<std::string, LogLevel>>;

inline Lines lines_of(const ConsoleLog& log) {
  Lines out;
  for (const auto& e : log.peek()) out.emplace_back(e.text, e.level);
  return out;
}

inline bool has_line(const ConsoleLog& log, const std::string& text) {
  const auto& all = log.peek();
  return std::any_of(all.begin(), all.end(), [&](const LogEntry& e) { return e.text == text; });
}

inline std::size_t count_line(const ConsoleLog& log, const std::string& text) {
  const auto& all = log.peek();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const LogEntry& e) { return e.text == text; }));
}

// Index of the first line equal to `text`, or -1.
inline long index_of(const ConsoleLog& log, const std::string& text) {
  const auto& all = log.peek();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].text == text) return static_cast<long>(i);
  return -1;
}

// Tasks spawned "bound to the component" run on the test's io_context; `active` counts
// those that have not ended yet.
inline TaskSpawner spawner_on(boost::asio::io_context& ctx, std::shared_ptr<int> active = std::make_shared<int>(0)) {
  return [&ctx, active](std::function<rt::awaitable<void>()> task) {
    ++*active;
    auto run = [task = std::move(task), active]() -> rt::awaitable<void> {
      co_await task();
      --*active;
    };
    boost::asio::co_spawn(ctx, std::move(run), boost::asio::detached);
  };
}

// A workflow.json with a request trigger and one action of the given type.
inline std::string workflow_json(const std::string& action_type = "Compose") {
  return R"({"definition":{"triggers":{"manual":{"type":"Request","kind":"Http"}},"actions":{"A":{"type":")" +
         action_type + R"(","inputs":{}}}},"kind":"Stateful"})";
}

}  // namespace corvane::testing
