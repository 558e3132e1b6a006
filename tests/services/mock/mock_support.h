#pragma once
// Helpers of the mock server tests: a project written from a few files, coroutines run
// to their end on a local io_context, and a console log that collects lines.
#include <boost/asio.hpp>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "handlers/mock/mock_server.h"
#include "support/test_support.h"

namespace corvane::testing {

// Writes each relative path with its text under `root`.
inline void write_project(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, text] : files) write_file(root / rel, text);
}

struct Console {
  std::vector<std::pair<std::string, LogLevel>> lines;
  MockLogSink sink() {
    return [this](std::string text, LogLevel level) { lines.emplace_back(std::move(text), level); };
  }
  bool has(const std::string& text, LogLevel level) const {
    for (const auto& l : lines)
      if (l.first == text && l.second == level) return true;
    return false;
  }
  bool has_prefix(const std::string& prefix, LogLevel level) const {
    for (const auto& l : lines)
      if (l.first.starts_with(prefix) && l.second == level) return true;
    return false;
  }
  std::string dump() const {
    std::string out;
    for (const auto& l : lines) out += std::to_string(static_cast<int>(l.second)) + " " + l.first + "\n";
    return out;
  }
};

// The window's thread of a test: tasks run on it while `run` turns it.
struct UiLoop {
  boost::asio::io_context io;
  TaskSpawner spawner() {
    return [this](std::function<rt::awaitable<void>()> task) {
      boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    };
  }
  // Runs `task` on the loop until it has ended (other tasks run meanwhile).
  void run(std::function<rt::awaitable<void>()> task) {
    bool done = false;
    auto wrapped = [&done, task = std::move(task)]() -> rt::awaitable<void> {
      co_await task();
      done = true;
    };
    boost::asio::co_spawn(io, std::move(wrapped), boost::asio::detached);
    io.restart();
    while (!done)
      if (io.run_one() == 0) io.restart();  // out of work for a moment: the task is posted again
  }
  // Runs what is ready now.
  void drain() {
    io.restart();
    io.poll();
  }
};

}  // namespace corvane::testing
