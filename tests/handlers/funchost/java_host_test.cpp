// The Java function app host: the Maven line levels, the owner check of port 7072, the
// output follower, and whole starts against the fake `mvn` and the fake `func` on 7072.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "funchost_support.h"
#include "handlers/funchost/java_host.h"
#include "services/scenario/service_probe.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

struct LevelCase {
  const char* line;
  std::optional<LogLevel> level;
};

TEST(JavaHost, MavenLineLevels) {
  const LevelCase cases[] = {
      {"[WARNING] Parameter x is deprecated", std::nullopt}, {"[INFO] Building jar", std::nullopt},
      {"[ERROR] Failed to execute goal", LogLevel::Error},   {"[WARNING] Using platform encoding", LogLevel::Warning},
      {"[INFO] BUILD SUCCESS", LogLevel::Success},           {"[INFO] BUILD FAILURE", LogLevel::Error},
  };
  for (const auto& c : cases) EXPECT_EQ(maven_line_level(c.line), c.level) << c.line;
}

TEST(JavaHost, CommandLineNamesTheFolder) {
  EXPECT_TRUE(command_line_names_folder("java -jar /w/function_apps/x.jar", "/w/function_apps//"));
  EXPECT_FALSE(command_line_names_folder("", "/w/function_apps"));
  EXPECT_FALSE(command_line_names_folder("java -jar /other/x.jar", "/w/function_apps"));
  EXPECT_FALSE(command_line_names_folder("anything", "///"));
  EXPECT_FALSE(command_line_names_folder("/W/FUNCTION_APPS", "/w/function_apps"));
}

TEST(JavaHost, FollowerDropsNoiseAndKeepsTheNewest2000) {
  boost::asio::io_context ctx;
  ui::Signal<std::vector<std::string>> log;
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  auto shared = std::make_shared<OutputReceiver>(std::move(rx));
  bool done = false;
  boost::asio::co_spawn(
      ctx,
      [&]() -> rt::awaitable<void> {
        co_await follow_java_output(shared, log);
        done = true;
      },
      boost::asio::detached);
  (void)tx.try_send({"  Progress (1/2)", false});
  (void)tx.try_send({"Downloaded from central: x", false});
  (void)tx.try_send({"WARNING: sun.misc.Unsafe::objectFieldOffset", true});
  for (int i = 0; i < 2500; ++i) (void)tx.try_send({"line " + std::to_string(i), false});
  { auto gone = std::move(tx); }
  ASSERT_TRUE(testing::run_until(ctx, [&] { return done; }));
  ASSERT_EQ(log.peek().size(), 2000u);
  EXPECT_EQ(log.peek().front(), "line 500");
  EXPECT_EQ(log.peek().back(), "line 2499");
}

TEST(JavaHost, MissingFolderStopsAtOnce) {
  boost::asio::io_context ctx;
  JavaHostHandles h{{}, std::make_shared<ManagedProcess>(), {}, {}, testing::spawner_on(ctx)};
  h.status.set(ServiceStatus::Running);
  start_java_function_app(h, "/nonexistent/function_apps");
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
  EXPECT_EQ(testing::lines_of(h.logs),
            (testing::Lines{{"⚠ function_apps directory not found: /nonexistent/function_apps", LogLevel::Error},
                            {"  hint: create a Maven Azure Functions project in that folder.", LogLevel::Warning}}));
}

TEST(JavaHost, FindsTheJdkOfTheJavaLink) {
  testing::ScopedEnv no_home{"JAVA_HOME", ""};
  auto home = find_java_home();
  if (!fs::exists("/usr/bin/java")) GTEST_SKIP() << "no java here";
  ASSERT_TRUE(home);
  EXPECT_TRUE(fs::exists(fs::path(*home) / "lib") || fs::exists(fs::path(*home) / "include")) << *home;
}

// Whole starts: port 7072 is shared by every test run on this machine outside a network
// namespace of its own.
class JavaHostPort : public ::testing::Test {
 protected:
  testing::MachineLock lock_{"ports-7072"};

  void SetUp() override {
    // The port is this test's alone: a listener on it now is none of its own.
    ASSERT_FALSE(tcp_reachable("127.0.0.1:7072", 200ms)) << "something else holds 7072";
    fs::create_directories(folder);
    testing::write_file(folder / "src/Hello.java", "class Hello {}\n");
    h.slot = std::make_shared<ManagedProcess>();
    h.spawn = testing::spawner_on(ctx, active);
  }
  void TearDown() override { (void)stop_managed_process(*h.slot); }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return testing::run_until(ctx, done, limit);
  }
  bool logged(const std::string& text) { return testing::has_line(h.logs, text); }
  std::string console() {
    std::string out;
    for (const auto& e : h.logs.peek()) out += std::to_string(static_cast<int>(e.level)) + " " + e.text + "\n";
    return out;
  }
  bool built() { return fs::exists(tmp / "mvn-runs"); }
  bool settled() { return h.status.peek() != ServiceStatus::Starting; }

  TempDir tmp;
  fs::path folder = tmp / "function_apps";
  testing::ScopedEnv path{"PATH", fs::absolute(testing::peer("fake-mvn")).string() + ":" +
                                      fs::absolute(testing::peer("fake-func")).string() + ":/usr/bin:/bin"};
  testing::ScopedEnv record{"FAKE_MVN_RECORD", (tmp / "mvn-runs").string()};
  boost::asio::io_context ctx;
  JavaHostHandles h;
  // The handler's tasks that have not ended yet.
  std::shared_ptr<int> active = std::make_shared<int>(0);
};

TEST_F(JavaHostPort, BuildsStartsTheHostOn7072AndStops) {
  start_java_function_app(h, folder.string());
  EXPECT_EQ(h.status.peek(), ServiceStatus::Starting);
  ASSERT_TRUE(run_until([&] { return settled(); })) << console();
  ASSERT_EQ(h.status.peek(), ServiceStatus::Running) << console();
  const std::string work = folder.string() + "/target/azure-functions/vesk-functions";
  const std::string host = fs::absolute(testing::peer("fake-func") / "func").lexically_normal().string();
  auto lines = testing::lines_of(h.logs);
  // The build's lines: the command, the warnings that are not deprecations, the outcome.
  ASSERT_GE(lines.size(), 5u) << console();
  EXPECT_EQ(lines[0], (std::pair<std::string, LogLevel>{"$ cd " + folder.string() + " && mvn package -DskipTests",
                                                        LogLevel::Info}));
  EXPECT_TRUE(logged("[WARNING] Using platform encoding (UTF-8 actually) to copy filtered resources"));
  EXPECT_FALSE(logged("[WARNING] Parameter x is deprecated"));
  EXPECT_FALSE(logged("[INFO] Building jar"));
  EXPECT_EQ(testing::index_of(h.logs, "[INFO] BUILD SUCCESS") + 1,
            testing::index_of(h.logs, "✅ mvn package complete — starting Java Function App…"));
  EXPECT_TRUE(logged("Java Function App starting on port 7072…")) << console();
  const auto& jlog = h.java_log.peek();
  ASSERT_FALSE(jlog.empty());
  EXPECT_EQ(jlog.back(), "Java Function App starting on port 7072…");
  bool launch_line = false;
  for (const auto& l : jlog)
    launch_line = launch_line || (l.starts_with("$ cd " + work + " && ") && l.ends_with(" host start --port 7072"));
  EXPECT_TRUE(launch_line);
  ASSERT_TRUE(run_until([] { return tcp_reachable("127.0.0.1:7072", 200ms); }));
  (void)host;

  stop_java_function_app(h);
  ASSERT_TRUE(run_until([&] { return h.status.peek() == ServiceStatus::Stopped; }));
  EXPECT_TRUE(logged("Java Function App stopped."));
  ASSERT_TRUE(run_until([] { return !tcp_reachable("127.0.0.1:7072", 200ms); }));
}

TEST_F(JavaHostPort, AnotherProjectsListenerIsNeverKilled) {
  testing::Listener other("127.0.0.1", 7072);
  start_java_function_app(h, folder.string());
  ASSERT_TRUE(run_until([&] { return settled(); })) << console();
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
  ASSERT_EQ(h.logs.peek().size(), 1u) << console();
  const std::string& line = h.logs.peek()[0].text;
  EXPECT_TRUE(line.starts_with("⛔ Port 7072 is held by a DIFFERENT project's function host (PID " +
                               std::to_string(other.child.pid()) + "):\n     python3 -c"))
      << line;
  EXPECT_TRUE(line.ends_with(". Stop that one first (or run this project's functions there) — corvane won't kill "
                             "another project's host for you."));
  EXPECT_FALSE(built());
  EXPECT_TRUE(platform::process_alive(static_cast<std::uint32_t>(other.child.pid())));
}

TEST_F(JavaHostPort, ALeftoverOfThisProjectIsReclaimed) {
  // A listener whose command line names the folder, as a host started from it would.
  platform::Command c;
  c.program = "python3";
  c.args = {"-c",
            "import socket,sys,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
            "s.bind(('127.0.0.1',7072))\ns.listen()\nprint('up',flush=True)\ntime.sleep(600)\n",
            folder.string() + "/target"};
  auto child = platform::spawn(c);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  ASSERT_EQ(testing::read_first_line(out), "up");
  start_java_function_app(h, folder.string());
  ASSERT_TRUE(run_until([&] { return settled(); })) << console();
  EXPECT_TRUE(logged("Port 7072 in use by a stale instance of this project — reclaiming…")) << console();
  EXPECT_TRUE(testing::ends_within(static_cast<std::uint32_t>(child->pid())));
  EXPECT_TRUE(built());
  EXPECT_EQ(h.status.peek(), ServiceStatus::Running) << console();
}

TEST_F(JavaHostPort, AFailedBuildStops) {
  testing::ScopedEnv fail{"FAKE_MVN_EXIT", "1"};
  start_java_function_app(h, folder.string());
  ASSERT_TRUE(run_until([&] { return settled(); })) << console();
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
  EXPECT_TRUE(logged("[INFO] BUILD FAILURE"));
  EXPECT_TRUE(logged("[ERROR] Failed to execute goal"));
  EXPECT_EQ(h.logs.peek().back().text, "❌ mvn package failed — fix the errors above before retrying.");
  EXPECT_TRUE(h.java_log.peek().empty());
}

TEST_F(JavaHostPort, ABuildWithoutItsOutputFolderCannotStartTheHost) {
  testing::ScopedEnv no_output{"FAKE_MVN_NO_OUTPUT", "1"};
  start_java_function_app(h, folder.string());
  ASSERT_TRUE(run_until([&] { return settled(); })) << console();
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped);
  const std::string work = folder.string() + "/target/azure-functions/vesk-functions";
  EXPECT_EQ(h.logs.peek().back().text, "Java Function App error: Working directory '" + work + "' does not exist.")
      << console();
}

TEST_F(JavaHostPort, AStopDuringTheBuildKeepsTheHostFromStarting) {
  start_java_function_app(h, folder.string());
  stop_java_function_app(h);
  ASSERT_TRUE(run_until([&] { return built() && logged("Java Function App stopped."); })) << console();
  // The start task came back from its build and ended, and no task follows a host.
  EXPECT_TRUE(run_until([&] { return *active == 0; })) << *active << " task(s) still running\n" << console();
  EXPECT_EQ(h.status.peek(), ServiceStatus::Stopped) << console();
  EXPECT_FALSE(managed_process_running(*h.slot));
  EXPECT_FALSE(logged("Java Function App starting on port 7072…"));
}

}  // namespace
}  // namespace corvane
