#pragma once
// The data panel's Maps tab: the workspace's Liquid and XSLT maps, the workflows that use
// each Liquid map, and a tester that renders a Liquid map against a JSON input.
#include <chrono>
#include <string>

#include "services/maps_check/liquid_render.h"
#include "services/maps_check/map_files.h"
#include "ui/component.h"

namespace corvane::screens {

// Provided above the tab to shorten how long a `dotnet script` render may run.
struct MapsTabLimits {
  std::chrono::milliseconds dotnet_render = kDotnetRenderLimit;
};

// The folder line of a map row: its relative path up to the last separator.
std::string map_folder_text(const std::string& rel_path);

struct MapsTabProps {
  std::string workspace;
  bool operator==(const MapsTabProps&) const = default;
};
ui::Element MapsTab(ui::Scope& cx, const MapsTabProps& props);

}  // namespace corvane::screens
