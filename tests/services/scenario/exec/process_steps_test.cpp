/*
 * Runs settings and process steps on temporary projects with real child processes, and checks what
 * is put back or stopped afterwards. A ScenarioRunState gathers the old setting values and the
 * started helpers while steps run; restore_scenario_settings and stop_scenario_processes then work
 * from it. Helpers report their pids through files in the project, so the tests can ask the system
 * directly whether a process is still there. Each test must call the stop itself, since run_step
 * only adds to the state.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "exec_support.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::run_async;
using testing::run_step;
using testing::shown;
using testing::TempDir;

// True if something accepts a connection on the loopback address right now. There is no retry, so
// it suits checks made after a helper is known to be up or down.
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

// The sign check matters because pid_in returns -1 when it gives up, and the cast would turn that
// into 4294967295.
bool alive(pid_t pid) { return pid > 0 && platform::process_alive(static_cast<std::uint32_t>(pid)); }

// The pid a helper wrote into a file once it started.
pid_t pid_in(const std::filesystem::path& file) {
  // Waits up to about 20 seconds (400 tries of 50 ms). A number counts only once its line feed is
  // there, so a half-written pid is never taken for a whole one.
  for (int i = 0; i < 400; ++i) {
    std::string text = std::filesystem::exists(file) ? testing::read_file(file) : "";
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Gone once the kernel says so; a killed process may take a moment to be reaped.
bool gone_soon(pid_t pid) {
  // Gives up after about 5 seconds, 200 rounds of 25 ms, and then reports what it sees.
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return !alive(pid);
}

// Passed through json_pretty so that a restored file can be compared with it byte for byte. The
// values mix types to show that a restore brings back a number, a boolean or a null and not its
// text.
const std::string kSettings = json_pretty(Json::parse(R"({
  "IsEncrypted": false,
  "Values": {"A": "a", "Count": 5, "Flag": true, "B": "b", "Obj": {"x": [1]}, "Nil": null},
  "Host": {"LocalHttpPort": 7071}
})"));

StepOutcome restore(const ScenarioContext& env, ScenarioRunState& st) {
  return run_async(restore_scenario_settings(env, st));
}

TEST(SettingsAndProcessSteps, SetRunRestoreAndStopOnATemporaryProject) {
  TempDir root;
  testing::write_file(root / "local.settings.json", kSettings);
  ScenarioContext env;
  env.root = root.path();
  ScenarioRunState st;
  const std::uint16_t port = testing::free_port();

  // Three kinds of change at once: "Count" turns from the number 5 into text, "Nil" replaces a
  // null, and "New" did not exist before.
  EXPECT_EQ(shown(run_step(R"({"action":"set_settings","values":{"Count":"7","New":"y","Nil":"z"}})", env, st)),
            "ok: set 3 setting(s) — will restore on scenario end or failure");
  auto changed = parse_json(testing::read_file(root / "local.settings.json"));
  ASSERT_TRUE(changed);
  // Changed keys stay in their places, and the new one goes to the end.
  EXPECT_EQ(json_compact((*changed)["Values"]),
            R"({"A":"a","Count":"7","Flag":true,"B":"b","Obj":{"x":[1]},"Nil":"z","New":"y"})");
  // A second change of a key keeps the value from before the first.
  EXPECT_TRUE(run_step(R"({"action":"set_settings","values":{"Count":"8","Flag":"no"}})", env, st));

  Json helper = {{"action", "run_process"},
                 {"command", "python3"},
                 {"args", {"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}},
                 {"wait_for_port", port}};
  // The label is the command and its arguments joined by spaces. The start message shows it, and
  // the stop returns it.
  const std::string label = "python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
  EXPECT_EQ(shown(run_step(helper.dump(), env, st)),
            "ok: started '" + label + "' — listening on " + std::to_string(port));
  ASSERT_EQ(st.processes.size(), 1u);

  // The file made invalid: the restore fails and keeps what it has to put back.
  testing::write_file(root / "local.settings.json", "{ not json");
  auto failed = restore(env, st);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("local.settings.json is invalid JSON: ")) << failed.error();
  // The four are Count, New and Nil from the first step and Flag from the second. Count was
  // changed twice but is held once.
  EXPECT_EQ(st.saved_settings.size(), 4u);
  EXPECT_EQ(testing::read_file(root / "local.settings.json"), "{ not json");

  // Fixed (still holding the test values), a second restore succeeds: types, order and
  // the absent key as before.
  testing::write_file(root / "local.settings.json", json_pretty(*changed));
  EXPECT_EQ(shown(restore(env, st)), "ok: restored 4 setting(s)");
  // Equal text means that Count is the number 5 again, Nil is null, and New has been removed
  // rather than blanked.
  EXPECT_EQ(testing::read_file(root / "local.settings.json"), kSettings);
  // A successful restore empties the saved values, so calling it again is harmless and leaves the
  // file alone.
  EXPECT_EQ(shown(restore(env, st)), "ok: no settings were changed — nothing to restore");

  EXPECT_EQ(stop_scenario_processes(st), std::vector<std::string>{label});
  EXPECT_TRUE(st.processes.empty());
  // Asked without any wait, so the helper must already be down when the stop returns.
  EXPECT_FALSE(port_open(port));
  EXPECT_TRUE(stop_scenario_processes(st).empty());
}

TEST(SettingsSteps, MissingFileIsCreatedAndBadShapesAreRefused) {
  TempDir root;
  ScenarioContext env;
  env.root = root.path();
  ScenarioRunState st;
  EXPECT_TRUE(run_step(R"({"action":"set_settings","values":{"K":"v"}})", env, st));
  EXPECT_EQ(json_compact(Json::parse(testing::read_file(root / "local.settings.json"))),
            R"({"IsEncrypted":false,"Values":{"K":"v"}})");
  // The restore removes the key but keeps the file that the step created, with an empty "Values".
  EXPECT_EQ(shown(restore(env, st)), "ok: restored 1 setting(s)");
  EXPECT_EQ(json_compact(Json::parse(testing::read_file(root / "local.settings.json"))),
            R"({"IsEncrypted":false,"Values":{}})");

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"Values": ["a"]})", "error: local.settings.json has a non-object \"Values\""},
      {"[1, 2]", "error: local.settings.json is not a JSON object"},
      {"null", "error: local.settings.json is not a JSON object"},
      {"\"text\"", "error: local.settings.json is not a JSON object"},
  };
  for (const auto& c : cases) {
    testing::write_file(root / "local.settings.json", c.text);
    ScenarioRunState fresh;
    EXPECT_EQ(shown(run_step(R"({"action":"set_settings","values":{"K":"v"}})", env, fresh)), c.error) << c.text;
    // A refused change must save nothing; otherwise a later restore would try to undo something
    // that never happened.
    EXPECT_TRUE(fresh.saved_settings.empty());
    EXPECT_EQ(testing::read_file(root / "local.settings.json"), c.text);
    // An empty optional stands for a key that was absent. It is put in by hand because the refused
    // step saved nothing, and with nothing saved the restore would end early with its "no settings
    // were changed" message.
    fresh.saved_settings["K"] = std::nullopt;
    EXPECT_EQ(shown(restore(env, fresh)), c.error) << c.text;
    EXPECT_EQ(testing::read_file(root / "local.settings.json"), c.text);
  }
}

TEST(ProcessSteps, ExitsEarlyKeepsRunningAndLeavesNothingOfItsGroup) {
  TempDir root;
  // Writing the marker makes the work folder exist, which the wrapper below uses as its workdir.
  testing::write_file(root / "work/marker", "");
  ScenarioContext env;
  env.root = root.path();
  ScenarioRunState st;
  const std::uint16_t port = testing::free_port();

  EXPECT_EQ(shown(run_step(R"({"action":"run_process","command":"true"})", env, st)), "ok: started 'true'");
  // The step fails, yet the helper stays recorded, so the stop lists it later with its exit code.
  Json failing = {{"action", "run_process"}, {"command", "sh"}, {"args", {"-c", "exit 1"}}, {"wait_for_port", port}};
  EXPECT_EQ(shown(run_step(failing.dump(), env, st)),
            "error: process exited before binding port " + std::to_string(port) + " (1)");
  // Here the helper is still running when the wait ends. It is not killed by the failed step but
  // left for the stop.
  Json silent = {{"action", "run_process"},
                 {"command", "sleep"},
                 {"args", {"30"}},
                 {"wait_for_port", port},
                 {"wait_timeout_ms", 0}};
  EXPECT_EQ(shown(run_step(silent.dump(), env, st)),
            "error: nothing listening on port " + std::to_string(port) + " after 0ms");
  // A shell whose own child would outlive it: the group goes with it. It writes where it
  // ran, its PATH and its child's pid.
  Json wrapper = {{"action", "run_process"},
                  {"command", "sh"},
                  {"args", {"-c", "pwd > where; echo \"$PATH\" > path; sleep 30 & echo $! > child; wait"}},
                  {"workdir", "work"},
                  {"env", {{"PATH", "/usr/bin:/bin"}}}};
  EXPECT_EQ(shown(run_step(wrapper.dump(), env, st)),
            "ok: started 'sh -c pwd > where; echo \"$PATH\" > path; sleep 30 & echo $! > child; wait'");
  // The script writes its child's pid last, so once this returns, the "where" and "path" files are
  // complete as well.
  pid_t grandchild = pid_in(root / "work/child");
  ASSERT_TRUE(alive(grandchild));
  EXPECT_EQ(testing::read_file(root / "work/where"), (root.path() / "work").string() + "\n");
  EXPECT_EQ(testing::read_file(root / "work/path"), "/usr/bin:/bin\n");
  // With exec the shell becomes the sleep and keeps its pid, so the number written from $$ is that
  // of the process that must survive.
  Json kept = {{"action", "run_process"},
               {"command", "sh"},
               {"args", {"-c", "echo $$ > kept; exec sleep 30"}},
               {"stop_at_end", false}};
  EXPECT_TRUE(run_step(kept.dump(), env, st));
  pid_t survivor = pid_in(root / "kept");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let `true` end

  auto listed = stop_scenario_processes(st);
  // Four of the five helpers are listed, the latest start first. The one with stop_at_end false is
  // left out and still runs, so the test kills it itself.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], "sh -c pwd > where; echo \"$PATH\" > path; sleep 30 & echo $! > child; wait");
  EXPECT_EQ(listed[1], "sleep 30");
  EXPECT_EQ(listed[2], "sh -c exit 1 (already exited: 1)");
  EXPECT_EQ(listed[3], "true (already exited: 0)");
  EXPECT_TRUE(gone_soon(grandchild));
  EXPECT_TRUE(alive(survivor));
  ::kill(survivor, SIGKILL);
  EXPECT_TRUE(gone_soon(survivor));
}

// Until the stop, the ended helper is looked at but not reaped: its ids stay reserved,
// so the stop's signal to its group reaches what it left there and no stranger who got
// the id meanwhile.
TEST(ProcessSteps, AnEndedHelperKeepsItsIdsUntilTheStopEndsWhatItLeft) {
  TempDir root;
  ScenarioContext env;
  env.root = root.path();
  ScenarioRunState st;
  const std::uint16_t port = testing::free_port();
  // The shell puts a sleep in the background and exits with 3, so the group outlives its leader.
  Json leaver = {{"action", "run_process"},
                 {"command", "sh"},
                 {"args", {"-c", "echo $$ > leader; sleep 30 & echo $! > left; exit 3"}},
                 {"wait_for_port", port}};
  EXPECT_EQ(shown(run_step(leaver.dump(), env, st)),
            "error: process exited before binding port " + std::to_string(port) + " (3)");
  const pid_t leader = pid_in(root / "leader");
  const pid_t left = pid_in(root / "left");
  ASSERT_GT(leader, 0);
  ASSERT_TRUE(alive(left));
  siginfo_t info{};
  // WNOWAIT looks at the ended child without reaping it. With WNOHANG the call also returns 0 when
  // nothing has ended, leaving si_pid at 0, so the pid has to be compared too.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, leader) << "the ended leader is still ours, unreaped";
  // The expected label is the script text with "sh -c " put in front and the exit code added at
  // the end.
  EXPECT_EQ(
      stop_scenario_processes(st),
      std::vector<std::string>{leaver["args"][1].get<std::string>().insert(0, "sh -c ") + " (already exited: 3)"});
  EXPECT_TRUE(gone_soon(left));
  // Once the child has been reaped there is nothing left to wait for, and waitid fails.
  EXPECT_NE(::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT), 0) << "reaped by the stop";
}

TEST(ProcessSteps, AProgramThatCannotStartIsNotRecorded) {
  TempDir root;
  ScenarioContext env;
  env.root = root.path();
  ScenarioRunState st;
  auto r = run_step(R"({"action":"run_process","command":"corvane-no-such-program"})", env, st);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not start 'corvane-no-such-program': ")) << r.error();
  // Without an entry here, a later stop has nothing to signal or list for this program.
  EXPECT_TRUE(st.processes.empty());
}

}  // namespace
}  // namespace corvane
