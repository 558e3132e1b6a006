#pragma once
// Running steps of the executor from a test: a private event loop per call, steps read
// from their JSON form.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <string>

#include "services/scenario/executor.h"
#include "services/scenario/step.h"
#include "support/run_async.h"

namespace corvane::testing {

inline Step step_of(const std::string& json) {
  auto s = parse_step_text(json);
  if (!s) throw std::runtime_error("bad step in test: " + s.error());
  return std::move(*s);
}

// Runs one step given in its JSON form.
inline StepOutcome run_step(const std::string& json, const ScenarioContext& env, ScenarioRunState& state) {
  Step s = step_of(json);
  return run_async(execute_step(s, env, state));
}

// "ok: {message}" or "error: {text}", so a failed expectation shows which it was.
inline std::string shown(const StepOutcome& r) { return r ? "ok: " + *r : "error: " + r.error(); }

}  // namespace corvane::testing
