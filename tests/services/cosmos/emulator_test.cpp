// The emulator's start and stop with a recording docker (tests/peers/fake_docker.py) that
// answers from a fixture, and Cosmos peers on the fixed port 8081.
#include "handlers/cosmos/cosmos_emulator.h"

#include "services/cosmos/cosmos_query.h"
#include "support/process_helpers.h"
#include "cosmos_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::run_async;
using testing::SigningPeer;
using testing::TempDir;

const std::string kKey(kCosmosEmulatorKey);

struct Line {
  std::string text;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << static_cast<int>(l.level) << " " << l.text; }

const std::string kImage = "mcr.microsoft.com/cosmosdb/linux/azure-cosmos-emulator:vnext-preview";
const Json kRmCall = Json::array({"rm", "-f", "vesk-cosmos-emulator"});
const Json kRunCall = Json::array(
    {"run", "-d", "--name", "vesk-cosmos-emulator", "-p", "127.0.0.1:8081:8081", "-p", "127.0.0.1:1234:1234", kImage});

// The fake's answers: docker rm finds no container, docker run starts one.
const Json kStarted = Json::parse(R"({"rm": {"exit": 1, "stderr": "Error: No such container: vesk-cosmos-emulator\n"},
                                       "run": {"exit": 0, "stdout": "3f1c0a9e5b7d\n"}})");
const std::vector<Line> kRunPrelude = {
    {"$ docker run -d --name vesk-cosmos-emulator -p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234 " + kImage,
     LogLevel::Info},
    {"  Connection string for local.settings.json:", LogLevel::Info},
    {"  CosmosDBConnection = AccountEndpoint=http://localhost:8081;AccountKey=<emulator key>;", LogLevel::Info},
};

// The docker that resolve_tool_path finds first (npm's global bin under a prefix of our
// own), answering from its fixture, and the console lines and status of one run.
class CosmosEmulator : public ::testing::Test {
 protected:
  // The emulator's API port is fixed: other test runs on this machine use it too.
  testing::MachineLock port_lock_{"ports-8081"};
  TempDir t;
  std::vector<Line> lines;
  ui::Signal<ServiceStatus> status{ServiceStatus::Starting};
  // Called with each line as it is logged.
  std::function<void(const Line&)> on_line;

  void SetUp() override {
    fs::create_directories(t / "npm/bin");
    setenv("NPM_CONFIG_PREFIX", (t / "npm").c_str(), 1);
    setenv("HOME", (t / "home").c_str(), 1);
    setenv("FAKE_DOCKER_DIR", t.path().c_str(), 1);
    fixture(kStarted);
    fs::create_symlink(fs::absolute(testing::peer("fake_docker.py")), t / "npm/bin/docker");
  }

  void fixture(const Json& answers) { testing::write_file(t / "fixture.json", answers.dump()); }

  // A docker that is there but cannot be started.
  void broken_docker() {
    fs::remove(t / "npm/bin/docker");
    testing::write_file(t / "npm/bin/docker", "#!/nonexistent/interpreter\n");
    fs::permissions(t / "npm/bin/docker", fs::perms::owner_all);
  }

  CosmosLogSink log() {
    return [this](std::string text, LogLevel level) {
      lines.push_back({std::move(text), level});
      if (on_line) on_line(lines.back());
    };
  }

  // The argument lists docker was called with, in order.
  Json calls() const {
    Json out = Json::array();
    std::error_code ec;
    if (!fs::exists(t / "calls.jsonl", ec)) return out;
    std::istringstream in(testing::read_file(t / "calls.jsonl"));
    for (std::string l; std::getline(in, l);) out.push_back(Json::parse(l)["args"]);
    return out;
  }

  void start(std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    CosmosEmulatorTiming timing;
    timing.pause = pause;
    run_async(cosmos_emulator_start_task(status, log(), kKey, timing));
  }
  void stop() { run_async(cosmos_emulator_stop_task(status, log())); }
};

TEST_F(CosmosEmulator, ACosmosAlreadyOnThePortIsReusedWithoutDocker) {
  SigningPeer running(kKey, 8081);
  start();
  EXPECT_EQ(lines, (std::vector<Line>{
                       {"Cosmos emulator already reachable on port 8081 — marking as running.", LogLevel::Success}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  EXPECT_TRUE(calls().empty());
  // It was asked, signed, for its databases.
  auto log = running.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/dbs");
}

TEST_F(CosmosEmulator, SomethingElseOnThePortIsNotMarkedRunning) {
  SigningPeer other(kKey, 8081, true);
  start();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::Error);
  EXPECT_EQ(lines[0].text,
            "❌ Port 8081 is in use, but what listens there does not answer as a Cosmos emulator (HTTP 200 without "
            "Cosmos headers). Stop that program, then start again.");
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_TRUE(calls().empty());
}

TEST_F(CosmosEmulator, AFreshStartReplacesTheContainerAndWaitsForTheApiPort) {
  // The API port opens after the sixth probe: the progress line comes once, with 5.
  std::optional<SigningPeer> emulator;
  on_line = [&](const Line& l) {
    if (l.text == "Still waiting for Cosmos emulator… (5/20)") emulator.emplace(kKey, 8081);
  };
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"Cosmos emulator container started — waiting for API to be ready…", LogLevel::Success});
  want.push_back({"Still waiting for Cosmos emulator… (5/20)", LogLevel::Info});
  want.push_back(
      {"✅ Cosmos emulator ready — API: http://localhost:8081  Explorer: http://localhost:1234", LogLevel::Success});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  // The old container goes first (its failure is ignored), then the run.
  EXPECT_EQ(calls(), Json::array({kRmCall, kRunCall}));
  for (const auto& l : lines) EXPECT_EQ(l.text.find(kKey), std::string::npos) << l.text;
}

TEST_F(CosmosEmulator, AnEmulatorThatNeverOpensItsPort) {
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"Cosmos emulator container started — waiting for API to be ready…", LogLevel::Success});
  for (int n : {5, 10, 15, 20})
    want.push_back({fmt::format("Still waiting for Cosmos emulator… ({}/20)", n), LogLevel::Info});
  want.push_back({"❌ Cosmos emulator did not become ready in time. Check Docker logs.", LogLevel::Error});
  want.push_back({"  $ docker logs vesk-cosmos-emulator", LogLevel::Warning});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(calls().size(), 2u);  // the container is left running
}

TEST_F(CosmosEmulator, DockerRunFailsWithItsMessage) {
  fixture(Json::parse(
      R"({"run": {"exit": 125, "stderr": "  docker: Error response from daemon: Conflict. The container name \"/vesk-cosmos-emulator\" is already in use.\n\n"}})"));
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"❌ docker run failed: docker: Error response from daemon: Conflict. The container name "
                  "\"/vesk-cosmos-emulator\" is already in use.",
                  LogLevel::Error});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
}

TEST_F(CosmosEmulator, DockerThatCannotBeStarted) {
  broken_docker();
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"❌ Could not run docker: No such file or directory", LogLevel::Error});
  want.push_back({"  hint: make sure Docker Desktop is running.", LogLevel::Warning});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
}

TEST_F(CosmosEmulator, StopRemovesTheContainerWhateverDockerSays) {
  status.set(ServiceStatus::Running);
  fixture(Json::parse(R"({"rm": {"stdout": "vesk-cosmos-emulator\n"}})"));
  stop();
  EXPECT_EQ(lines, (std::vector<Line>{{"Cosmos emulator stopped.", LogLevel::Success}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);

  lines.clear();
  status.set(ServiceStatus::Running);
  fixture(kStarted);
  stop();
  EXPECT_EQ(lines,
            (std::vector<Line>{{"⚠ docker rm: Error: No such container: vesk-cosmos-emulator", LogLevel::Warning}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(calls(), Json::array({kRmCall, kRmCall}));
}

TEST_F(CosmosEmulator, StopWithoutDockerLeavesTheStatus) {
  broken_docker();
  status.set(ServiceStatus::Running);
  stop();
  EXPECT_EQ(lines, (std::vector<Line>{{"❌ No such file or directory", LogLevel::Error}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
}

// The toolbar's entries return at once, write the console log and run their tasks on
// the UI thread's executor (driven here by the test itself).
TEST_F(CosmosEmulator, EntriesSetTheirFirstStateAtOnce) {
  SigningPeer running(kKey, 8081);
  ConsoleLog logs;
  auto texts = [&] {
    std::vector<Line> out;
    for (const auto& e : logs.peek()) out.push_back({e.text, e.level});
    return out;
  };
  auto& ui = rt::Runtime::global().ui_context();
  auto drive_until = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) ui.run_one_for(std::chrono::milliseconds(100));
  };
  status.set(ServiceStatus::Stopped);
  start_cosmos_emulator(status, logs);
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  EXPECT_TRUE(logs.peek().empty());
  drive_until([&] { return status.peek() == ServiceStatus::Running; });
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  EXPECT_EQ(texts(), (std::vector<Line>{
                         {"Cosmos emulator already reachable on port 8081 — marking as running.", LogLevel::Success}}));

  fixture(Json::parse(R"({"rm": {"exit": 0}})"));
  stop_cosmos_emulator(status, logs);
  EXPECT_EQ(texts().back(), (Line{"Stopping Cosmos emulator (vesk-cosmos-emulator)…", LogLevel::Warning}));
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  drive_until([&] { return status.peek() == ServiceStatus::Stopped; });
  EXPECT_EQ(texts().back(), (Line{"Cosmos emulator stopped.", LogLevel::Success}));
  EXPECT_EQ(calls(), Json::array({kRmCall}));
  EXPECT_EQ(logs.peek()[0].time.size(), 8u);  // "%H:%M:%S"
}

TEST(CosmosEmulatorCommand, TheEquivalentCommandPublishesOnLoopbackOnly) {
  EXPECT_EQ(cosmos_emulator_command_text(),
            "docker run -d --name vesk-cosmos-emulator -p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234 " + kImage);
}

}  // namespace
}  // namespace corvane
