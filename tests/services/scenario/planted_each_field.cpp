// Compiled by the test step_records.each_field_leaves_a_member_out, never built: a step
// record whose each_field leaves one of its members out, which must not compile.
#include "services/scenario/step_record_check.h"

namespace corvane {

struct PlantedKind {
  static constexpr StepKind kKind{"planted", "Planted", StepGroup::kLocal};
  std::string container;
  std::string blob_name;
  static constexpr void each_field(auto& s, auto&& f) { f("container", s.container, kRequired); }
  std::string summary() const { return container; }
  static StepRun execute(PlantedKind step, const ScenarioContext& env, ScenarioRunState& state);
  bool operator==(const PlantedKind&) const = default;
};

static_assert(scenario_detail::is_complete_record<PlantedKind>());

}  // namespace corvane
