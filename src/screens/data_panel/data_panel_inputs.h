#pragma once
// What the data panel is given: the project's connection lists and the window state it
// shows, read by its mount (side_panels) from the window's shared state at each render.
#include <string>

#include "window_state/main_context.h"
#include "ui/component.h"

namespace corvane::screens {

struct DataPanelInputs {
  std::string workspace;
  // The project's connection lists as the last gathering left them.
  DataPanelConnections connections;
  StorageEnvironment storage_mode = StorageEnvironment::Unknown;
  bool storage_running = false;
  ui::Signal<bool> open;
  ui::Signal<AzSessionState> az_status;
  ui::Callback<std::string> on_settings_saved;
  ui::Callback<> on_storage_changed;
  bool operator==(const DataPanelInputs&) const = default;
};

}  // namespace corvane::screens
