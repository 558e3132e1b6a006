#include "services/scenario/record_step.h"

#include <algorithm>
#include <chrono>

namespace corvane {

void record_step(const ui::Signal<RecorderState>& recorder, Step step) {
  if (!recorder.peek().recording) return;
  recorder.update([&](RecorderState& r) {
    const auto now = std::chrono::steady_clock::now();
    if (r.last_step_at && !r.after_run_workflow) {
      auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(now - *r.last_step_at).count();
      if (pause < 0) pause = 0;
      if (pause >= 1500) r.steps.push_back(Sleep{.ms = static_cast<std::uint64_t>(std::min<long long>(pause, 30000))});
    }
    r.after_run_workflow = false;
    const RunWorkflow* run = std::get_if<RunWorkflow>(&step);
    std::string workflow = run ? run->workflow : std::string();
    r.steps.push_back(std::move(step));
    if (run) {
      r.steps.push_back(WaitForRun{.workflow = workflow, .timeout_ms = 60000, .expect_status = "Succeeded"});
      r.after_run_workflow = true;
    }
    r.last_step_at = now;
  });
}

}  // namespace corvane
