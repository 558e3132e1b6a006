#include "common/utils.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <pthread.h>

#include <ctime>
#include <thread>

#include "core/datetime.h"
#include "core/http.h"
#include "core/json.h"
#include "core/url.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "common/startup_notices.h"

namespace fs = std::filesystem;

namespace corvane {

std::string format_clock_time() { return fmt::format("{:%H:%M:%S}", fmt::localtime(std::time(nullptr))); }

std::string summarize_list(const std::vector<std::string>& names) {
  if (names.size() <= 4) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{}, +{} more", fmt::join(names.begin(), names.begin() + 4, ", "), names.size() - 4);
}

void push_log(const ConsoleLog& logs, std::string text, LogLevel level) {
  LogEntry entry{format_clock_time(), std::move(text), level};
  logs.update([entry = std::move(entry)](std::vector<LogEntry>& list) mutable {
    list.push_back(std::move(entry));
    if (list.size() > kConsoleLogCap) list.erase(list.begin(), list.end() - kConsoleLogCap);
  });
}

void drain_startup_notices(const ConsoleLog& logs) {
  for (auto& notice : take_startup_notices()) push_log(logs, std::move(notice), LogLevel::Warning);
}

void open_in_editor(const fs::path& file) {
  // Its own thread: the opener is waited for there, so it is reaped without holding up
  // the caller.
  std::thread([file] {
    pthread_setname_np(pthread_self(), "editor-opener");
    for (const char* program : {"code", "xdg-open"}) {
      platform::Command cmd;
      cmd.program = program;
      cmd.args = {file.string()};
      cmd.pipe_stdout = false;
      cmd.pipe_stderr = false;
      cmd.stdin_null = true;
      cmd.outlives_program = true;  // the user's editor stays open after we end
      auto child = platform::spawn(cmd);
      if (!child) continue;
      child->wait();
      return;
    }
  }).detach();
}

fs::path azurite_debug_log_path() { return platform::app_data_dir() / "azurite" / "debug.log"; }

std::string WorkspaceError::text() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return "I/O error: " + e.error; }
    std::string operator()(const JsonError& e) const { return "JSON parse error: " + e.error; }
    std::string operator()(const MissingLocalSettings&) const {
      return "local.settings.json missing — is this a Logic Apps workspace?";
    }
    std::string operator()(const NoWorkflows&) const { return "no workflow.json files found under the workspace"; }
  };
  return std::visit(Visitor{}, kind);
}

const char* mock_warning_level_text(MockWarningLevel level) {
  switch (level) {
    case MockWarningLevel::Info: return "Info";
    case MockWarningLevel::Warn: return "Warn";
    case MockWarningLevel::Error: return "Error";
  }
  return "Info";
}

}  // namespace corvane
