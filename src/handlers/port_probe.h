#pragma once
// Whether a local service's fixed port is up, as the handlers' readiness waits ask it.
#include <cstdint>

#include "runtime/runtime.h"

namespace corvane {

// Whether something accepts connections on 127.0.0.1:port; the connection is closed at once.
rt::awaitable<bool> probe_port(std::uint16_t port);

}  // namespace corvane
