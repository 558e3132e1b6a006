// Start, readiness, stop and reset of the emulator with a fake docker on the tool path
// and the test broker standing in for the emulator's AMQP port.
#include "handlers/servicebus/sb_emulator.h"
#include "sbus_support.h"
#include "support/process_helpers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::run_until;
using testing::write_file;

// Drives the emulator's whole life, from start and readiness to stop and reset, without real
// containers. A fake docker script on the tool path records each call and prints prepared output,
// while a test broker or a closed port decides whether the emulator seems to answer. The
// coroutines run on the fixture's io_context and report through the shared handles: console log,
// emulator log, status and process slot. Nothing advances until a test runs that context, so tests
// start an operation and then poll the handles with run_until. Environment variables steer the
// script and must be set before the start. The last tests cover the folding of repeated log lines
// without any process.
class SbLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "tmp");
    fs::create_directories(tmp / "npm" / "bin");
    // copy_file carries over the permissions as well, so the script stays executable.
    fs::copy_file(testing::peer("fake-docker/docker"), tmp / "npm" / "bin" / "docker");
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("NPM_CONFIG_PREFIX", (tmp / "npm").c_str(), 1);  // the first tool folder searched
    ::setenv("FAKE_DOCKER_RECORD", (tmp / "calls.log").c_str(), 1);
    ::unsetenv("FAKE_DOCKER_DAEMON");
    ::unsetenv("FAKE_DOCKER_UP_OUT");
    ::unsetenv("FAKE_DOCKER_COMPOSE");
    // Starts without a connection string, so the tests can see the start add one and the stop take
    // it away.
    write_file(ws / "local.settings.json", R"({"IsEncrypted":false,"Values":{}})");
    write_file(
        ws / "wf" / "workflow.json",
        R"({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"parameters":{"queueName":"orders"},
               "serviceProviderConfiguration":{"operationId":"receiveQueueMessages","serviceProviderId":"/serviceProviders/serviceBus"}}}}}})");
    h.slot = std::make_shared<ManagedProcess>();
    h.executor = ctx.get_executor();
  }
  // Ends a compose process that a test left running, so it does not outlive the test.
  void TearDown() override {
    (void)stop_managed_process(*h.slot);
    ::unsetenv("TMPDIR");
    ::unsetenv("NPM_CONFIG_PREFIX");
  }
  // Sets what the fake "compose up" prints. The script learns the file's path from its
  // environment, so call this before start().
  void up_prints(const std::string& lines) {
    write_file(tmp / "up.txt", lines);
    ::setenv("FAKE_DOCKER_UP_OUT", (tmp / "up.txt").c_str(), 1);
  }
  // Only queues the coroutine; it runs while the test runs ctx. Its outcome is visible through h
  // alone, since it is detached.
  void start(SbEmulatorTiming timing) {
    asio::co_spawn(ctx, start_sb_emulator(h, ws.string(), timing), asio::detached);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::string cur;
    for (char c : read_file(tmp / "calls.log")) {
      // exchange hands over the finished line and empties cur in one step. An unfinished last line
      // is left out, which matters because tests poll the file while the script may still be
      // writing.
      if (c == '\n') out.push_back(std::exchange(cur, {}));
      else cur += c;
    }
    return out;
  }
  // The calls after the start's two Docker probes, when it made them.
  std::vector<std::string> commands() {
    auto all = calls();
    // Removes the probes wherever they stand, so a second start's probes do not count either.
    std::erase_if(all, [](const std::string& c) { return c == kInfoProbe || c == kComposeProbe; });
    return all;
  }
  static constexpr const char* kInfoProbe = "info --format {{.ServerVersion}}";
  static constexpr const char* kComposeProbe = "compose version";
  // The console log's lines since the last clear_console().
  std::vector<std::pair<std::string, LogLevel>> console() {
    std::vector<std::pair<std::string, LogLevel>> out;
    const auto& all = h.log.peek();
    for (std::size_t i = skip; i < all.size(); ++i) out.emplace_back(all[i].text, all[i].level);
    return out;
  }
  // Moves the starting index and leaves the log itself as the program wrote it.
  void clear_console() { skip = h.log.peek().size(); }
  // Matches a whole line, not a part of one.
  bool logged(const std::string& text) {
    auto c = console();
    return std::any_of(c.begin(), c.end(), [&](auto& e) { return e.first == text; });
  }
  std::string compose() { return (tmp / "data" / "Corvane" / "vesk-sb-emulator" / "docker-compose.yml").string(); }

  testing::TempDir tmp;
  fs::path ws = tmp / "ws";
  asio::io_context ctx;
  // Holds an executor of ctx, so it is declared after ctx and destroyed before it.
  SbEmulatorHandles h;
  std::size_t skip = 0;
};

// Binds a free port and closes it again on return, so that connecting to it is refused and the
// emulator never seems ready.
std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST_F(SbLifecycle, WithoutAWorkingDockerTheStartIsRefusedAtOnceWithWhatToDo) {
  const std::string daemon =
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
  struct Case {
    const char* env;
    const char* value;
    std::vector<std::string> probes;
    std::string line;
  };
  // The daemon is probed first, and its failure ends the start there. A missing Compose plugin
  // shows only in the second probe, so that case records two calls.
  const std::vector<Case> cases = {
      {"FAKE_DOCKER_DAEMON",
       "down",
       {kInfoProbe},
       "❌ SB Emulator not started: the Docker daemon is not running (" + daemon +
           "). Start it (sudo systemctl start docker, or open Docker Desktop), then click Start again."},
      {"FAKE_DOCKER_COMPOSE",
       "missing",
       {kInfoProbe, kComposeProbe},
       "❌ SB Emulator not started: `docker compose` is missing (docker: unknown command: docker compose). Install "
       "Docker's Compose plugin: https://docs.docker.com/compose/install/linux/ (Debian/Ubuntu: sudo apt-get install "
       "docker-compose-plugin)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv(c.env, c.value, 1);
    // Each case must see its own calls. remove() does not fail when the file is not there yet, as
    // in the first round.
    fs::remove(tmp / "calls.log");
    clear_console();
    bool done = false;
    // A coroutine lambda reads its captures from the closure object, so the closure is a named
    // variable that lives until done is set.
    auto run = [&]() -> rt::awaitable<void> {
      const SbEmulatorTiming timing;
      co_await start_sb_emulator(h, ws.string(), timing);
      done = true;
    };
    asio::co_spawn(ctx, run(), asio::detached);
    ASSERT_TRUE(run_until(ctx, [&] { return done; }));
    // Equality with a one-line list shows that the start logs nothing besides the refusal.
    EXPECT_EQ(console(), (std::vector<std::pair<std::string, LogLevel>>{{c.line, LogLevel::Error}}));
    EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
    EXPECT_EQ(calls(), c.probes) << "nothing is written or started";
    EXPECT_FALSE(managed_process_running(*h.slot));
    ::unsetenv(c.env);
  }
}

TEST_F(SbLifecycle, AComposeProcessKilledFromOutsideIsReportedAndStartsAgain) {
  up_prints("Container vesk-sb-emulator  Starting\n");
  SbEmulatorTiming timing;
  // 1000 attempts with 50 ms between them last about 50 s, so the readiness wait cannot run out
  // before the process is killed.
  timing.port_attempts = 1000;
  timing.port_pause = 50ms;
  timing.port = closed_port();
  start(timing);
  // Waiting for the output makes sure that the process is up and that there is a last line to
  // quote in the message.
  ASSERT_TRUE(run_until(ctx, [&] { return h.sb_log.peek().size() == 1; }));
  pid_t up_pid;
  {
    // The child is shared with the code that watches it, so its pid is read under the lock. The
    // block releases the lock before the context runs again.
    std::lock_guard lk(h.slot->lock);
    ASSERT_TRUE(h.slot->child);
    up_pid = h.slot->child->pid();
  }
  // Kills the process behind the program's back, without the stop routine, so the end counts as
  // unexpected.
  ASSERT_EQ(::kill(up_pid, SIGKILL), 0);
  const std::string line =
      "❌ SB Emulator (docker compose up) ended by itself (killed by signal 9 (SIGKILL)) — click Start to run it again. "
      "Last output: «Container vesk-sb-emulator  Starting»";
  ASSERT_TRUE(run_until(ctx, [&] { return logged(line); }));
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
  EXPECT_FALSE(managed_process_running(*h.slot));
  // The readiness wait of that start says nothing more.
  testing::run_until(
      ctx, [] { return false; }, 300ms);
  EXPECT_FALSE(logged("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors."));
  clear_console();
  start(timing);
  // The exit must have freed the slot; a slot still in use would make this start fail, as
  // SecondStartWithoutStopFails shows.
  ASSERT_TRUE(run_until(ctx, [&] { return managed_process_running(*h.slot); }));
  EXPECT_EQ(h.status.peek(), ServiceStatus::Starting);
}

TEST_F(SbLifecycle, ReadyThenStopped) {
  testing::AmqpBroker broker("orders");
  // Six lines become three entries: the three equal timeouts fold into one with a count, the blank
  // line is dropped, and the TenantCache warning is reworded.
  up_prints(
      "Container vesk-sb-emulator  Started\n"
      "fail: com.microsoft:session-filter: source(address:/orders, x) did not complete within the allotted timeout\n"
      "fail: com.microsoft:session-filter: source(address:/orders, x) did not complete within the allotted timeout\n"
      "fail: com.microsoft:session-filter: source(address:/orders, x) did not complete within the allotted timeout\n"
      "   \n"
      "warn: TenantCache refresh failed: System.PlatformNotSupportedException\n");
  SbEmulatorTiming timing;
  timing.port_pause = 20ms;
  timing.broker_pause = 20ms;
  timing.port = broker.port;
  const std::string settings_before = read_file(ws / "local.settings.json");
  start(timing);
  // Readiness and log output advance independently of each other, so the test waits for both
  // before it looks at either.
  ASSERT_TRUE(run_until(ctx, [&] {
    return logged("✅ local.settings.json updated — serviceBus_connectionString set to emulator.") &&
           h.sb_log.peek().size() == 3;
  }));
  EXPECT_EQ(h.status.peek(), ServiceStatus::Running);
  EXPECT_TRUE(logged("⏳ Port open — waiting for AMQP broker…"));
  EXPECT_TRUE(logged("Service Bus emulator ready — AMQP :5672 (see Service Bus tab for logs)"));
  EXPECT_EQ(h.sb_log.peek(),
            (std::vector<std::string>{"Container vesk-sb-emulator  Started",
                                      "ℹ orders: idle — waiting for session-tagged message (normal)  (×3)",
                                      "ℹ TenantCache refresh skipped on this platform (harmless)"}));
  auto settings = *parse_json(read_file(ws / "local.settings.json"));
  EXPECT_EQ(settings["Values"]["serviceBus_connectionString"], kSbEmulatorConnectionString);

  // Taken now because the stop ends the process, and the last check needs the pid.
  pid_t up_pid;
  {
    std::lock_guard lk(h.slot->lock);
    ASSERT_TRUE(h.slot->child);
    up_pid = h.slot->child->pid();
  }
  clear_console();
  bool stopped = false;
  auto stop = [&]() -> rt::awaitable<void> {
    co_await stop_sb_emulator(h, ws.string());
    stopped = true;
  };
  asio::co_spawn(ctx, stop(), asio::detached);
  ASSERT_TRUE(run_until(ctx, [&] { return stopped; }));
  EXPECT_EQ(console(), (std::vector<std::pair<std::string, LogLevel>>{
                           {"Service Bus emulator stopped.", LogLevel::Warning},
                           {"↩ local.settings.json — serviceBus_connectionString put back to its value before the "
                            "emulator.",
                            LogLevel::Success}}));
  // The setting it added is gone again (the file comes back in the program's layout).
  EXPECT_EQ(*parse_json(read_file(ws / "local.settings.json")), *parse_json(settings_before));
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
  // The stop runs "compose down" as its last docker call, with the compose file named by its full
  // path.
  EXPECT_EQ(calls().back(), fmt::format("compose -f {} down", compose()));
  // Taking the containers down is not enough; the local "compose up" process must be gone too.
  EXPECT_TRUE(testing::ends_within(static_cast<std::uint32_t>(up_pid)));
}

TEST_F(SbLifecycle, EmptyConfigMountEndsTheWaitEarly) {
  // The same complaint twice, to show that the log counts it while the console explains it once.
  up_prints("err: /ServiceBus_Emulator/ConfigFiles/Config.json was not found\n"
            "err: /ServiceBus_Emulator/ConfigFiles/Config.json was not found\n");
  SbEmulatorTiming timing;
  timing.port_pause = 20ms;
  timing.port = closed_port();
  auto t0 = std::chrono::steady_clock::now();
  start(timing);
  ASSERT_TRUE(run_until(ctx, [&] {
    // The (×2) proves that both lines have arrived, so the count of error lines below cannot pass
    // just because the second one is late.
    return h.status.peek() == ServiceStatus::Stopped && !h.sb_log.peek().empty() &&
           h.sb_log.peek()[0].ends_with("(×2)");
  }));
  // The full wait would take 480 × 20 ms = 9.6 s, so 5 s tells an early end from a wait that ran
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // not 480 attempts
  auto dir = (tmp / "data" / "Corvane" / "vesk-sb-emulator").string();
  auto lines = console();
  auto mount_lines = std::count_if(lines.begin(), lines.end(), [](auto& e) { return e.second == LogLevel::Error; });
  EXPECT_EQ(mount_lines, 1);
  EXPECT_TRUE(logged(fmt::format(
      "❌ The emulator's config mount is empty — Docker cannot see {}. Docker Desktop: add the folder under Settings → "
      "Resources → File sharing. Colima/Lima/Rancher: restart the VM with that path mounted, e.g. `colima start "
      "--mount {}:w`.",
      dir, dir)));
  EXPECT_FALSE(logged("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors."));
}

TEST_F(SbLifecycle, SecondStartWithoutStopFails) {
  SbEmulatorTiming timing;
  timing.port_attempts = 1000;
  timing.port_pause = 50ms;
  timing.port = closed_port();
  start(timing);
  // Two calls besides the probes show that the first start has got past its checks, so the second
  // one meets a slot in use.
  ASSERT_TRUE(run_until(ctx, [&] { return commands().size() == 2; }));
  start(timing);
  ASSERT_TRUE(run_until(ctx, [&] {
    return logged("Service Bus emulator error: Process already started — is Docker installed and running?");
  }));
  // The failed second start leaves the status at Stopped, even though the first one was still
  // waiting.
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
}

TEST_F(SbLifecycle, ResetWipesConfigAndStartsAgain) {
  ::setenv("FAKE_DOCKER_DAEMON", "down", 1);
  // With the daemon down the restart ends at its first probe, so the test needs no running process
  // and gets a predictable fourth line.
  SbEmulatorTiming timing;
  timing.port_attempts = 1;
  timing.port_pause = 10ms;
  timing.reset_pause = 50ms;
  timing.port = closed_port();
  fs::create_directories(tmp / "data" / "Corvane" / "vesk-sb-emulator");
  write_file(tmp / "data" / "Corvane" / "vesk-sb-emulator" / "docker-compose.yml", "old");
  // A queue that a normal start would carry over; the reset has to forget it.
  write_file(tmp / "data" / "Corvane" / "vesk-sb-emulator" / "Config.json", sb_config_text({{"stale", false}}));
  asio::co_spawn(ctx, reset_sb_emulator(h, ws.string(), timing), asio::detached);
  // Three lines come from the reset and one from the restart; waiting for four makes the indexes
  // below valid.
  ASSERT_TRUE(run_until(ctx, [&] { return h.log.peek().size() >= 4; }));
  auto lines = console();
  EXPECT_EQ(lines[0], (std::pair<std::string, LogLevel>{
                          "⟳ Resetting SB Emulator — stopping containers and wiping state…", LogLevel::Warning}));
  EXPECT_EQ(lines[1],
            (std::pair<std::string, LogLevel>{"🗑 Config.json removed — will be regenerated with correct settings.",
                                              LogLevel::Success}));
  EXPECT_EQ(lines[2],
            (std::pair<std::string, LogLevel>{"✅ Reset complete — restarting SB Emulator…", LogLevel::Success}));
  // Its daemon is not running: the restart says so at once.
  EXPECT_TRUE(lines[3].first.starts_with("❌ SB Emulator not started: the Docker daemon is not running"))
      << lines[3].first;
  // The containers and their volumes go first, before the restart probes Docker.
  EXPECT_EQ(calls()[0], fmt::format("compose -f {} down --volumes", compose()));
  EXPECT_EQ(emulator_only_queues({"orders"}), std::vector<std::string>{});  // "stale" is gone
}

// Feeds one line in two steps: the first decides whether it extends the previous entry or adds a
// new one, the second carries that out on the log. The current size is passed in so that the
// follower can notice a log that was emptied meanwhile.
void feed_sb_log(SbLogFollowerState& st, std::vector<std::string>& log, std::string_view line) {
  auto a = humanize_sb_emulator_log_line(st, line, log.size());
  apply_sb_log_answer(st, a, log);
}

TEST(SbLogFolding, RepeatsAndRewrites) {
  SbLogFollowerState st;
  std::vector<std::string> log;
  auto feed = [&](std::string_view line) { feed_sb_log(st, log, line); };
  feed("x");
  feed("x");
  feed("x");
  feed("y");
  feed("x");
  feed("com.microsoft:session-filter: com.microsoft:timeout");
  // Only neighbours fold: y ends the run of three, so the later x starts a new entry without a
  // count. The session line names no address, hence the unknown queue.
  EXPECT_EQ(log, (std::vector<std::string>{"x  (×3)", "y", "x",
                                           "ℹ (unknown queue): idle — waiting for session-tagged message (normal)"}));
  // Asks for the answer without applying it: replace the entry at index 3, the last of 4, with the
  // text counted up to 2.
  EXPECT_EQ(humanize_sb_emulator_log_line(st, "com.microsoft:session-filter: com.microsoft:timeout", 4),
            (SbLogAnswer{true, 3, "ℹ (unknown queue): idle — waiting for session-tagged message (normal)  (×2)"}));
}

TEST(SbLogFolding, FullAndClearedLogs) {
  SbLogFollowerState st;
  std::vector<std::string> log;
  auto feed = [&](std::string_view line) { feed_sb_log(st, log, line); };
  // Fills the log to its limit of 2000 entries. The first "last" then pushes out "0", and the
  // second replaces the final entry, so the size stays the same and "1" is in front.
  for (int i = 0; i < 2000; ++i) feed(std::to_string(i));
  feed("last");
  feed("last");
  EXPECT_EQ(log.size(), 2000u);
  EXPECT_EQ(log.front(), "1");
  EXPECT_EQ(log.back(), "last  (×2)");
  // The log panel emptied the log: the next repeat starts the line again.
  log.clear();
  feed("last");
  // The follower still remembers "last", but its entry is gone, so the line is added afresh.
  // Counting starts over too: the next repeat shows ×2, not ×3.
  EXPECT_EQ(log, std::vector<std::string>{"last"});
  feed("last");
  EXPECT_EQ(log, std::vector<std::string>{"last  (×2)"});
}

}  // namespace
}  // namespace corvane
