#include "services/app/process.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

using corvane::testing::write_script;

// Everything the receiver gets until the channel closes.
std::vector<OutputLine> drain(OutputReceiver& rx) {
  std::vector<OutputLine> out;
  while (auto l = rx.recv_blocking()) out.push_back(std::move(*l));
  return out;
}

std::vector<std::string> texts(const std::vector<OutputLine>& lines, bool is_stderr) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.is_stderr == is_stderr) out.push_back(l.text);
  return out;
}

// Runs a reader body over `bytes` written into a pipe by another thread.
std::vector<OutputLine> read_through_pipe(const std::string& bytes, bool is_stderr, bool filter) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  platform::Fd r(fds[0]);
  std::thread writer([w = fds[1], &bytes] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(w, bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(w);
  });
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  if (is_stderr) read_child_output(std::move(r), std::move(tx));
  else read_child_output_filtered(std::move(r), std::move(tx), filter);
  writer.join();
  return drain(rx);
}

TEST(ManagedProcess, DeliversTheKeptLinesAndStopEndsChildAndGrandchild) {
  TempDir t;
  write_script(t / "host.sh", "printf 'Host started\\n'\n"
                              "printf 'Functions:\\n'\n"
                              "printf '   at A.B()\\n'\n"
                              "printf 'bad \\377 byte error\\n'\n"
                              "printf 'Now listening on: http://0.0.0.0:7071\\n'\n"
                              "printf 'on stderr\\n' >&2\n"
                              "sleep 300 &\n"
                              "printf 'pids %s %s\\n' $$ $! >&2\n"
                              "sleep 301\n");
  ManagedProcess slot;
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  auto pipes = start_managed_process(slot, (t / "host.sh").string(), {}, std::nullopt, {});
  ASSERT_TRUE(pipes) << pipes.error();
  spawn_output_readers(std::move(pipes->out), std::move(pipes->err), std::move(tx), true);

  std::vector<OutputLine> lines;
  std::uint32_t child = 0, grandchild = 0;
  while (auto l = rx.recv_blocking()) {
    lines.push_back(*l);
    if (l->text.starts_with("pids ")) {
      std::istringstream(l->text.substr(5)) >> child >> grandchild;
      break;
    }
  }
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(platform::process_alive(child));

  auto again = start_managed_process(slot, "sh", {"-c", "true"}, std::nullopt, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Process already started");

  ASSERT_TRUE(stop_managed_process(slot));
  for (auto& l : drain(rx)) lines.push_back(std::move(l));  // ends: every writer is gone
  EXPECT_EQ(texts(lines, false), (std::vector<std::string>{"Host started", "Now listening on: http://0.0.0.0:7071"}));
  EXPECT_EQ(texts(lines, true), (std::vector<std::string>{"on stderr", "pids " + std::to_string(child) + " " +
                                                                           std::to_string(grandchild)}));
  EXPECT_TRUE(corvane::testing::ends_within(child));
  EXPECT_TRUE(corvane::testing::ends_within(grandchild));

  auto second = start_managed_process(slot, "sh", {"-c", "true"}, std::nullopt, {});
  EXPECT_TRUE(second) << second.error();
  EXPECT_TRUE(stop_managed_process(slot));
  EXPECT_TRUE(stop_managed_process(slot)) << "an empty slot stops fine";
}

// Waits until the slot no longer holds a running child.
bool frees_within(ManagedProcess& slot, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (managed_process_running(slot)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ManagedProcess, AChildThatEndedByItselfFreesTheSlotAndTakesItsGroupAlong) {
  TempDir t;
  ManagedProcess slot;
  // The leader leaves a member of its group behind when it ends.
  auto first = start_managed_process_quiet(
      slot, "sh", {"-c", "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > " + (t / "left").string() + "; exit 0"},
      std::nullopt);
  ASSERT_TRUE(first) << first.error();
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(first->out), std::move(first->err), std::move(tx), true);
  drain(rx);  // the streams end with the child
  ASSERT_TRUE(frees_within(slot));
  const auto left = static_cast<std::uint32_t>(std::stoul(corvane::testing::read_file(t / "left")));
  EXPECT_TRUE(corvane::testing::ends_within(left));
  auto next = start_managed_process_quiet(slot, "sleep", {"300"}, std::nullopt);
  ASSERT_TRUE(next) << next.error();
  EXPECT_GT(next->generation, first->generation);
  EXPECT_TRUE(managed_process_running(slot));
  ASSERT_TRUE(stop_managed_process(slot));
  EXPECT_FALSE(managed_process_running(slot));
}

TEST(ManagedProcess, TheWatcherTakesAnEndedChildWithItsStatusAndLastLines) {
  ManagedProcess slot;
  auto started = start_managed_process_quiet(
      slot, "sh",
      {"-c", "for i in 1 2 3 4 5 6; do echo line$i; done; echo 'error: bind: address in use'; exec sleep 300"},
      std::nullopt);
  ASSERT_TRUE(started) << started.error();
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(started->out), std::move(started->err), std::move(tx), true, started->tail);
  const auto gen = started->generation;
  // The one line the keyword filter keeps is the last one printed.
  auto seen = rx.recv_blocking();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->text, "error: bind: address in use");
  EXPECT_EQ(take_ended_child(slot, gen).kind, ChildFate::Kind::Running);
  std::uint32_t pid = 0;
  {
    std::lock_guard lk(slot.lock);
    pid = static_cast<std::uint32_t>(slot.child->pid());
  }
  ASSERT_TRUE(platform::kill_process(pid));  // killed from outside
  ChildFate fate;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((fate = take_ended_child(slot, gen)).kind == ChildFate::Kind::Running &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fate.kind, ChildFate::Kind::Ended);
  EXPECT_EQ(platform::describe_exit(fate.wait_result), "killed by signal 9 (SIGKILL)");
  drain(rx);  // the streams end with the group
  EXPECT_TRUE(started->tail->streams_ended());
  // The newest five, unfiltered (the keyword filter drops "lineN" from the channel only).
  EXPECT_EQ(started->tail->lines(),
            (std::vector<std::string>{"line3", "line4", "line5", "line6", "error: bind: address in use"}));
  // Taken once: the slot is free, and the start's generation is over.
  EXPECT_EQ(take_ended_child(slot, gen).kind, ChildFate::Kind::Superseded);
  EXPECT_FALSE(managed_process_current(slot, gen));
  auto next = start_managed_process_quiet(slot, "sleep", {"300"}, std::nullopt);
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(stop_managed_process(slot));
  EXPECT_EQ(take_ended_child(slot, next->generation).kind, ChildFate::Kind::Superseded) << "a stop is no end by itself";
}

TEST(ManagedProcess, ExitDescriptions) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "exit code 0"},
      {1, "exit code 1"},
      {128, "exit code 128"},
      {137, "killed by signal 9 (SIGKILL)"},
      {143, "killed by signal 15 (SIGTERM)"},
      {-1, "exit status unknown"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(platform::describe_exit(code), text) << code;
}

TEST(ManagedProcess, ChildrenCarryTheirProgramsMarkAndAnotherLiveProgramIsNamed) {
  ManagedProcess slot;
  auto own = start_managed_process_quiet(slot, "sleep", {"300"}, std::nullopt);
  ASSERT_TRUE(own) << own.error();
  std::uint32_t own_pid = 0;
  {
    std::lock_guard lk(slot.lock);
    own_pid = static_cast<std::uint32_t>(slot.child->pid());
  }
  const auto me = platform::current_pid();
  EXPECT_EQ(platform::process_env_value(own_pid, kOwnerEnv),
            std::to_string(me) + ":" + std::to_string(*platform::process_start_ticks(me)));
  EXPECT_EQ(other_program_owner(own_pid), std::nullopt) << "this program's own child";

  // Another "program" (a live process) and a child marked as started by it.
  platform::Command program_cmd;
  program_cmd.program = "sleep";
  program_cmd.args = {"300"};
  auto program = platform::spawn(program_cmd);
  ASSERT_TRUE(program) << program.error();
  const auto program_pid = static_cast<std::uint32_t>(program->pid());
  ASSERT_TRUE(platform::process_start_ticks(program_pid).has_value());
  const auto ticks = *platform::process_start_ticks(program_pid);
  auto marked = [&](std::string mark) {
    platform::Command c;
    c.program = "sleep";
    c.args = {"300"};
    c.env = {{std::string(kOwnerEnv), std::move(mark)}};
    return platform::spawn(c);
  };
  auto theirs = marked(std::to_string(program_pid) + ":" + std::to_string(ticks));
  auto reused = marked(std::to_string(program_pid) + ":" + std::to_string(ticks + 1));  // the id, another start
  auto junk = marked("not a mark");
  ASSERT_TRUE(theirs && reused && junk);
  auto pid_of = [](const platform::Child& c) { return static_cast<std::uint32_t>(c.pid()); };
  // The spawn returns once the program runs (after its exec), so its environment is there.
  EXPECT_EQ(platform::process_env_value(pid_of(*junk), kOwnerEnv), "not a mark");
  EXPECT_EQ(other_program_owner(pid_of(*theirs)), program_pid);
  EXPECT_EQ(other_program_owner(pid_of(*reused)), std::nullopt);
  EXPECT_EQ(other_program_owner(pid_of(*junk)), std::nullopt);
  program->kill_group();
  program->wait();
  EXPECT_EQ(other_program_owner(pid_of(*theirs)), std::nullopt) << "its program has ended";
  ASSERT_TRUE(stop_managed_process(slot));
}

TEST(ManagedProcess, StopAsksFirstAndKillsOnlyWhatIsLeftAfterTheGrace) {
  TempDir t;
  struct Case {
    const char* name;
    std::string script;
    bool leaves_mark;  // the child's own SIGTERM handling ran
  } cases[] = {
      {"ends on SIGTERM after writing its mark",
       "trap 'echo done > " + (t / "mark1").string() + "; exit 0' TERM\n: > " + (t / "ready1").string() +
           "\nwhile :; do sleep 0.05; done\n",
       true},
      {"ignores SIGTERM", "trap '' TERM\n: > " + (t / "ready2").string() + "\nwhile :; do sleep 0.05; done\n", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    write_script(t / ("c" + std::to_string(n) + ".sh"), c.script);
    ManagedProcess slot;
    auto started =
        start_managed_process_quiet(slot, (t / ("c" + std::to_string(n) + ".sh")).string(), {}, std::nullopt);
    ASSERT_TRUE(started) << started.error();
    const std::uint64_t generation = started->generation;
    pid_t pid;
    {
      std::lock_guard lk(slot.lock);
      pid = slot.child->pid();
    }
    // The script says when its trap is set; a SIGTERM before that would end it unhandled.
    const fs::path ready = t / ("ready" + std::to_string(n));
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready)) << c.name;
    EXPECT_TRUE(managed_process_current(slot, generation));
    ASSERT_TRUE(stop_managed_process(slot, std::chrono::milliseconds(1500))) << c.name;
    EXPECT_FALSE(managed_process_current(slot, generation)) << c.name;
    EXPECT_FALSE(platform::process_alive(static_cast<std::uint32_t>(pid))) << c.name;
    EXPECT_EQ(fs::exists(t / "mark1") && n == 1, c.leaves_mark) << c.name;
  }
}

TEST(PortOwners, FunctionsHostCommandLines) {
  const std::pair<const char*, bool> cases[] = {
      {"func start", true},
      {"/usr/local/bin/func start --port 7071", true},
      {"/usr/bin/python3 /w/tests/peers/fake-func/func start", true},
      {"node /usr/lib/node_modules/azure-functions-core-tools/lib/main.js start", true},
      {"python3 -c import socket", false},
      {"/usr/bin/funcs start", false},
      {"sh -c echo func", false},
      {"", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(is_functions_host_command(line), want) << line;
}

TEST(ManagedProcess, BadStartsAreRefusedWithClearTextsAndLeaveTheSlotEmpty) {
  TempDir t;
  corvane::testing::write_file(t / "a-file", "x");
  write_script(t / "not-executable", "echo hi", false);
  const std::string missing = (t / "missing").string(), file = (t / "a-file").string();
  struct Case {
    bool quiet;
    std::string program;
    std::optional<std::string> dir;
    std::string error;
  } cases[] = {
      {false, "sh", missing, "Working directory '" + missing + "' does not exist."},
      {true, "sh", missing, "Working directory '" + missing + "' does not exist — create it first."},
      {false, "sh", file, "Working directory '" + file + "' does not exist."},
      {false, (t / "not-executable").string(), std::nullopt,
       "Failed to spawn '" + (t / "not-executable").string() + "': Permission denied"},
      {false, "corvane-no-such-tool", std::nullopt,
       "Failed to spawn 'corvane-no-such-tool': No such file or directory"},
  };
  for (const auto& c : cases) {
    ManagedProcess slot;
    auto r = c.quiet ? start_managed_process_quiet(slot, c.program, {}, c.dir)
                     : start_managed_process(slot, c.program, {}, c.dir, {});
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(slot.child.has_value());
  }
}

TEST(ManagedProcess, ChildGetsArgumentsFolderToolPathAndEnvironmentInOrder) {
  TempDir t;
  ManagedProcess slot;
  auto r = start_managed_process(
      slot, "sh", {"-c", "pwd; printf '[%s]\\n' \"$1\"; echo \"$PATH\"; echo \"$X\"", "sh", "an argument with blanks"},
      t.path().string(), {{"X", "first"}, {"X", "second"}});
  ASSERT_TRUE(r) << r.error();
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  spawn_output_readers(std::move(r->out), std::move(r->err), std::move(tx), false);
  auto lines = texts(drain(rx), false);
  stop_managed_process(slot);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], fs::canonical(t.path()).string());
  EXPECT_EQ(lines[1], "[an argument with blanks]");
  EXPECT_EQ(lines[2], tool_path_env());
  EXPECT_EQ(lines[3], "second");
}

TEST(OutputReaders, KeywordFilterOnStandardOutputOnly) {
  const std::string input =
      "Host started\nWorker process started and initialized.\nFunctions:\nERROR: x\nÜBER-WARNUNG\n"
      "[12:00] Listening\nplain\n";
  EXPECT_EQ(texts(read_through_pipe(input, false, true), false),
            (std::vector<std::string>{"Host started", "Worker process started and initialized.", "ERROR: x",
                                      "ÜBER-WARNUNG", "[12:00] Listening"}));
  EXPECT_EQ(texts(read_through_pipe(input, false, false), false).size(), 7u) << "filter off";
  EXPECT_EQ(texts(read_through_pipe(input, true, false), true).size(), 7u) << "stderr has no keyword filter";
}

TEST(OutputReaders, LineEndsInvalidUtf8AndStackTraces) {
  const std::string input = "crlf error\r\n"
                            "   at Foo.Bar.Baz() in C:\\src\\x.cs:line 5\n"
                            "[2024-01-01T10:00:00.000Z] at com.x.Y.z(Y.java:1)\n"
                            "at least one (1) item.\n"
                            "bad \xff\xfe error\n"
                            "inner\rcr kept\n"
                            "after bad\n"
                            "last without line feed\r";
  for (bool is_stderr : {false, true}) {
    auto got = read_through_pipe(input, is_stderr, false);
    EXPECT_EQ(texts(got, is_stderr),
              (std::vector<std::string>{"crlf error", "inner\rcr kept", "after bad", "last without line feed\r"}));
  }
}

TEST(OutputReaders, ALineOfSeveralMegabytesArrivesWhole) {
  std::string big(6 * 1024 * 1024, 'x');
  big += " error";
  auto got = read_through_pipe("before\n" + big + "\nafter\n", true, false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].text.size(), big.size());
  EXPECT_EQ(got[1].text, big);
  EXPECT_EQ(got[2].text, "after");
}

TEST(OutputReaders, WithTheReceiverGoneTheChildStillRunsToItsEnd) {
  platform::Command c;
  c.program = "sh";
  c.args = {"-c", "i=0; while [ $i -lt 20000 ]; do echo \"line $i error\"; echo \"err $i\" >&2; i=$((i+1)); done"};
  auto child = platform::spawn(c);
  ASSERT_TRUE(child) << child.error();
  {
    auto [tx, rx] = rt::unbounded_channel<OutputLine>();
    spawn_output_readers(child->take_stdout(), child->take_stderr(), std::move(tx), true);
  }  // receiver dropped
  EXPECT_EQ(child->wait(), 0) << "pipes kept draining, so the child was never blocked";
}

TEST(StackTraceLine, Cases) {
  struct Case {
    const char* line;
    bool expected;
  } cases[] = {
      {"   at Foo.Bar.Baz() in C:\\src\\x.cs:line 5", true},
      {"[2024-01-01T10:00:00.000Z] at com.x.Y.z(Y.java:1)", true},
      {"at least one (1) item.", true},
      {"\u3000\tat A.b(C)", true},
      {"[12:00] Listening", false},
      {"at no dot (here)", false},
      {"at A.B without paren", false},
      {"attach A.B()", false},
      {"[unclosed at A.B()", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stack_trace_line(c.line), c.expected) << c.line;
}

TEST(ToolPath, StartsWithPathAndAddsMissingCandidatesOnce) {
  TempDir t;
  fs::create_directories(t / "home/.local/bin");
  fs::create_directories(t / "home/.dotnet/tools");
  setenv("HOME", (t / "home").c_str(), 1);
  unsetenv("NPM_CONFIG_PREFIX");
  const std::string local_bin = (t / "home/.local/bin").string();
  setenv("PATH", ("/corvane/a::/corvane/b:" + local_bin + ":/usr/bin/").c_str(), 1);
  auto dirs = platform::split_path_list(tool_path_env());
  ASSERT_GE(dirs.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(dirs.begin(), dirs.begin() + 4),
            (std::vector<std::string>{"/corvane/a", "/corvane/b", local_bin, "/usr/bin/"}));
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), local_bin), 1) << "already there with the same text";
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), (t / "home/.dotnet/tools").string()), 1);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "/usr/bin"), 1) << "differs by a trailing separator";
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), ""), 0);
}

TEST(ToolPath, AddMissingPathDirNeedsASetVariableAndAnExistingFolder) {
  TempDir t;
  fs::create_directories(t / "tools/bin");
  std::vector<std::string> dirs;
  unsetenv("CORVANE_UNSET");
  add_missing_path_dir(dirs, "CORVANE_UNSET", "bin");
  setenv("CORVANE_TOOLS", (t / "tools").c_str(), 1);
  add_missing_path_dir(dirs, "CORVANE_TOOLS", "missing");
  setenv("CORVANE_BAD", "/tmp/\xff", 1);
  add_missing_path_dir(dirs, "CORVANE_BAD", "");
  EXPECT_TRUE(dirs.empty());
  add_missing_path_dir(dirs, "CORVANE_TOOLS", "bin");
  add_missing_path_dir(dirs, "CORVANE_TOOLS", "bin");
  EXPECT_EQ(dirs, (std::vector<std::string>{(t / "tools/bin").string()}));
}

TEST(FindInPath, FirstExecutableFolderByFolder) {
  TempDir t;
  for (auto d : {"a", "b", "c", "d"}) fs::create_directories(t / d);
  fs::create_directories(t / "a/func");   // a folder is no match
  write_script(t / "b/func", "", false);  // no execute bit
  write_script(t / "c/func", "");
  write_script(t / "d/func", "");
  setenv("PATH",
         ((t / "a").string() + ":" + (t / "b").string() + ":" + (t / "c").string() + ":" + (t / "d").string()).c_str(),
         1);
  setenv("HOME", (t / "nohome").c_str(), 1);
  EXPECT_EQ(find_in_path("func"), (t / "c/func").string());
  EXPECT_EQ(find_in_path("corvane-unknown"), "corvane-unknown");
  EXPECT_EQ(find_in_path("/no/such/abs/tool"), "/no/such/abs/tool");
}

}  // namespace
}  // namespace corvane
