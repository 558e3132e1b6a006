#pragma once
// The modal dialog that confirms a run of one workflow: how its trigger will be fired,
// the body it sends (editable) or the container it watches, Cancel and one action
// button named after the way. It keeps only the body being edited; confirming hands the
// queue (when a message is sent) and the body to the caller.
#include <optional>
#include <string>
#include <string_view>

#include "handlers/workflows/trigger_dispatch.h"
#include "ui/component.h"

namespace corvane::screens {

struct RunDialogProps {
  std::string workflow;
  std::string trigger_kind;
  std::string body;  // the body offered when the dialog opens
  std::optional<std::string> blob_container;
  std::optional<std::string> sb_queue;
  // While the workflow's files are read the dialog says so and cannot be confirmed; a
  // `failure` takes the body's place. Give each phase its own key: the body editor is
  // made when the dialog mounts.
  bool loading = false;
  std::string failure{};
  // Confirmed and being checked: the action button is disabled and says so, the body
  // can't be edited. `check_failure` says why a check could not be made.
  bool checking = false;
  std::string check_failure{};
  ui::Callback<std::string, std::string> on_confirm;  // (queue, body); the queue is empty unless a message is sent
  ui::Callback<> on_close;
  bool operator==(const RunDialogProps&) const = default;
};

// The way the run will fire the trigger: the one the dispatch takes for this kind and
// binding.
TriggerWay run_dialog_way(std::string_view trigger_kind, bool has_container, bool has_queue);
std::string_view run_dialog_action_label(TriggerWay way);
std::string_view run_dialog_hint(TriggerWay way);

ui::Element RunDialog(ui::Scope& cx, const RunDialogProps& props);

inline ui::Element run_dialog(RunDialogProps props) { return ui::component(RunDialog, std::move(props), "RunDialog"); }

}  // namespace corvane::screens
