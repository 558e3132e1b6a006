#include "services/project/blob_trigger_binding.h"

#include "services/project/workflow_facts.h"

namespace corvane {

std::optional<std::pair<std::string, std::string>> blob_trigger_binding(std::string_view workflow_json) {
  auto facts = read_workflow_facts(workflow_json, false);
  if (!facts || !facts->first_trigger || !facts->first_trigger->blob_path) return std::nullopt;
  return std::pair{std::move(*facts->first_trigger->blob_path), std::move(facts->first_trigger->blob_connection)};
}

}  // namespace corvane
