#pragma once
// Starting and stopping the mock server's task: the listener on 127.0.0.1, the routes
// of a contract and the graceful stop.
#include <cstdint>
#include <expected>
#include <memory>

#include "runtime/runtime.h"
#include "services/mock/contract.h"
#include "services/mock/events.h"
#include "services/mock/server.h"
#include "common/utils.h"

namespace corvane {

// Other parts of the program write mock addresses with this port, so the server takes
// it when it is free.
inline constexpr std::uint16_t kMockPreferredPort = 7079;

// Binds 127.0.0.1 on `preferred` when that port is free, else on a port the system
// picks (also when `preferred` is 0).
std::expected<MockListener, WorkspaceError> bind_mock_listener(std::uint16_t preferred);

// Builds the routes of `contract`, and starts the server task on the runtime's workers.
MockServerTask spawn_mock_server(MockListener listener, std::shared_ptr<const MockContract> contract,
                                 MockEventSender events);

// Sends the shutdown signal and waits until the server task has ended.
rt::awaitable<void> shut_down_mock_server(MockServerTask& task);

}  // namespace corvane
