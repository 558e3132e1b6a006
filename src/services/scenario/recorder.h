#pragma once
// The scenario recorder that the Tests panel runs and every recording call site feeds.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/scenario/step.h"

namespace corvane {

struct RecorderState {
  std::string name;
  std::vector<Step> steps;
  std::filesystem::path root;  // the workspace folder of the recording
  std::optional<std::chrono::steady_clock::time_point> last_step_at;
  bool recording = false;
  bool after_run_workflow = false;  // the last step handed in was a run_workflow
};

}  // namespace corvane
