// The program in browser mode with the storage emulator (npm's azurite) and the stand-in
// Functions host running, ended by a signal: nothing it started is left afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// True once nothing listens on `port`, looking again until `limit` has passed.
bool closes_within(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (port_open(port)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Parent of every process, from /proc.
std::map<std::uint32_t, std::uint32_t> parents() {
  std::map<std::uint32_t, std::uint32_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::uint32_t ppid = 0;
    char state;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    out[static_cast<std::uint32_t>(std::stoul(name))] = ppid;
  }
  return out;
}

// Every process below `root`: children, grandchildren and so on.
std::set<std::uint32_t> descendants(std::uint32_t root) {
  const auto p = parents();
  std::set<std::uint32_t> out;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : p)
      if ((ppid == root || out.count(ppid)) && out.insert(pid).second) grew = true;
  }
  return out;
}

class ProgramLifetime : public ::testing::TestWithParam<int> {
 protected:
  // Nothing outside a namespace of the test's own (tests/support/nsrun) takes these.
  testing::MachineLock storage_lock_{"ports-10000"};
  testing::MachineLock host_lock_{"ports-7071"};
  testing::TempDir tmp;
};

TEST_P(ProgramLifetime, NoChildOrGrandchildOutlivesTheProgram) {
  const int sig = GetParam();
  // The ports are this test's alone: a listener on one now is none of its own, and waiting
  // for it to go would be waiting for a neighbour.
  for (std::uint16_t port : {10000, 10001, 10002, 7071})
    ASSERT_FALSE(port_open(port)) << "something else listens on " << port;
  const fs::path ws = tmp / "ws";
  testing::write_file(ws / "host.json", R"({"version":"2.0"})");
  testing::write_file(ws / "local.settings.json",
                      R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
  testing::write_file(
      ws / "orders" / "workflow.json",
      R"({"definition":{"triggers":{"manual":{"type":"Request","kind":"Http"}},"actions":{}},"kind":"Stateful"})");
  fs::create_directories(tmp / "npm" / "bin");
  fs::create_symlink(testing::source_dir() / "node_modules/.bin/azurite", tmp / "npm" / "bin" / "azurite");
  fs::create_directories(tmp / "tmp");

  platform::Command cmd;
  cmd.program = SERVICES_APP;
  cmd.env = {{"HOME", (tmp / "home").string()},
             {"XDG_DATA_HOME", (tmp / "data").string()},
             {"XDG_CONFIG_HOME", (tmp / "config").string()},
             {"TMPDIR", (tmp / "tmp").string()},
             {"NPM_CONFIG_PREFIX", (tmp / "npm").string()},
             {"PATH", fs::absolute(testing::peer("fake-func")).string() + ":/usr/bin:/bin"},
             {"CORVANE_UI", "browser"},
             {"DISABLE_UPDATE_CHECK", "1"},
             {"CORVANE_TEST_WORKSPACE", ws.string()}};
  cmd.pipe_stderr = false;
  cmd.stdin_null = true;
  auto app = platform::spawn(cmd);
  ASSERT_TRUE(app) << app.error();
  auto out = app->take_stdout();
  EXPECT_TRUE(testing::read_first_line(out).starts_with("http://127.0.0.1:"));
  ASSERT_EQ(testing::read_first_line(out), "services running");
  const auto left = descendants(static_cast<std::uint32_t>(app->pid()));
  // The emulator, the host and the reaper at least.
  ASSERT_GE(left.size(), 3u);

  ::kill(app->pid(), sig);
  const int code = app->wait();
  EXPECT_EQ(code, 128 + sig);
  for (std::uint32_t pid : left) EXPECT_TRUE(testing::ends_within(pid, 20s)) << "process " << pid << " is left";
  // A listener the host started after the snapshot above is not among `left`; the
  // reaper ends it with its group, which a loaded machine may take a moment over.
  for (std::uint16_t port : {10000, 10001, 10002, 7071}) EXPECT_TRUE(closes_within(port, 20s)) << port;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramLifetime, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace corvane
