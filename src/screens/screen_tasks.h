#pragma once
// Blocking work awaited by the screens' tasks goes through the runtime's one helper: a
// failure of the worker comes back as a value, and a task whose screen went away while
// the work ran stops there instead of acting on the result.
#include <boost/asio.hpp>

#include "runtime/blocking.h"

namespace corvane::screens {

namespace asio = boost::asio;

using rt::run_blocking;
using rt::stop_if_cancelled;

}  // namespace corvane::screens
