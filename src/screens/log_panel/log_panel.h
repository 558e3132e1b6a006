#pragma once
// The tabbed log pane at the bottom of the project window: the program's console log and
// the output of the storage emulator, the Service Bus emulator, the Java function app,
// the SQL scripts and the Mock tab's workspace scan. Every tab has its own filter, pause
// (a frozen copy plus a count of the lines that arrived since) and Clear; a live tab
// follows its newest line.
//
// Properties (all given by the project window; each list is a signal shared with the
// code that writes it; the panel reads them and writes only where Clear says so):
//   workspace         the workspace folder text; only the Mock tab's scan uses it
//   console_log       MainContext.logs, written by push_log (newest 2000 entries)
//   azurite_log       MainContext.azurite_log; the panel's own tailer fills it from the
//                     storage emulator's debug.log while the panel is mounted
//   sb_log            MainContext.sb_log (Service Bus emulator output)
//   java_log          MainContext.java_log (Java function app output)
//   sqldev_log        MainContext.sql_log (SQL Dev progress lines)
//   on_clear_console  empties MainContext.logs (Clear on the Console and Service Bus tabs)
//   debug_log         the file the tailer follows; empty means azurite_debug_log_path()
//
// Context: none is read; log_panel_props() builds the properties from a MainContext.
// The mock server's own traffic reaches the Console tab through the console log, where
// its event pump writes it; the Mock tab shows the workspace scan.
//
// The panel's own state (active tab, filters, pauses, the Mock tab's lines and scan
// status) lives as long as it is mounted. Every row carries a key that stays the same
// while its line stays in the list, so an appended line adds one keyed row.
#include <filesystem>
#include <string>
#include <vector>

#include "window_state/main_context.h"
#include "ui/component.h"
#include "common/utils.h"

namespace corvane::screens {

struct LogPanelProps {
  std::string workspace;
  ConsoleLog console_log;
  ui::Signal<std::vector<std::string>> azurite_log;
  ui::Signal<std::vector<std::string>> sb_log;
  ui::Signal<std::vector<std::string>> java_log;
  ui::Signal<std::vector<std::string>> sqldev_log;
  ui::Callback<> on_clear_console;
  std::filesystem::path debug_log;
  bool operator==(const LogPanelProps&) const = default;
};

ui::Element LogPanel(ui::Scope& cx, const LogPanelProps& props);

inline ui::Element log_panel(LogPanelProps props) { return ui::component(LogPanel, std::move(props), "LogPanel"); }

// The properties the project window passes: its workspace folder and its shared logs.
LogPanelProps log_panel_props(const MainContext& ctx, std::string workspace);

// The script that brings a tab's scroll element to its bottom.
std::string log_scroll_script(std::string_view scroll_id);

}  // namespace corvane::screens
