#pragma once
// What stands around the toolbar and follows the window's state on every render: the
// setup banner above it, which says what the project still lacks to run locally and
// offers the fixes, and the recording indicator while a test scenario is recorded.
#include <string>
#include <utility>

#include "window_state/main_context.h"
#include "ui/component.h"

namespace corvane::screens {

struct SetupBannerProps {
  std::string workspace;
  bool operator==(const SetupBannerProps&) const = default;
};
// Nothing once the project has all it needs.
ui::Element SetupBanner(ui::Scope& cx, const SetupBannerProps& props);
inline ui::Element setup_banner(std::string workspace) {
  return ui::component(SetupBanner, SetupBannerProps{std::move(workspace)}, "SetupBanner");
}

// The recording indicator with its "■ Stop", or nothing while no scenario is recorded.
ui::Element recording_indicator(const MainContext& ctx);

}  // namespace corvane::screens
