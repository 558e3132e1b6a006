// Start, stop and reset of the storage emulator on its fixed ports 10000–10002: npm's
// azurite where it can show the behaviour, a stand-in where the real one can't be made
// slow or half-open, and a stranger's listener that must be left alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "services/storage/azurite_peer.h"
#include "core/text.h"
#include "handlers/storage/azurite.h"
#include "services/storage/azurite_client.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::port_open;
using Lines = std::vector<std::pair<std::string, LogLevel>>;

constexpr const char* kReady = "Azurite ready — blob :10000  queue :10001  table :10002";

class AzuriteProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ports are this test's alone (its own network namespace, or the lock above): a
    // listener on one now is none of its own, and waiting for it would be waiting for a
    // neighbour.
    for (std::uint16_t port : {10000, 10001, 10002})
      ASSERT_FALSE(port_open(port)) << "something already listens on 127.0.0.1:" << port;
    fs::create_directories(tmp / "tmp");
    fs::create_directories(tmp / "npm" / "bin");
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("NPM_CONFIG_PREFIX", (tmp / "npm").c_str(), 1);  // npm's global bin: the first tool folder searched
    ::unsetenv("FAKE_AZURITE_DELAY");
    ::unsetenv("FAKE_AZURITE_PORTS");
    ::setenv("FAKE_AZURITE_ARGS", (tmp / "args.txt").c_str(), 1);
  }
  void TearDown() override {
    (void)stop_managed_process(*slot.peek());
    (void)stop_managed_process(*func.process.peek());
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("NPM_CONFIG_PREFIX");
  }
  // The project's own npm azurite, installed where a global npm install puts it.
  void install_real_emulator() {
    const fs::path bin = testing::source_dir() / "node_modules/.bin/azurite";
    ASSERT_TRUE(fs::exists(bin)) << "azurite is not installed: run scripts/setup";
    fs::create_symlink(bin, emulator());
  }
  void install_fake_emulator() { fs::copy_file(testing::peer("fake-azurite/azurite"), emulator()); }
  fs::path emulator() const { return tmp / "npm" / "bin" / "azurite"; }
  fs::path data_dir() const { return tmp / "data" / "Corvane" / "azurite"; }
  std::string command_line() const {
    return fmt::format("$ {} --location {} --debug {}/debug.log --skipApiVersionCheck --loose --disableTelemetry",
                       emulator().string(), data_dir().string(), data_dir().string());
  }

  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return testing::run_until(rt::Runtime::global().ui_context(), done, limit);
  }
  Lines console() const {
    Lines out;
    for (const auto& e : logs.peek()) out.emplace_back(e.text, e.level);
    return out;
  }
  std::size_t count(const std::string& text) const {
    auto c = console();
    return static_cast<std::size_t>(std::count_if(c.begin(), c.end(), [&](auto& e) { return e.first == text; }));
  }
  bool logged(const std::string& text) const { return count(text) > 0; }
  // Index of the first entry with this text, or the log's length.
  std::size_t at(const std::string& text) const {
    auto c = console();
    return static_cast<std::size_t>(std::find_if(c.begin(), c.end(), [&](auto& e) { return e.first == text; }) -
                                    c.begin());
  }
  std::optional<pid_t> child_pid() const {
    auto& s = *slot.peek();
    std::lock_guard lock(s.lock);
    if (!s.child) return std::nullopt;
    return s.child->pid();
  }
  void start() { start_azurite(status, slot, logs); }
  void reset() { reset_azurite(status, slot, func, logs); }
  // A child that is no emulator, in a slot.
  static void occupy(ManagedProcess& s) { ASSERT_TRUE(start_managed_process_quiet(s, "sleep", {"600"}, std::nullopt)); }

  testing::MachineLock ports_lock{"ports-10000"};  // first: held before SetUp looks at the ports
  testing::TempDir tmp;
  ui::Signal<ServiceStatus> status;
  ProcessSlot slot{std::make_shared<ManagedProcess>()};
  ConsoleLog logs;
  std::atomic<int> func_starts{0};
  FuncRestart func{ui::Signal<ServiceStatus>(ServiceStatus::Running), ProcessSlot(std::make_shared<ManagedProcess>()),
                   [this] { ++func_starts; }};
};

TEST_F(AzuriteProcess, StartReadyStopAgainstTheRealEmulator) {
  install_real_emulator();
  testing::write_file(data_dir() / "debug.log", "a line of an earlier run\n");
  start();
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
  ASSERT_TRUE(until([&] { return logged(kReady); })) << ::testing::PrintToString(console());
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  auto lines = console();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), std::make_pair(command_line(), LogLevel::Info));  // port free: no kill, no warning
  EXPECT_EQ(lines[at(kReady)].second, LogLevel::Success);
  // The emulator's own lines come through the output pump at info level, none blank.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& e) {
    return e.first == "Azurite Blob service is successfully listening at http://127.0.0.1:10000" &&
           e.second == LogLevel::Info;
  })) << ::testing::PrintToString(lines);
  for (const auto& [text, level] : lines) EXPECT_FALSE(trim(text).empty());
  EXPECT_EQ(testing::read_file(data_dir() / "debug.log").find("an earlier run"), std::string::npos);
  // The emulator answers the signed Blob client on its fixed endpoint.
  ASSERT_TRUE(create_container("started")) << create_container("started").error();
  EXPECT_TRUE(list_blobs("started").has_value());

  // A child that ended by itself leaves the slot free: the next start goes ahead.
  const pid_t first = *child_pid();
  platform::kill_process(static_cast<std::uint32_t>(first));
  // The emulator closes its ports before it exits: the slot is free only once it has ended.
  ASSERT_TRUE(until([&] {
    auto& s = *slot.peek();
    std::lock_guard lock(s.lock);
    return !s.child || s.child->ended();
  }));
  ASSERT_TRUE(until([&] { return !port_open(10000); }));
  logs.set({});
  start();
  ASSERT_TRUE(until([&] { return logged(kReady); })) << ::testing::PrintToString(console());
  EXPECT_FALSE(logged("Azurite error: Process already started"));
  const pid_t second = *child_pid();
  EXPECT_NE(second, first);
  stop_azurite(status, slot, logs);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_TRUE(testing::ends_within(static_cast<std::uint32_t>(second)));  // and with it its three listeners
}

// Stop ends the emulator gently: what it was told just before is on disk for the next start.
TEST_F(AzuriteProcess, ABlobUploadedJustBeforeStopIsThereAfterTheNextStart) {
  install_real_emulator();
  const auto listening = [&] { return port_open(10000) && port_open(10001) && port_open(10002); };
  start();
  // What is proven here is the data, not the readiness window: a loaded machine may take
  // the emulator past that window, so the test waits for its three ports itself.
  ASSERT_TRUE(until(listening)) << ::testing::PrintToString(console());
  ASSERT_TRUE(create_container("kept")) << create_container("kept").error();
  ASSERT_TRUE(upload_blob("kept", "late.txt", "written just before stop"));
  const pid_t pid = *child_pid();
  stop_azurite(status, slot, logs);
  EXPECT_TRUE(testing::ends_within(static_cast<std::uint32_t>(pid)));
  ASSERT_TRUE(until([&] { return !port_open(10000); }));

  logs.set({});
  start();
  ASSERT_TRUE(until(listening)) << ::testing::PrintToString(console());
  auto there = blob_exists("kept", "late.txt");
  ASSERT_TRUE(there) << there.error();
  EXPECT_TRUE(*there);
  stop_azurite(status, slot, logs);
}

// A readiness wait ends with the stop of its start: it never sets the status of a later one.
TEST_F(AzuriteProcess, AStoppedStartsReadinessWaitSetsNoStatus) {
  install_fake_emulator();
  ::setenv("FAKE_AZURITE_DELAY", "60", 1);  // it never listens within the test
  start();
  ASSERT_TRUE(until([&] { return child_pid().has_value(); }));
  stop_azurite(status, slot, logs);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  // Something else now answers on the three ports; the old wait must not call it ready.
  testing::Listener blob("127.0.0.1", 10000), queue("127.0.0.1", 10001), table("127.0.0.1", 10002);
  status.set(ServiceStatus::Starting);  // as a later start would have it
  for (int i = 0; i < 8; ++i) until([] { return false; }, 250ms);
  EXPECT_FALSE(logged(kReady));
  EXPECT_EQ(status.peek(), ServiceStatus::Starting);
}

TEST_F(AzuriteProcess, StaleEmulatorOfThisUserIsEnded) {
  install_real_emulator();
  platform::Command stale_cmd;
  stale_cmd.program = emulator().string();
  stale_cmd.args = {"--location", (tmp / "stale").string(), "--skipApiVersionCheck", "--loose", "--silent"};
  stale_cmd.pipe_stdout = stale_cmd.pipe_stderr = false;
  stale_cmd.stdin_null = true;
  auto stale = platform::spawn(stale_cmd);
  ASSERT_TRUE(stale) << stale.error();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!port_open(10000) || !port_open(10001) || !port_open(10002)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stale emulator did not listen";
    ASSERT_FALSE(stale->try_wait()) << "the stale emulator ended";
    std::this_thread::sleep_for(50ms);
  }
  start();
  ASSERT_TRUE(until([&] { return logged(kReady); })) << ::testing::PrintToString(console());
  auto lines = console();
  EXPECT_EQ(lines[0], std::make_pair(std::string("Port 10000 already in use — killing stale azurite process…"),
                                     LogLevel::Warning));
  EXPECT_EQ(lines[1], std::make_pair(command_line(), LogLevel::Info));
  EXPECT_TRUE(testing::ends_within(static_cast<std::uint32_t>(stale->pid())));
  EXPECT_NE(*child_pid(), stale->pid());
}

TEST_F(AzuriteProcess, StrangerOnTheBlobPortIsLeftRunning) {
  install_real_emulator();
  testing::Listener stranger("127.0.0.1", 10000);
  const auto pid = static_cast<std::uint32_t>(stranger.child.pid());
  testing::write_file(data_dir() / "__azurite_db_blob__.json", "{}");

  start();
  ASSERT_TRUE(until([&] { return status.peek() == ServiceStatus::Stopped; })) << ::testing::PrintToString(console());
  auto lines = console();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::make_pair(std::string("Port 10000 already in use — killing stale azurite process…"),
                                     LogLevel::Warning));
  EXPECT_TRUE(lines[1].first.starts_with(fmt::format("Port 10000 is held by process {} (", pid))) << lines[1].first;
  EXPECT_NE(lines[1].first.find("python3 -c import socket"), std::string::npos) << lines[1].first;
  EXPECT_TRUE(lines[1].first.ends_with("which is not a storage emulator of this user — left running."))
      << lines[1].first;
  EXPECT_EQ(lines[1].second, LogLevel::Warning);
  EXPECT_EQ(lines[2], std::make_pair(std::string("⚠ Port 10000 still in use after killing azurite. Another process "
                                                 "may be using it."),
                                     LogLevel::Error));
  EXPECT_FALSE(child_pid());
  EXPECT_TRUE(platform::process_alive(pid));

  // The reset stops both children, then finds the port held and touches nothing.
  occupy(*func.process.peek());
  occupy(*slot.peek());
  const auto host_pid = static_cast<std::uint32_t>(func.process.peek()->child->pid());
  logs.set({});
  // Shown as running when the reset is clicked: ending the process says Stopped at once,
  // so a reset that ends on the held port leaves no false Running behind.
  status.set(ServiceStatus::Running);
  reset();
  EXPECT_EQ(console(), (Lines{{"⟳ Resetting Azurite — stopping func and Azurite…", LogLevel::Warning}}));
  EXPECT_EQ(func.status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_FALSE(func.process.peek()->child);
  EXPECT_FALSE(child_pid());
  EXPECT_TRUE(testing::ends_within(host_pid));
  const std::string held =
      "⚠ Port 10000 still in use — another Azurite instance may be running. Kill it manually (lsof -i :10000), then "
      "click ⟳ Reset again.";
  ASSERT_TRUE(until([&] { return logged(held); }));
  EXPECT_EQ(console().size(), 2u);
  EXPECT_EQ(console().back().second, LogLevel::Error);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_TRUE(fs::exists(data_dir() / "__azurite_db_blob__.json"));
  EXPECT_EQ(func_starts.load(), 0);
  EXPECT_TRUE(platform::process_alive(pid));
}

TEST_F(AzuriteProcess, ResetWipesStartsAndRestartsTheHost) {
  install_real_emulator();
  testing::write_file(data_dir() / "__azurite_db_table__.json", "{\"collections\":[]}");
  testing::write_file(data_dir() / "__blobstorage__" / "x", "blob");
  fs::create_directories(data_dir() / "__queuestorage__");
  occupy(*func.process.peek());
  occupy(*slot.peek());
  status.set(ServiceStatus::Running);

  reset();
  EXPECT_EQ(func.status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);  // its process has ended; the restart moves it on
  ASSERT_TRUE(until([&] { return func_starts.load() == 1; })) << ::testing::PrintToString(console());
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  const std::string wiped = "Azurite data wiped (3 item(s)) — starting fresh…";
  const std::string clean = "Azurite clean — restarting func to recreate run-history tables…";
  auto lines = console();
  EXPECT_EQ(lines[0],
            std::make_pair(std::string("⟳ Resetting Azurite — stopping func and Azurite…"), LogLevel::Warning));
  EXPECT_EQ(lines[1], std::make_pair(wiped, LogLevel::Success));
  EXPECT_EQ(lines[2], std::make_pair(command_line(), LogLevel::Info));
  EXPECT_LT(at(kReady), at(clean));
  EXPECT_EQ(lines[at(clean)].second, LogLevel::Success);
  EXPECT_FALSE(fs::exists(data_dir() / "__blobstorage__" / "x"));
  ASSERT_TRUE(create_container("fresh")) << create_container("fresh").error();
}

TEST_F(AzuriteProcess, SlowStartStillRestartsTheHost) {
  install_fake_emulator();
  ::setenv("FAKE_AZURITE_DELAY", "10.5",
           1);  // past the 10 s a shorter wait for Running would allow, well inside the 15 s one
  reset();
  ASSERT_TRUE(until([&] {
    return func_starts.load() == 1 || logged("⚠ Azurite did not reach Running — func not "
                                             "restarted. Check the log above, then click ⟳ "
                                             "Reset again.");
  })) << ::testing::PrintToString(console());
  EXPECT_EQ(func_starts.load(), 1) << ::testing::PrintToString(console());
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
  // The seven arguments arrive one by one; the emulator sends no usage data.
  EXPECT_EQ(testing::read_file(tmp / "args.txt"),
            fmt::format("--location\n{}\n--debug\n{}/debug.log\n--skipApiVersionCheck\n--loose\n--disableTelemetry\n",
                        data_dir().string(), data_dir().string()));
}

TEST_F(AzuriteProcess, ReadinessNeedsAllThreePortsInOneAttempt) {
  install_fake_emulator();
  ::setenv("FAKE_AZURITE_PORTS", "10000 10001", 1);
  start();
  const std::string gave_up =
      "⚠ Azurite process started but ports didn't bind in 15 s. Check the Azurite tab for errors.";
  ASSERT_TRUE(until([&] { return logged(gave_up); })) << ::testing::PrintToString(console());
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_FALSE(logged(kReady));
  EXPECT_EQ(console().back().second, LogLevel::Error);
  EXPECT_TRUE(child_pid());  // left running in its slot
}

TEST_F(AzuriteProcess, ResetGivesUpAtOnceWhenTheStartFails) {
  testing::write_script(emulator(), "exit 0\n", false);  // found, but it can't be run
  reset();
  const std::string gave_up =
      "⚠ Azurite did not reach Running — func not restarted. Check the log above, then click ⟳ Reset again.";
  ASSERT_TRUE(until([&] { return logged(gave_up); }, 20s)) << ::testing::PrintToString(console());
  auto lines = console();
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1],
            std::make_pair(std::string("Azurite data wiped (0 item(s)) — starting fresh…"), LogLevel::Success));
  EXPECT_EQ(lines[2], std::make_pair(command_line(), LogLevel::Info));
  EXPECT_TRUE(lines[3].first.starts_with(fmt::format("Azurite error: Failed to spawn '{}': ", emulator().string())))
      << lines[3].first;
  EXPECT_EQ(lines[3].second, LogLevel::Error);
  EXPECT_EQ(lines[4].second, LogLevel::Error);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(func_starts.load(), 0);
}

TEST_F(AzuriteProcess, ResetStartsTheHostThroughItsOwnStart) {
  install_fake_emulator();
  FuncHostHandles host;
  host.storage_status = status;
  host.host_status = func.status;
  host.slot = func.process.peek();
  host.logs = logs;
  const fs::path ws = tmp / "ws";  // no local.settings.json: the host's start refuses with its own line
  fs::create_directories(ws);
  reset_azurite(status, slot, host, ws);
  EXPECT_EQ(func.status.peek(), ServiceStatus::Stopped);
  const std::string refused =
      fmt::format("⚠ local.settings.json not found in {} — func start requires it.", ws.string());
  ASSERT_TRUE(until([&] { return logged(refused); })) << ::testing::PrintToString(console());
  EXPECT_LT(at("Azurite clean — restarting func to recreate run-history tables…"), at(refused));
  EXPECT_EQ(status.peek(), ServiceStatus::Running);
}

}  // namespace
}  // namespace corvane
