#pragma once
// The "🚌 Service Bus" tab of the Settings view: the queues of two Service Bus
// namespaces, picked from the namespaces of every workspace link in config.json, side by
// side with the queues the project's workflows use (the "Local" column). A queue whose
// presence or settings differ is marked, and a queue both namespaces hold with other
// settings is broken down into the settings that differ. Message counts are shown,
// never compared.
//
// Properties:
//   workspace_dir   the workspace root folder, scanned once for the queues it uses
//
// Each side fetches its namespace's queues on the blocking pool when its selection
// changes; an answer for a selection that has since changed is dropped.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "services/azure_cli/resources.h"
#include "ui/component.h"

namespace corvane::screens {

struct SbComparePanelProps {
  std::string workspace_dir;
  bool operator==(const SbComparePanelProps&) const = default;
};
ui::Element SbComparePanel(ui::Scope& cx, const SbComparePanelProps& props);
inline ui::Element sb_compare_panel(SbComparePanelProps props) {
  return ui::component(SbComparePanel, std::move(props), "SbComparePanel");
}

// One selectable namespace.
struct SbCompareEnv {
  std::string label;  // "{resource group} / {namespace}"
  std::string subscription_id;
  std::string resource_group;
  std::string namespace_;  // the short name, before the first "."
  bool operator==(const SbCompareEnv&) const = default;
};

// Every link's namespace, once per (subscription, group, namespace), sorted by label
// (bytes, stable).
std::vector<SbCompareEnv> list_sb_compare_envs();

// The state of one side.
struct SbIdle {
  bool operator==(const SbIdle&) const = default;
};
struct SbLoading {
  bool operator==(const SbLoading&) const = default;
};
struct SbLoaded {
  std::vector<SbQueueInfo> queues;
  bool operator==(const SbLoaded&) const = default;
};
struct SbFailed {
  std::string text;
  bool operator==(const SbFailed&) const = default;
};
using SbFetchState = std::variant<SbIdle, SbLoading, SbLoaded, SbFailed>;

// Whether two listings of one queue differ in a setting (counts and name left out).
bool sb_queue_settings_differ(const SbQueueInfo& a, const SbQueueInfo& b);

// Where one queue name stands, for the visibility and marking rules.
struct SbRowFacts {
  bool left_loaded = false;
  bool right_loaded = false;
  const SbQueueInfo* left = nullptr;   // the left list's queue, when it holds one
  const SbQueueInfo* right = nullptr;  // the same for the right list
  bool in_local = false;
};

// The filter (lower-cased name contains lower-cased filter) and the differences-only rule.
bool sb_row_visible(const std::string& name, const SbRowFacts& f, const std::string& filter, bool differences_only);
// Whether the row is marked `has-diff`.
bool sb_row_marked(const SbRowFacts& f);

// (label, left text, right text) of each setting whose texts differ, in a fixed order.
std::vector<std::tuple<std::string, std::string, std::string>> sb_differing_properties(const SbQueueInfo& a,
                                                                                       const SbQueueInfo& b);

}  // namespace corvane::screens
