#pragma once
// One-line texts for a step and for a step's result.
#include <string>
#include <string_view>

#include "services/scenario/step.h"

namespace corvane {

// What the step does, with its fields as written (markers included): its record's summary.
std::string step_summary(const Step& step);
// A multi-line result folded into one line: "ok" when blank, the one non-blank line, or
// the first one followed by " (+{} more lines)".
std::string summarize_output(std::string_view text);

}  // namespace corvane
