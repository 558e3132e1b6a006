#pragma once
// Start and stop of the local SQL Edge container behind the SQL Dev toolbar block.
#include "common/service_status.h"
#include "services/app/local_endpoints.h"
#include "services/servicebus/sb_testing.h"  // kSqlEdgeImage: one image for SQL Dev and the Service Bus emulator
#include "ui/reactive.h"
#include "common/utils.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Where the handlers report: a console-log line with its level and the SQL Dev service
// status.
struct SqlEdgeSinks {
  std::function<void(std::string text, LogLevel level)> log;
  std::function<void(ServiceStatus)> set_status;
};

// Sinks that write the project window's console log and SQL Dev status signal.
SqlEdgeSinks sql_edge_sinks(const ConsoleLog& logs, const ui::Signal<ServiceStatus>& status);

// How long the start waits for the server to accept a login.
struct SqlEdgeTimings {
  std::chrono::milliseconds interval{3000};  // before each attempt
  int attempts = 30;
  std::chrono::milliseconds settle{3000};  // after the first successful one
  std::chrono::seconds login_limit{15};    // for each login attempt
};

// "Server=localhost,{port};Database=<your-db>;User Id=sa;Password={password};Encrypt=false;TrustServerCertificate=true;"
std::string sql_edge_connection_string(std::string_view password);

// Reuses a server that already accepts the login on the local port, otherwise replaces
// the container and waits until a login succeeds. Reports only through `sinks`.
boost::asio::awaitable<void> start_sql_edge(SqlEdgeSinks sinks, SqlEdgeTimings timings = {});

// Removes the container (and with it its databases).
boost::asio::awaitable<void> stop_sql_edge(SqlEdgeSinks sinks);

}  // namespace corvane
