#pragma once
// The Workflows view's list of the workflows the local host has registered: trigger kind,
// health, connectors, run marks and a ▶ per row, a text filter and one filter button per
// trigger kind. It owns only its filter text and choice; selecting and running go to the
// handlers it is given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_state/main_context.h"
#include "services/workflows/workflows.h"
#include "ui/component.h"

namespace corvane::screens {

// In the order of the filter buttons.
enum class TriggerKind : std::uint8_t {
  Recurrence,
  Http,
  ServiceBus,
  BlobStorage,
  EventGrid,
  CosmosDb,
  Sql,
  Sftp,
  ApiConnection,
  Unknown,
};
inline constexpr std::size_t kTriggerKindCount = 10;

TriggerKind trigger_kind(std::string_view trigger_type, const std::optional<std::string>& service_provider_id);
std::string_view trigger_kind_icon(TriggerKind k);
std::string_view trigger_kind_label(TriggerKind k);
std::string_view connector_icon(WorkflowConnector c);
std::string_view connector_tooltip(WorkflowConnector c);

struct WorkflowFilter {
  enum class Tag : std::uint8_t { All, Kind, Unhealthy };
  Tag tag = Tag::All;
  TriggerKind kind = TriggerKind::Unknown;  // only for Kind
  bool operator==(const WorkflowFilter&) const = default;
  static WorkflowFilter all() { return {}; }
  static WorkflowFilter of_kind(TriggerKind k) { return {Tag::Kind, k}; }
  static WorkflowFilter unhealthy() { return {Tag::Unhealthy, TriggerKind::Unknown}; }
};

struct WorkflowRunRequest {
  std::string name;
  std::string trigger_name;
  std::string trigger_type;
  bool operator==(const WorkflowRunRequest&) const = default;
};

struct WorkflowListProps {
  std::vector<WorkflowItem> workflows;
  std::optional<std::string> selected;
  NameSet running;
  NameSet with_runs;
  NameSet uses_sql;
  NameSet msi_trigger;
  NameMap<std::vector<WorkflowConnector>> connectors;
  NameMap<std::uint64_t> last_triggered;
  ui::Callback<std::string> on_select;
  ui::Callback<WorkflowRunRequest> on_run;
  bool operator==(const WorkflowListProps&) const = default;
};

ui::Element WorkflowList(ui::Scope& cx, const WorkflowListProps& props);

inline ui::Element workflow_list(WorkflowListProps props) {
  return ui::component(WorkflowList, std::move(props), "WorkflowList");
}

// The names of the rows shown for `search` and `filter`, in display order.
std::vector<std::string> visible_workflow_names(const WorkflowListProps& props, std::string_view search,
                                                const WorkflowFilter& filter);

// The title of the list: "Workflows (N)" under All, else "Workflows (shown/N)".
std::string workflow_list_title(const WorkflowFilter& filter, std::size_t visible, std::size_t total);

// The row an arrow key moves the selection to; none for other keys or an empty list.
std::optional<std::string> arrow_key_target(std::string_view key, const std::vector<std::string>& visible,
                                            const std::optional<std::string>& selected);

}  // namespace corvane::screens
