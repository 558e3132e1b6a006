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
#include "services/workflows/management_base.h"
#include "app/startup.h"

namespace fs = std::filesystem;

namespace corvane {

fs::path resolve_project_dir(const fs::path& root) {
  std::error_code ec;
  for (const char* name : {"logic_apps", "logic-apps"}) {
    // Any kind of entry counts, a plain file too; a link counts when its target exists.
    if (fs::exists(fs::status(root / name, ec)) && !ec) return root / name;
  }
  return root;
}

std::string format_clock_time() { return fmt::format("{:%H:%M:%S}", fmt::localtime(std::time(nullptr))); }

std::string summarize_list(const std::vector<std::string>& names) {
  if (names.size() <= 4) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{}, +{} more", fmt::join(names.begin(), names.begin() + 4, ", "), names.size() - 4);
}

void push_log(const ConsoleLog& logs, std::string text, std::uint8_t level) {
  LogEntry entry{format_clock_time(), std::move(text), level};
  logs.update([entry = std::move(entry)](std::vector<LogEntry>& list) mutable {
    list.push_back(std::move(entry));
    if (list.size() > kConsoleLogCap) list.erase(list.begin(), list.end() - kConsoleLogCap);
  });
}

void drain_startup_notices(const ConsoleLog& logs) {
  for (auto& notice : take_startup_notices()) push_log(logs, std::move(notice), 2);
}

rt::awaitable<void> fetch_latest_run(std::vector<std::string> workflows,
                                     ui::Signal<std::unordered_map<std::string, std::string>> flush_cutoffs,
                                     ui::Signal<std::unordered_set<std::string>> workflows_with_runs) {
  for (const auto& name : workflows) {
    HttpClient client;
    HttpRequest req;
    req.url = fmt::format("{}/workflows/{}/runs?$top=1", management_api_base(), percent_encode_path_segment(name));
    req.timeout = kManagementRequestLimit;
    auto res = co_await client.send_async(std::move(req));
    if (!res) continue;
    auto body = parse_json(res->body);
    if (!body) continue;
    bool has_runs = !body->empty() && body->is_array();
    if (body->is_object()) {
      auto value = body->find("value");
      has_runs = value != body->end() && value->is_array() && !value->empty();
    }
    if (has_runs && !flush_cutoffs.peek().contains(name) && !workflows_with_runs.peek().contains(name))
      workflows_with_runs.update([name](auto& set) { set.insert(name); });
  }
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

fs::path azurite_debug_log_path() {
  return platform::app_data_dir() / "azurite" / "debug.log";
}

std::vector<RunItem> filter_runs_since(std::vector<RunItem> runs, const std::optional<std::string>& cutoff) {
  if (!cutoff) return runs;
  auto at = parse_rfc3339(*cutoff);
  if (!at) return runs;
  const auto threshold = *at - std::chrono::seconds(2);
  std::erase_if(runs, [&](const RunItem& r) {
    if (!r.properties.start_time) return true;
    auto started = parse_rfc3339(*r.properties.start_time);
    return !started || *started <= threshold;
  });
  return runs;
}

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
