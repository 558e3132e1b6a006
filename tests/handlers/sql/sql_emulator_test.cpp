/*
 * Tests the start and stop of the local SQL Edge container against a fake docker and a small TDS
 * server. The fixture puts the fake where the tool lookup finds it first, tells it through a JSON
 * file how to answer, and reads its recorded calls back; log lines and statuses arrive through the
 * sinks. A start first tries a login on the configured port and calls docker only if nothing
 * answers there. The cases therefore differ in what holds the port and in how docker replies.
 */
#include "handlers/sql/sql_emulator.h"
#include "services/app/app_config.h"
#include "services/sql/sql_runner.h"
#include "support/process_helpers.h"
#include "support/test_support.h"
#include "services/sql/tds_peer.h"

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::corvane::testing::free_port;
using testing::TdsPeer;
using testing::TempDir;

// One log entry as the sink received it; the defaulted equality lets a test compare the whole log
// in one step.
struct Line {
  std::string text;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
// Lets gtest print text and level when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << static_cast<int>(l.level) << " " << l.text; }

// A fake docker found first by the tool lookup (npm's global bin), with its fixture.
class SqlEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "npm/bin");
    // The link target is made absolute because a relative one would be resolved from the link's
    // own folder. The link must be called docker, as that is the name looked up.
    fs::create_symlink(fs::absolute(testing::peer("fake_docker.py")), dir_ / "npm/bin/docker");
    ::setenv("NPM_CONFIG_PREFIX", (dir_ / "npm").c_str(), 1);
    ::setenv("FAKE_DOCKER_DIR", dir_.path().c_str(), 1);
    sinks_.log = [this](std::string text, LogLevel level) { lines_.push_back({std::move(text), level}); };
    sinks_.set_status = [this](ServiceStatus s) { statuses_.push_back(s); };
  }
  void TearDown() override {
    // Ends the server a fake container may have left running. Without a pid file nothing is
    // killed, and the check for p > 0 matters because kill() with 0 or a negative number signals
    // whole process groups.
    std::ifstream pid(dir_ / "server.pid");
    int p = 0;
    if (pid >> p && p > 0) ::kill(p, SIGKILL);
    // Drops the port override so that it doesn't carry over into the next test.
    override_local_sql_port(std::nullopt);
    ::unsetenv("NPM_CONFIG_PREFIX");
  }
  // Sets the fake's answers by docker subcommand, such as "run" or "rm"; call it before the start
  // or stop that should meet them.
  void fixture(const Json& j) { testing::write_file(dir_ / "fixture.json", j.dump()); }
  // One JSON object per docker call, in order. A missing file reads as an empty list, so
  // calls().empty() means that docker was not run.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    std::ifstream in(dir_ / "calls.jsonl");
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
  }
  template <class A>
  void run(A awaitable) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(awaitable), boost::asio::detached);
    // Returns once the coroutine and its pending work are done, so the lines and statuses are
    // complete when a test reads them.
    io.run();
  }
  // Short waits for the tests; `attempts` is the total shown in progress lines such as "(5/10)".
  static SqlEdgeTimings quick(int attempts = 30) {
    return {std::chrono::milliseconds(50), attempts, std::chrono::milliseconds(1)};
  }
  // Built with the mask in place of the password, as the log is expected to show it.
  std::string conn_string() const { return sql_edge_connection_string("***"); }

  TempDir dir_;
  SqlEdgeSinks sinks_;
  std::vector<Line> lines_;
  std::vector<ServiceStatus> statuses_;
};

TEST_F(SqlEdge, ServerAlreadyAcceptingTheLoginIsReusedWithoutDocker) {
  TdsPeer peer(Json{{"password", std::string(kDefaultLocalSqlPassword)}, {"rules", Json::array()}});
  override_local_sql_port(peer.port());
  run(start_sql_edge(sinks_, quick()));
  EXPECT_EQ(lines_, (std::vector<Line>{
                        {fmt::format("SQL Edge already reachable on port {}.", peer.port()), LogLevel::Success},
                        {"  Connection string: " + conn_string(), LogLevel::Info},
                    }));
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Running});
  // The login succeeded, so no container was touched.
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(conn_string().find("Password=***;Encrypt=false;TrustServerCertificate=true;"), std::string::npos);
}

TEST_F(SqlEdge, StartReplacesTheContainerAndWaitsForALogin) {
  std::uint16_t port = free_port();
  override_local_sql_port(port);
  fixture(
      {{"run", {{"exit", 0}, {"stdout", "3f2a\n"}, {"serve", {{"password", std::string(kDefaultLocalSqlPassword)}}}}}});
  run(start_sql_edge(sinks_, quick()));
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  // The old container is removed first, since docker refuses a second one with the same name. This
  // call leaves no line in the log.
  EXPECT_EQ(c[0]["args"], Json::array({"rm", "-f", "vesk-sql-dev"}));
  EXPECT_EQ(c[1]["args"],
            Json::array({"run", "-d", "--name", "vesk-sql-dev", "-p", fmt::format("127.0.0.1:{}:1433", port), "-e",
                         "ACCEPT_EULA=Y", "-e", "MSSQL_SA_PASSWORD", "mcr.microsoft.com/azure-sql-edge:latest"}));
  // The arguments name MSSQL_SA_PASSWORD without a value, which makes docker take it from its own
  // environment. The password thus reaches the container without appearing on the command line.
  EXPECT_EQ(c[1]["password"], std::string(kDefaultLocalSqlPassword));
  EXPECT_EQ(lines_, (std::vector<Line>{
                        {fmt::format("$ docker run -d --name vesk-sql-dev -p 127.0.0.1:{}:1433 -e ACCEPT_EULA=Y -e "
                                     "MSSQL_SA_PASSWORD=*** mcr.microsoft.com/azure-sql-edge:latest",
                                     port),
                         LogLevel::Info},
                        {"SQL Edge container started — waiting for SQL to be ready…", LogLevel::Success},
                        {fmt::format("✅ SQL Edge ready on port {} (sa / ***).", port), LogLevel::Success},
                        {"  Connection string: " + conn_string(), LogLevel::Info},
                    }));
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Running});
  for (const auto& l : lines_) EXPECT_EQ(l.text.find(kDefaultLocalSqlPassword), std::string::npos) << l.text;
}

TEST_F(SqlEdge, PortThatOpensWithoutAWorkingLoginIsNotReady) {
  std::uint16_t port = free_port();
  override_local_sql_port(port);
  // The "container" listens but rejects the configured password, and never gets ready.
  fixture({{"run", {{"exit", 0}, {"serve", {{"password", "another one"}}}}}});
  run(start_sql_edge(sinks_, quick(10)));
  ASSERT_GE(lines_.size(), 6u);
  // Progress is logged at every fifth attempt, so ten attempts give two lines. They start at index
  // 2, after the docker command and the "container started" line.
  EXPECT_EQ(lines_[2], (Line{"Still waiting for SQL Edge… (5/10)", LogLevel::Info}));
  EXPECT_EQ(lines_[3], (Line{"Still waiting for SQL Edge… (10/10)", LogLevel::Info}));
  EXPECT_EQ(lines_[4], (Line{"❌ SQL Edge did not become ready in time.", LogLevel::Error}));
  EXPECT_EQ(lines_[5], (Line{"  $ docker logs vesk-sql-dev", LogLevel::Warning}));
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});
}

// A server that answers on the port but refuses the login may hold the user's
// databases: the start reports it and never replaces the container.
TEST_F(SqlEdge, LoginThatFailsLeavesTheContainerAlone) {
  TdsPeer other(Json{{"password", "the password the databases were made with"}, {"rules", Json::array()}});
  override_local_sql_port(other.port());
  run(start_sql_edge(sinks_, quick()));
  EXPECT_TRUE(calls().empty()) << "no docker call, so no docker rm -f";
  // Exactly two lines, the refusal and the note that the container was left alone; no docker
  // command was logged.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(lines_[0].text.starts_with(fmt::format("❌ SQL on port {} did not accept the sa login: ", other.port())))
      << lines_[0];
  EXPECT_EQ(lines_[0].level, LogLevel::Error);
  EXPECT_NE(lines_[1].text.find("vesk-sql-dev was left as it is"), std::string::npos) << lines_[1];
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});
}

TEST_F(SqlEdge, LoginProbeOfASilentPortEnds) {
  // The port accepts connections but never answers the login, so only the time limit can end the
  // probe. It counts as a refused login, not as a free port, and docker is not called.
  testing::Listener silent("127.0.0.1");
  override_local_sql_port(silent.port);
  SqlEdgeTimings t = quick();
  t.login_limit = std::chrono::seconds(1);
  run(start_sql_edge(sinks_, t));
  EXPECT_TRUE(calls().empty());
  ASSERT_FALSE(lines_.empty());
  EXPECT_TRUE(lines_[0].text.starts_with("❌ SQL on port ")) << lines_[0];
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});
}

TEST_F(SqlEdge, DockerRunFailure) {
  override_local_sql_port(free_port());
  fixture({{"run",
            {{"exit", 125}, {"stderr", "  Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n"}}}});
  run(start_sql_edge(sinks_, quick()));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], (Line{"❌ docker run failed: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.",
                             LogLevel::Error}));
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});
}

TEST_F(SqlEdge, DockerThatCannotBeStarted) {
  override_local_sql_port(free_port());
  // The link has to go first: writing through it would overwrite the fake docker script itself.
  fs::remove(dir_ / "npm/bin/docker");
  testing::write_file(dir_ / "npm/bin/docker", "not a program");  // present, but not executable
  run(start_sql_edge(sinks_, quick()));
  ASSERT_EQ(lines_.size(), 3u);
  // Only the start is compared, because the rest is the system's own reason.
  EXPECT_TRUE(lines_[1].text.starts_with("❌ Could not run docker: ")) << lines_[1];
  EXPECT_EQ(lines_[2], (Line{"  hint: make sure Docker Desktop is running.", LogLevel::Warning}));
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});

  lines_.clear();
  statuses_.clear();
  run(stop_sql_edge(sinks_));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].text.starts_with("❌ ")) << lines_[0];
  EXPECT_TRUE(statuses_.empty()) << "a stop that could not run docker leaves the status";
}

TEST_F(SqlEdge, Stop) {
  run(stop_sql_edge(sinks_));
  EXPECT_EQ(lines_, (std::vector<Line>{{"SQL Edge stopped.", LogLevel::Success}}));
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});
  // at() throws if docker was never called, so a stop that skips docker fails here.
  EXPECT_EQ(calls().at(0)["args"], Json::array({"rm", "-f", "vesk-sql-dev"}));

  lines_.clear();
  statuses_.clear();
  fixture({{"rm", {{"exit", 1}, {"stderr", "error during connect: engine not running\n"}}}});
  run(stop_sql_edge(sinks_));
  EXPECT_EQ(lines_, (std::vector<Line>{{"⚠ error during connect: engine not running", LogLevel::Warning}}));
  // Docker ran and reported an error, and the status still becomes Stopped, unlike a stop where
  // docker could not be started at all, which leaves it unchanged.
  EXPECT_EQ(statuses_, std::vector<ServiceStatus>{ServiceStatus::Stopped});
}

}  // namespace
}  // namespace corvane
