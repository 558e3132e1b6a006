#pragma once
// Small helpers that most subsystems share.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/run_models.h"

namespace corvane {

// The Logic Apps project folder of a workspace: `logic_apps`, else `logic-apps`, else the root.
std::filesystem::path resolve_project_dir(const std::filesystem::path& root);

// The current local time as "%H:%M:%S".
std::string format_clock_time();

// Names joined with ", ", shortened after four to "a, b, c, d, +N more".
std::string summarize_list(const std::vector<std::string>& names);

// The runs that started after `cutoff` (RFC 3339) less 2 s of slack. No cut-off, or one
// that does not parse, keeps every run; with one, runs without a readable start go.
std::vector<RunItem> filter_runs_since(std::vector<RunItem> runs, const std::optional<std::string>& cutoff);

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
