#pragma once
// The open Run dialog and the readiness gate shown before a run that is not ready.
#include <optional>
#include <string>

namespace corvane {

struct RunDialogState {
  std::string workflow;
  std::string trigger_name;
  std::string trigger_kind;
  std::string body;
  std::optional<std::string> blob_container;
  std::optional<std::string> sb_queue;
  bool operator==(const RunDialogState&) const = default;
};

struct RunGateState {
  std::string workflow;
  bool operator==(const RunGateState&) const = default;
};

}  // namespace corvane
