#pragma once
// The Functions view: the function app's source files beside a read-only, highlighted
// view of the chosen one (copy, open in the editor), and the start and stop of the Java
// function app host with its status.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/service_status.h"
#include "services/app/process.h"
#include "services/project/workspace_scans.h"
#include "ui/component.h"
#include "common/utils.h"

namespace corvane::screens {

struct FuncPanelProps {
  std::string folder;  // the function_apps folder beside the Logic Apps project
  ui::Signal<ServiceStatus> java_status;
  std::shared_ptr<ManagedProcess> java_slot;
  ConsoleLog logs;
  ui::Signal<std::vector<std::string>> java_log;
  bool operator==(const FuncPanelProps&) const = default;
};

ui::Element FuncPanel(ui::Scope& cx, const FuncPanelProps& props);

inline ui::Element func_panel(FuncPanelProps props) { return ui::component(FuncPanel, std::move(props), "FuncPanel"); }

// The icon and highlighting language of a listed extension.
std::string_view source_file_icon(std::string_view ext);
std::string_view source_file_language(std::string_view ext);

// The page script that highlights `source` as `language` with the embedded highlight.js
// and answers with the markup; `light` picks the light style sheet when the page's body
// has the class "light".
std::string highlight_script(const std::string& source, std::string_view language);

// The drag script of the panel's own resize handle, started at client x `start_x`.
std::string func_pane_resize_script(double start_x);

}  // namespace corvane::screens
