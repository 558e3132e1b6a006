#pragma once
// The start-up checklist a project window runs before the project screen: connections
// made local, the developer-local configuration validated, the tools probed, the
// settings file inspected and the storage environment classified, each step logged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_level.h"
#include "services/project/data_panel_connections.h"
#include "services/project/local_overrides.h"
#include "services/project/setup_state.h"
#include "services/project/startup_localize.h"
#include "services/app/tool_check.h"
#include "ui/component.h"

namespace corvane::screens {

// One line of the checklist's log: "[HH:MM:SS] message" and its kind.
struct ChecklistLine {
  std::string text;
  LogLevel kind = LogLevel::Info;
  bool operator==(const ChecklistLine&) const = default;
};
using ChecklistLines = ui::Signal<std::vector<ChecklistLine>>;

void add_checklist_line(const ChecklistLines& lines, const std::string& message, LogLevel kind);
// "log-line log-info", "… log-success", "… log-warn", "… log-error".
std::string checklist_line_class(LogLevel kind);

// The blocking work of the steps. Each runs on the blocking pool; one that throws is a
// failed step.
struct ChecklistSteps {
  std::function<LocalizeReport(const std::string& workspace)> localize;
  std::function<OverridesReport(const std::string& workspace)> overrides;
  // Hands each tool's result to the sink as its probe ends; the checklist shows them so.
  std::function<std::vector<ToolCheck>(const ToolCheckSink&)> tools;
  std::function<SetupState(const std::string& workspace)> setup;
  std::function<StorageEnvironment(const std::string& workspace)> storage;
};
// The real operations.
std::shared_ptr<const ChecklistSteps> default_checklist_steps();

struct LoadingScreenProps {
  std::string workspace;
  ui::Signal<bool> light_theme;  // held for the project window, not read here
  ui::Signal<bool> app_flag;
  ui::Callback<std::string> on_open;
  ui::Callback<> on_back;
  std::shared_ptr<const ChecklistSteps> steps;  // the real operations when null
  bool operator==(const LoadingScreenProps&) const = default;
};

ui::Element LoadingScreen(ui::Scope& cx, const LoadingScreenProps& props);

inline ui::Element loading_screen(LoadingScreenProps props) {
  return ui::component(LoadingScreen, std::move(props), "LoadingScreen");
}

// Keeps the newest line of the log in view.
extern const char* const kScrollLogScript;

}  // namespace corvane::screens
