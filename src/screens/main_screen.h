#pragma once
// The project window's main screen: the frame of the window (toolbar, view switch,
// hosted views, main area, log area and dialog slots), the background work it starts
// when it mounts and ends when it goes, the theme button, the two drag handles and the
// console log's clearing.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "window_state/main_context.h"
#include "services/app/app_config.h"
#include "services/data_panel/data_panel.h"
#include "services/project/setup_state.h"
#include "services/app/tool_check.h"
#include "services/project/workspace_scans.h"
#include "ui/component.h"

namespace corvane::screens {

struct MainScreenProps {
  std::string workspace;
  ui::Callback<> on_back;
  bool operator==(const MainScreenProps&) const = default;
};

ui::Element MainScreen(ui::Scope& cx, const MainScreenProps& props);

// The outside work the main screen's background loads do, each run on the blocking pool.
// The defaults are the real scans; a test provides its own through the component context
// (a std::shared_ptr<const MainScreenServices> above the screen).
struct MainScreenServices {
  std::function<SetupState(const std::filesystem::path&)> setup_state;
  std::function<StorageEnvironment(const std::filesystem::path&)> storage_environment;
  std::function<std::vector<ToolCheck>()> tool_check;
  std::function<DataPanelConnections(const std::filesystem::path&)> data_panel_connections;
  // The side panels' reloads: every list (SFTP included), and the blob connections alone.
  std::function<DataPanelConnections(const std::filesystem::path&)> data_panel_reload;
  std::function<std::vector<BlobConnection>(const std::filesystem::path&)> blob_storage_connections;
  std::function<std::unordered_map<std::string, std::vector<ConnectorKind>>(const std::filesystem::path&)>
      connector_chips;
  std::function<std::optional<WorkspaceLink>(const std::filesystem::path&)> azure_context;
  std::function<std::vector<std::pair<std::string, std::string>>(const std::filesystem::path&)> blob_containers;
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string&)> list_blob_names;
  std::chrono::milliseconds blob_watch_period{3000};
};

// The real scans.
std::shared_ptr<const MainScreenServices> default_main_screen_services();

// The group under which the main screen's tasks count (rt::live_tasks).
inline constexpr const char* kMainScreenTasks = "main-screen";

// "Corvane 0.5.24 — <last path component of the workspace>", the whole text when it has none.
std::string main_window_title(const std::string& workspace);

// The folder "function_apps" beside the project folder of `workspace`.
std::string java_folder_for(const std::string& workspace);

// <local data folder>/Corvane/tool-check.log, as the tool banner shows it.
std::string tool_log_path();

// Shows `view`, first adding it to the views opened so far (each stays mounted).
void open_view(const MainContext& ctx, MainView view);

// Flips the theme, marks it as toggled and applies the body class at once.
void toggle_theme(const MainContext& ctx);

// Empties the console log.
void clear_console_log(const MainContext& ctx);

// The page scripts of the two drag handles, for a mouse down at `start` (client X for
// the workflow list, client Y for the log panel).
std::string workflow_pane_resize_script(double start_x);
std::string log_panel_resize_script(double start_y);

// What the frame offers the log panel that mounts in its log area (the element with id
// "log-panel" after "log-resize-handle").
struct LogPanelHandles {
  std::string workspace;
  ConsoleLog logs;                               // Console tab
  ui::Signal<std::vector<std::string>> azurite;  // Azurite tab
  ui::Signal<std::vector<std::string>> service_bus;
  ui::Signal<std::vector<std::string>> java;
  ui::Signal<std::vector<std::string>> sql;
  ui::Callback<> on_clear;  // the Console tab's clear control: clear_console_log
};
LogPanelHandles log_panel_handles(const MainContext& ctx, const std::string& workspace);

}  // namespace corvane::screens
