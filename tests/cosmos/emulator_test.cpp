// The emulator's start and stop with a recording docker (tests/peers/fixture-docker) that
// answers from tests/fixtures/cosmos-docker, and Cosmos peers on the fixed port 8081.
#include "handlers/cosmos_emulator.h"

#include "services/cosmos_query.h"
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
  int level;
  bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.level << " " << l.text; }

const std::string kImage = "mcr.microsoft.com/cosmosdb/linux/azure-cosmos-emulator:vnext-preview";
const std::string kRunCalls =
    "[run] [-d] [--name] [vesk-cosmos-emulator] [-p] [127.0.0.1:8081:8081] [-p] [127.0.0.1:1234:1234] [" + kImage + "]";
const std::vector<Line> kRunPrelude = {
    {"$ docker run -d --name vesk-cosmos-emulator -p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234 " + kImage, 0},
    {"  Connection string for local.settings.json:", 0},
    {"  CosmosDBConnection = AccountEndpoint=http://localhost:8081;AccountKey=<emulator key>;", 0},
};

// The docker that resolve_tool_path finds first (npm's global bin under a prefix of our
// own), answering from one fixture folder, and the console lines and status of one run.
class CosmosEmulator : public ::testing::Test {
 protected:
  TempDir t;
  std::vector<Line> lines;
  ui::Signal<ServiceStatus> status{ServiceStatus::Starting};
  // Called with each line as it is logged.
  std::function<void(const Line&)> on_line;

  void SetUp() override {
    fs::create_directories(t / "npm/bin");
    fs::create_directories(t / "record");
    setenv("NPM_CONFIG_PREFIX", (t / "npm").c_str(), 1);
    setenv("HOME", (t / "home").c_str(), 1);
    setenv("FAKE_DOCKER_RECORD", (t / "record").c_str(), 1);
    use_fixture("started");
    fs::create_symlink(testing::peer("fixture-docker/docker"), t / "npm/bin/docker");
  }

  void use_fixture(const std::string& name) {
    setenv("FAKE_DOCKER_FIXTURE", testing::fixture("cosmos-docker/" + name).c_str(), 1);
  }

  // A docker that is there but cannot be started.
  void broken_docker() {
    fs::remove(t / "npm/bin/docker");
    testing::write_file(t / "npm/bin/docker", "#!/nonexistent/interpreter\n");
    fs::permissions(t / "npm/bin/docker", fs::perms::owner_all);
  }

  ConsoleLog log() {
    return [this](std::string text, int level) {
      lines.push_back({std::move(text), level});
      if (on_line) on_line(lines.back());
    };
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(t / "record/calls.log", ec)) return out;
    std::istringstream in(testing::read_file(t / "record/calls.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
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
  EXPECT_EQ(lines, (std::vector<Line>{{"Cosmos emulator already reachable on port 8081 — marking as running.", 1}}));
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
  EXPECT_EQ(lines[0].level, 3);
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
  want.push_back({"Cosmos emulator container started — waiting for API to be ready…", 1});
  want.push_back({"Still waiting for Cosmos emulator… (5/20)", 0});
  want.push_back({"✅ Cosmos emulator ready — API: http://localhost:8081  Explorer: http://localhost:1234", 1});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  // The old container goes first (its failure is ignored), then the run.
  EXPECT_EQ(calls(), (std::vector<std::string>{"[rm] [-f] [vesk-cosmos-emulator]", kRunCalls}));
  for (const auto& l : lines) EXPECT_EQ(l.text.find(kKey), std::string::npos) << l.text;
}

TEST_F(CosmosEmulator, AnEmulatorThatNeverOpensItsPort) {
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"Cosmos emulator container started — waiting for API to be ready…", 1});
  for (int n : {5, 10, 15, 20}) want.push_back({fmt::format("Still waiting for Cosmos emulator… ({}/20)", n), 0});
  want.push_back({"❌ Cosmos emulator did not become ready in time. Check Docker logs.", 3});
  want.push_back({"  $ docker logs vesk-cosmos-emulator", 2});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(calls().size(), 2u);  // the container is left running
}

TEST_F(CosmosEmulator, DockerRunFailsWithItsMessage) {
  use_fixture("run-conflict");
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"❌ docker run failed: docker: Error response from daemon: Conflict. The container name "
                  "\"/vesk-cosmos-emulator\" is already in use.",
                  3});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
}

TEST_F(CosmosEmulator, DockerThatCannotBeStarted) {
  broken_docker();
  start();
  std::vector<Line> want = kRunPrelude;
  want.push_back({"❌ Could not run docker: No such file or directory", 3});
  want.push_back({"  hint: make sure Docker Desktop is running.", 2});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
}

TEST_F(CosmosEmulator, StopRemovesTheContainerWhateverDockerSays) {
  status.set(ServiceStatus::Running);
  use_fixture("removed");
  stop();
  EXPECT_EQ(lines, (std::vector<Line>{{"Cosmos emulator stopped.", 1}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);

  lines.clear();
  status.set(ServiceStatus::Running);
  use_fixture("rm-missing");
  stop();
  EXPECT_EQ(lines, (std::vector<Line>{{"⚠ docker rm: Error: No such container: vesk-cosmos-emulator", 2}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(calls(), (std::vector<std::string>{"[rm] [-f] [vesk-cosmos-emulator]", "[rm] [-f] [vesk-cosmos-emulator]"}));
}

TEST_F(CosmosEmulator, StopWithoutDockerLeavesTheStatus) {
  broken_docker();
  status.set(ServiceStatus::Running);
  stop();
  EXPECT_EQ(lines, (std::vector<Line>{{"❌ No such file or directory", 3}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
}

// The toolbar's entries return at once and run their tasks on the UI thread's executor
// (driven here by the test itself).
TEST_F(CosmosEmulator, EntriesSetTheirFirstStateAtOnce) {
  SigningPeer running(kKey, 8081);
  auto& ui = rt::Runtime::global().ui_context();
  auto drive_until = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) ui.run_one_for(std::chrono::milliseconds(100));
  };
  status.set(ServiceStatus::Stopped);
  start_cosmos_emulator(status, log());
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  EXPECT_TRUE(lines.empty());
  drive_until([&] { return status.peek() == ServiceStatus::Running; });
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  ASSERT_EQ(lines.size(), 1u);

  lines.clear();
  use_fixture("removed");
  stop_cosmos_emulator(status, log());
  EXPECT_EQ(lines, (std::vector<Line>{{"Stopping Cosmos emulator (vesk-cosmos-emulator)…", 2}}));
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  drive_until([&] { return status.peek() == ServiceStatus::Stopped; });
  EXPECT_EQ(lines.back(), (Line{"Cosmos emulator stopped.", 1}));
}

TEST(CosmosEmulatorCommand, TheEquivalentCommandPublishesOnLoopbackOnly) {
  EXPECT_EQ(cosmos_emulator_command_text(),
            "docker run -d --name vesk-cosmos-emulator -p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234 " + kImage);
}

}  // namespace
}  // namespace corvane
