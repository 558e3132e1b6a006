#pragma once
// The dialog that holds back a run whose workflow is not ready to run against the local
// services: what is wrong, what "Set up local files" will repair, and what only the
// developer can fill in. Cloud values are shown with their secrets masked.
#include "services/project/run_readiness.h"
#include "ui/component.h"

namespace corvane::screens {

struct RunGateDialogProps {
  ReadinessReport report;  // as checked; masked here for showing
  bool fixing = false;     // the fix is writing: its button is disabled and says so
  ui::Callback<> on_fix;
  ui::Callback<> on_close;
  bool operator==(const RunGateDialogProps&) const = default;
};

ui::Element RunGateDialog(ui::Scope& cx, const RunGateDialogProps& props);

inline ui::Element run_gate_dialog(RunGateDialogProps props) {
  return ui::component(RunGateDialog, std::move(props), "RunGateDialog");
}

}  // namespace corvane::screens
