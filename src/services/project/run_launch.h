#pragma once
// The open Run dialog and the readiness gate shown before a run that is not ready.
#include <optional>
#include <string>

#include "services/project/run_readiness.h"

namespace corvane {

struct RunDialogState {
  std::string workflow;
  std::string trigger_name;
  std::string trigger_kind;
  std::string body{};
  std::optional<std::string> blob_container{};
  std::optional<std::string> sb_queue{};
  // The dialog is open while its files are read (the body, the target); `failure` says
  // why they could not be.
  bool loading = false;
  std::string failure{};
  // Confirmed, while the project's files are checked and the body is kept; then
  // `check_failure` says why that could not be done, and the dialog may be confirmed again.
  bool checking = false;
  std::string check_failure{};
  bool operator==(const RunDialogState&) const = default;
};

// A confirmed run held back because the workflow is not ready to run locally: the
// readiness report, and the request as the user confirmed it, so that nothing they
// typed is lost while they fix the project.
struct RunGateState {
  std::string workflow;
  ReadinessReport report;
  std::string trigger_name;
  std::string trigger_kind;
  std::string body;
  std::string sb_queue;
  bool fixing = false;  // "Set up local files" is writing them
  bool operator==(const RunGateState&) const = default;
};

}  // namespace corvane
