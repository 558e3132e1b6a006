#pragma once
// The data panel's "🗄 Blob" tab: the AzureWebJobsStorage field with its badge, and the
// local storage emulator's containers with their blobs, refreshed when the tab is shown
// and re-listed every 3 s while a container is expanded.
#include <string>
#include <string_view>

#include "screens/data_panel/blob_tree.h"
#include "ui/component.h"

namespace corvane::screens {

enum class WebJobsStorageKind { LocalEmulator, NotSet, Other };
WebJobsStorageKind classify_web_jobs_storage(std::string_view value);

struct BlobTabProps {
  std::string workspace_root;
  ui::Signal<std::string> web_jobs_storage;
  ui::Signal<bool> data_panel_open;
  ui::Signal<std::string> active_panel_tab;
  ui::Signal<PanelStatus> blob_status;
  bool azurite_running = false;
  bool operator==(const BlobTabProps&) const = default;
};

// The recorder comes from the window's MainContext; without one (a tab mounted alone)
// the tab records into a recorder of its own that never runs.
ui::Element BlobTab(ui::Scope& cx, const BlobTabProps& props);

}  // namespace corvane::screens
