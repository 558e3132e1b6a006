#pragma once
// The data panel's "🗄 Blob" tab: the AzureWebJobsStorage field with its badge, and the
// local storage emulator's containers with their blobs, refreshed when the tab is shown
// and re-listed every 3 s while a container is expanded (every 30 s once it holds more
// than kLargeContainerBlobs blobs).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "screens/data_panel/blob_tree.h"
#include "ui/component.h"

namespace corvane::screens {

// Expanded containers are listed again this long after the previous pass ended: they
// change behind the tab's back (a workflow writes blobs).
inline constexpr std::chrono::seconds kRelistEvery{3};
// An expanded container with more blobs than this is listed again only this long after
// the pass that last listed it (or first saw it that large): its listing costs the
// emulator and the client a good part of a second, while the tab's own actions on it and
// ⟳ list it at once anyway.
inline constexpr std::size_t kLargeContainerBlobs = 300;
inline constexpr std::chrono::seconds kLargeRelistEvery{30};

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
