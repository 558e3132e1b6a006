#include "handlers/sql/sql_emulator.h"

#include "core/text.h"
#include "core/utf8.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "services/app/app_config.h"
#include "services/sql/sql_client.h"
#include "services/sql/sql_runner.h"
#include "services/app/tools.h"

#include <boost/asio.hpp>
#include <fmt/format.h>

namespace corvane {

namespace {

namespace asio = boost::asio;


// Lines shown in the console never carry the password.
constexpr const char* kMasked = "***";

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// Ready means the server accepts the sa login, not merely that the port is open: the
// port proxy of a starting container accepts connections before the server does.
struct LoginProbe {
  bool accepted = false;
  bool nothing_listens = false;  // the TCP connection itself failed
  std::string text;
};

asio::awaitable<LoginProbe> probe_login(std::chrono::seconds limit) {
  auto job = [limit] {
    SqlLogin login = local_sql_config("master");
    login.login_time_limit = limit;
    auto c = SqlConnection::open(login);
    if (c) return LoginProbe{true, false, {}};
    return LoginProbe{false, c.error().tcp, c.error().text};
  };
  co_return co_await rt::spawn_peer_wait(std::move(job));
}

}  // namespace

SqlEdgeSinks sql_edge_sinks(const ConsoleLog& logs, const ui::Signal<ServiceStatus>& status) {
  return {[logs](std::string text, LogLevel level) { push_log(logs, std::move(text), level); },
          [status](ServiceStatus s) { status.set(s); }};
}

std::string sql_edge_connection_string(std::string_view password) {
  return fmt::format(
      "Server=localhost,{};Database=<your-db>;User Id=sa;Password={};Encrypt=false;TrustServerCertificate=true;",
      local_sql_port(), password);
}

asio::awaitable<void> start_sql_edge(SqlEdgeSinks sinks, SqlEdgeTimings timings) {
  const std::uint16_t port = local_sql_port();
  const LoginProbe first = co_await probe_login(timings.login_limit);
  if (first.accepted) {
    sinks.log(fmt::format("SQL Edge already reachable on port {}.", port), LogLevel::Success);
    sinks.log(fmt::format("  Connection string: {}", sql_edge_connection_string(kMasked)), LogLevel::Info);
    sinks.set_status(ServiceStatus::Running);
    co_return;
  }
  // Something answers on the port but the login did not succeed: replacing the
  // container would delete its databases, so the failure is reported instead.
  if (!first.nothing_listens) {
    sinks.log(fmt::format("❌ SQL on port {} did not accept the sa login: {}", port, first.text), LogLevel::Error);
    sinks.log(fmt::format("  The container {} was left as it is; check the local_sql_password setting or remove "
                          "the container yourself.",
                          kSqlDevContainer),
              LogLevel::Warning);
    sinks.set_status(ServiceStatus::Stopped);
    co_return;
  }

  std::vector<std::string> remove_args{"rm", "-f", std::string(kSqlDevContainer)};
  (void)co_await run_docker(std::move(remove_args));

  // Published on the loopback interface only: the sa login must not be reachable from
  // the network.
  std::string mapping = fmt::format("127.0.0.1:{}:1433", port);
  sinks.log(fmt::format("$ docker run -d --name {} -p {} -e ACCEPT_EULA=Y -e MSSQL_SA_PASSWORD={} {}", kSqlDevContainer,
                        mapping, kMasked, kSqlEdgeImage),
            LogLevel::Info);
  std::vector<std::string> run_args{"run",
                                    "-d",
                                    "--name",
                                    std::string(kSqlDevContainer),
                                    "-p",
                                    mapping,
                                    "-e",
                                    "ACCEPT_EULA=Y",
                                    "-e",
                                    "MSSQL_SA_PASSWORD",
                                    std::string(kSqlEdgeImage)};
  // Handed over in docker's environment, so the password is on no command line.
  std::vector<std::pair<std::string, std::string>> env;
  if (auto password = current_local_sql_password(); !password.empty()) env.emplace_back("MSSQL_SA_PASSWORD", password);
  auto run = co_await run_docker(std::move(run_args), std::move(env));
  if (!run) {
    sinks.log(fmt::format("❌ Could not run docker: {}", run.error()), LogLevel::Error);
    sinks.log("  hint: make sure Docker Desktop is running.", LogLevel::Warning);
    sinks.set_status(ServiceStatus::Stopped);
    co_return;
  }
  if (run->exit_code != 0) {
    sinks.log(fmt::format("❌ docker run failed: {}", stderr_text(*run)), LogLevel::Error);
    sinks.set_status(ServiceStatus::Stopped);
    co_return;
  }
  sinks.log("SQL Edge container started — waiting for SQL to be ready…", LogLevel::Success);

  for (int attempt = 1; attempt <= timings.attempts; ++attempt) {
    co_await sleep_for(timings.interval);
    if ((co_await probe_login(timings.login_limit)).accepted) {
      co_await sleep_for(timings.settle);
      sinks.log(fmt::format("✅ SQL Edge ready on port {} (sa / {}).", port, kMasked), LogLevel::Success);
      sinks.log(fmt::format("  Connection string: {}", sql_edge_connection_string(kMasked)), LogLevel::Info);
      sinks.set_status(ServiceStatus::Running);
      co_return;
    }
    if (attempt % 5 == 0)
      sinks.log(fmt::format("Still waiting for SQL Edge… ({}/{})", attempt, timings.attempts), LogLevel::Info);
  }
  sinks.log("❌ SQL Edge did not become ready in time.", LogLevel::Error);
  sinks.log(fmt::format("  $ docker logs {}", kSqlDevContainer), LogLevel::Warning);
  sinks.set_status(ServiceStatus::Stopped);
}

asio::awaitable<void> stop_sql_edge(SqlEdgeSinks sinks) {
  std::vector<std::string> remove_args{"rm", "-f", std::string(kSqlDevContainer)};
  auto r = co_await run_docker(std::move(remove_args));
  if (!r) {
    sinks.log(fmt::format("❌ {}", r.error()), LogLevel::Error);
    co_return;
  }
  if (r->exit_code != 0) {
    sinks.log(fmt::format("⚠ {}", stderr_text(*r)), LogLevel::Warning);
  } else {
    sinks.log("SQL Edge stopped.", LogLevel::Success);
  }
  sinks.set_status(ServiceStatus::Stopped);
}

}  // namespace corvane
