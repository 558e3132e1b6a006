#pragma once
// The Service Bus queues the project's workflows name.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// The two readers below are a small first form (sb_testing_interim.cpp) until the
// Service Bus subsystem's queue discovery and connection settings take their place.

// The project's Service Bus namespace text and its queue refs sorted by name.
std::pair<std::string, std::vector<SbQueueRef>> scan_sb_queue_refs(const std::filesystem::path& root);

// The app setting that carries the project's Service Bus connection string: name and
// current value.
std::optional<std::pair<std::string, std::string>> find_sb_connection_settings(const std::filesystem::path& root);

}  // namespace corvane
