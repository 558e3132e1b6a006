#pragma once
// The Service Bus queues the project's workflows name.
#include <string>
#include <vector>

namespace corvane {

struct SbQueueRef {
  std::string queue;
  std::string namespace_;  // the project's namespace text, possibly empty
  std::vector<std::string> trigger_workflows;
  std::vector<std::string> action_workflows;
  bool session = false;
  bool operator==(const SbQueueRef&) const = default;
};

}  // namespace corvane
