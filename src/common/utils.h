#pragma once
// Small helpers that most subsystems share.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/log_level.h"
#include "runtime/runtime.h"
#include "ui/reactive.h"

namespace corvane {

// One line of a project window's console log.
struct LogEntry {
  std::string time;  // local "%H:%M:%S" of the push
  std::string text;
  LogLevel level = LogLevel::Info;
  bool operator==(const LogEntry&) const = default;
};

using ConsoleLog = ui::Signal<std::vector<LogEntry>>;

// The console log keeps this many entries, the newest.
inline constexpr std::size_t kConsoleLogCap = 2000;

// Appends a line stamped with the clock time and drops the oldest beyond the cap.
void push_log(const ConsoleLog& logs, std::string text, LogLevel level);

// Moves the queued start-up notices into the console log, as warnings, in queue order.
void drain_startup_notices(const ConsoleLog& logs);

// Opens the file with `code`, else with the desktop's default application (xdg-open).
// Returns at once; nothing is reported.
void open_in_editor(const std::filesystem::path& file);

// The current local time as "%H:%M:%S".
std::string format_clock_time();

// Names joined with ", ", shortened after four to "a, b, c, d, +N more".
std::string summarize_list(const std::vector<std::string>& names);

// <temporary folder>/azurite/debug.log
std::filesystem::path azurite_debug_log_path();

// Why the workspace scan behind the mock contract failed.
struct WorkspaceError {
  struct Io {
    std::string error;
  };
  struct JsonError {
    std::string error;
  };
  struct MissingLocalSettings {};
  struct NoWorkflows {};
  std::variant<Io, JsonError, MissingLocalSettings, NoWorkflows> kind;
  std::string text() const;
};

enum class MockWarningLevel { Info, Warn, Error };
const char* mock_warning_level_text(MockWarningLevel level);

}  // namespace corvane
