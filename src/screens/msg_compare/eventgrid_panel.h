#pragma once
// The "⚡ Event Grid" tab of the Settings view: the custom topics of the workspace's
// linked subscription and the system topics of its linked resource group, each with a
// table of its event subscriptions, and a side-by-side comparison of the event
// subscriptions of two custom topics the user picks.
//
// Properties:
//   workspace_dir   the workspace root folder: the key of its link in config.json
//
// The link is read on every render; one load (all listings, one after the other) runs on
// the blocking pool after the first render and after each "↻ Refresh". A failed topic
// listing or an expired sign-in shows in the error line; a later listing that fails
// leaves its own part empty.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/azure_cli/event_grid.h"
#include "ui/component.h"

namespace corvane::screens {

struct EventGridPanelProps {
  std::string workspace_dir;
  bool operator==(const EventGridPanelProps&) const = default;
};
ui::Element EventGridPanel(ui::Scope& cx, const EventGridPanelProps& props);
inline ui::Element eventgrid_panel(EventGridPanelProps props) {
  return ui::component(EventGridPanel, std::move(props), "EventGridPanel");
}

// The subscription names of two topics: the left's in order, then the right's not yet
// seen, each once (names compared byte for byte).
std::vector<std::string> eg_compare_names(const std::vector<EventSubscriptionInfo>& left,
                                          const std::vector<EventSubscriptionInfo>& right);

// False only when both are present with equal event types, filters (in order) and
// endpoints; nothing else of a subscription counts.
bool eg_subscription_differs(const EventSubscriptionInfo* left, const EventSubscriptionInfo* right);

// "{label}: {value}" per filter pair, joined with `sep`.
std::string eg_filter_lines(const EventSubscriptionInfo& s, std::string_view sep);

}  // namespace corvane::screens
