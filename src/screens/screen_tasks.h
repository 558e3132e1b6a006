#pragma once
// Blocking work awaited by the screens' tasks goes through the runtime's one helper: a
// failure of the worker comes back as a value, and a task whose screen went away while
// the work ran stops there instead of acting on the result.
#include "runtime/blocking.h"

namespace corvane::screens {

using rt::run_blocking;
using rt::stop_if_cancelled;

}  // namespace corvane::screens
