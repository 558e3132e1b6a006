#pragma once
// Start and stop of the mock connector server from the toolbar, and the pump that
// turns its events into console lines.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/service_status.h"
#include "common/task_spawner.h"
#include "runtime/runtime.h"
#include "services/mock/events.h"
#include "services/mock/runtime.h"
#include "services/mock/server.h"
#include "ui/reactive.h"
#include "common/utils.h"

namespace corvane {

// Appends one console line at a level.
using MockLogSink = std::function<void(std::string text, LogLevel level)>;
// Sets the mock server's service status.
using MockStatusSink = std::function<void(ServiceStatus status)>;

// Sinks that write the project window's console log (push_log) and the mock server's
// status signal.
MockLogSink mock_log_sink(const ConsoleLog& logs);
MockStatusSink mock_status_sink(const ui::Signal<ServiceStatus>& status);

struct MockServerOptions {
  std::uint16_t preferred_port = kMockPreferredPort;
};

// The toolbar's start: Starting, then start_mock_server as a task of the caller.
void launch_mock_server(std::string workspace, MockStatusSink status, std::shared_ptr<MockServerSlot> slot,
                        MockLogSink log, TaskSpawner spawn, MockServerOptions options = {});

// Scans the project, serves the contract, redirects the URL settings and keeps the
// server in the slot; a server already held is stopped first, with its restore.
rt::awaitable<void> start_mock_server(std::string workspace, MockStatusSink status,
                                      std::shared_ptr<MockServerSlot> slot, MockLogSink log, TaskSpawner spawn,
                                      MockServerOptions options = {});

// Stops the held server and puts back the settings it changed.
rt::awaitable<void> stop_mock_server(MockStatusSink status, std::shared_ptr<MockServerSlot> slot, MockLogSink log);

// The stop of a closing window: stops the held server with its restore, as the stop
// does; says nothing when none is held.
rt::awaitable<void> close_mock_server(MockStatusSink status, std::shared_ptr<MockServerSlot> slot, MockLogSink log);

// Logs the events of one server run until its Stopped event or until the channel closes.
rt::awaitable<void> pump_mock_events(MockEventReceiver events, MockLogSink log);

}  // namespace corvane
