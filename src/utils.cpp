#include "utils.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/datetime.h"
#include "platform/folders.h"
#include <ctime>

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

fs::path azurite_debug_log_path() {
  return platform::temp_dir() / "azurite" / "debug.log";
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
