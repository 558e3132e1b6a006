#pragma once
// Renders Liquid cases with liquidjs (tests/peers/liquid/liquidjs_render.cjs) for comparison.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane::testing {

struct OracleCase {
  std::string tpl;
  Json input;
};

// One result per case: the output, or none when liquidjs failed on it. Empty when node or
// liquidjs can't be run.
std::vector<std::optional<std::string>> liquidjs_render(const std::vector<OracleCase>& cases);

// Runs a program from an argument vector (PATH searched) and waits; the exit code or -1.
int run_program(const std::vector<std::string>& argv);

}  // namespace corvane::testing
