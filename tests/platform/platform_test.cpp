#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/ports.h"
#include "platform/process.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

using corvane::testing::write_script;

std::string read_all(Fd fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Reads one line from `fd` (the child announces itself with it).
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(Folders, XdgVariablesWinAndRelativeOnesAreIgnored) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/here", 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  setenv("TMPDIR", "/scratch", 1);
  EXPECT_EQ(local_data_dir(), fs::path("/data/here"));
  EXPECT_EQ(roaming_data_dir(), fs::path("/home/someone/.config"));
  EXPECT_EQ(temp_dir(), fs::path("/scratch"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("TMPDIR");
  EXPECT_EQ(local_data_dir(), fs::path("/home/someone/.local/share"));
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}

TEST(PathSearch, SplitKeepsEmptyPieces) {
  EXPECT_EQ(split_path_list("a::b:"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(split_path_list(""), (std::vector<std::string>{""}));
}

TEST(PathSearch, HonoursTheExecuteBitAndFolderOrder) {
  TempDir t;
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  fs::create_directories(t / "c/tool");   // a folder of that name is no match
  write_script(t / "a/tool", "", false);  // not executable
  write_script(t / "b/tool", "");
  auto path = (t / "c").string() + "::" + (t / "a").string() + ":" + (t / "b").string();
  EXPECT_EQ(find_executable("tool", path), t / "b/tool");
  EXPECT_EQ(find_executable("missing", path), std::nullopt);
  EXPECT_EQ(find_executable((t / "a/tool").string(), ""), std::nullopt);
  EXPECT_EQ(find_executable((t / "b/tool").string(), ""), t / "b/tool");
}

TEST(Spawn, ArgumentsEnvironmentAndWorkingFolderReachTheChild) {
  TempDir t;
  setenv("CORVANE_KEEP", "inherited", 1);
  setenv("CORVANE_OVERRIDE", "old", 1);
  Command c;
  c.program = "sh";
  c.args = {"-c", "pwd; for a; do echo \"[$a]\"; done; echo $CORVANE_KEEP $CORVANE_OVERRIDE $CORVANE_NEW", "sh",
            "one arg with blanks", "two"};
  c.working_dir = t.path();
  c.env = {{"CORVANE_OVERRIDE", "first"}, {"CORVANE_NEW", "new"}, {"CORVANE_OVERRIDE", "second"}};
  auto r = run_capture(c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, fs::canonical(t.path()).string() + "\n[one arg with blanks]\n[two]\ninherited second new\n");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Spawn, ProgramIsLookedUpAlongTheChildsPath) {
  TempDir t;
  write_script(t / "only-here", "echo found");
  Command c;
  c.program = "only-here";
  c.env = {{"PATH", t.path().string() + ":/usr/bin:/bin"}};
  auto r = run_capture(c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "found\n");
}

TEST(Spawn, FailuresCarryTheSystemsText) {
  TempDir t;
  write_script(t / "plain", "echo hi", false);
  struct Case {
    std::string program;
    std::optional<fs::path> dir;
    std::string error;
  } cases[] = {
      {"no-such-tool-anywhere", std::nullopt, "No such file or directory"},
      {(t / "missing").string(), std::nullopt, "No such file or directory"},
      {(t / "plain").string(), std::nullopt, "Permission denied"},
      {t.path().string(), std::nullopt, "Is a directory"},
      {"sh", t / "nowhere", "No such file or directory"},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.program = c.program;
    cmd.working_dir = c.dir;
    auto r = spawn(cmd);
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error(), c.error) << c.program;
  }
}

TEST(Spawn, KillGroupEndsTheGrandchildToo) {
  Command c;
  c.program = "sh";
  c.args = {"-c", "sleep 300 & echo $!; sleep 300"};
  auto child = spawn(c);
  ASSERT_TRUE(child) << child.error();
  auto out = child->take_stdout();
  auto grandchild = static_cast<std::uint32_t>(std::stoul(read_line(out.get())));
  EXPECT_EQ(getpgid(child->pid()), child->pid());
  EXPECT_EQ(getpgid(static_cast<pid_t>(grandchild)), child->pid());
  auto pid = static_cast<std::uint32_t>(child->pid());
  child->kill_group();
  EXPECT_EQ(child->wait(), 128 + 9);
  EXPECT_EQ(read_all(std::move(out)), "") << "the pipe closes once both are gone";
  EXPECT_TRUE(corvane::testing::ends_within(pid));
  EXPECT_TRUE(corvane::testing::ends_within(grandchild));
}

// The descriptors of a child, as the kernel lists them.
std::vector<int> open_fds(pid_t pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    out.push_back(std::stoi(e.path().filename().string()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Spawn, NoDescriptorOfOursReachesTheChild) {
  // Opened without close-on-exec, as libraries do: a listening socket and a file.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  for (bool piped : {true, false}) {
    Command c;
    c.program = "sleep";
    c.args = {"300"};
    c.pipe_stdout = c.pipe_stderr = piped;
    c.stdin_null = true;
    auto child = spawn(c);
    ASSERT_TRUE(child) << child.error();
    // Until exec the child may still hold them; once it sleeps it must not.
    std::vector<int> fds;
    for (int i = 0; i < 500; ++i) {
      fds = open_fds(child->pid());
      if (fds == std::vector<int>{0, 1, 2}) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2})) << "piped " << piped;
    child->kill_group();
    child->wait();
  }
  ::close(file);
  ::close(sock);
}

TEST(Spawn, StopGroupAsksFirstAndKillsWhatIsLeft) {
  TempDir t;
  struct Case {
    const char* name;
    std::string script;
    int exit;
  } cases[] = {
      {"leader and grandchild end on SIGTERM", "sleep 300 & echo $!; wait", 128 + 15},
      {"a grandchild that ignores SIGTERM is killed after the grace",
       "sh -c \"trap '' TERM; echo \\$\\$; while :; do sleep 0.05; done\"; true", 128 + 15},
      {"a leader that ignores SIGTERM is killed after the grace", "trap '' TERM; sleep 300 & echo $!; wait", 128 + 9},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", c.script};
    auto child = spawn(cmd);
    ASSERT_TRUE(child) << child.error();
    auto out = child->take_stdout();
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(read_line(out.get())));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // traps are set
    const auto leader = static_cast<std::uint32_t>(child->pid());
    EXPECT_TRUE(is_child_group(leader)) << c.name;
    const int code = child->stop_group(std::chrono::milliseconds(1000));
    EXPECT_EQ(code, c.exit) << c.name;
    EXPECT_FALSE(is_child_group(leader)) << c.name;
    EXPECT_TRUE(corvane::testing::ends_within(grandchild, std::chrono::seconds(10))) << c.name;
  }
}

// The program is killed outright: its children and their children still end.
TEST(Spawn, ChildrenEndWhenTheProgramIsKilled) {
  Command c;
  c.program = LIFETIME_PROBE;
  auto probe = spawn(c);
  ASSERT_TRUE(probe) << probe.error();
  auto out = probe->take_stdout();
  std::uint32_t child = 0, grandchild = 0;
  std::istringstream(read_line(out.get())) >> child >> grandchild;
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(process_alive(child));
  EXPECT_TRUE(process_alive(grandchild));
  ::kill(probe->pid(), SIGKILL);
  probe->wait();
  EXPECT_TRUE(corvane::testing::ends_within(child, std::chrono::seconds(20)));
  EXPECT_TRUE(corvane::testing::ends_within(grandchild, std::chrono::seconds(20)));
}

TEST(Spawn, ChildrenEndWhenTheProgramEndsNormally) {
  // The probe's parent thread ends with it: the leader is told, the reaper does the rest.
  Command c;
  c.program = LIFETIME_PROBE;
  auto probe = spawn(c);
  ASSERT_TRUE(probe) << probe.error();
  auto out = probe->take_stdout();
  std::uint32_t child = 0, grandchild = 0;
  std::istringstream(read_line(out.get())) >> child >> grandchild;
  ASSERT_NE(grandchild, 0u);
  ::kill(probe->pid(), SIGTERM);  // no handler in the probe: it just ends
  probe->wait();
  EXPECT_TRUE(corvane::testing::ends_within(child, std::chrono::seconds(20)));
  EXPECT_TRUE(corvane::testing::ends_within(grandchild, std::chrono::seconds(20)));
}

TEST(Processes, OwnerAndGroupOfAProcess) {
  EXPECT_EQ(process_uid(current_pid()), static_cast<std::uint32_t>(::getuid()));
  EXPECT_EQ(process_group(current_pid()), static_cast<std::uint32_t>(::getpgrp()));
  EXPECT_TRUE(owned_by_current_user(current_pid()));
  EXPECT_FALSE(process_uid(0));
  EXPECT_FALSE(process_group(0));
}

TEST(Processes, EndProcessAsksThenKills) {
  for (const char* script : {"exec sleep 300", "trap '' TERM; while :; do sleep 0.05; done"}) {
    Command c;
    c.program = "sh";
    c.args = {"-c", script};
    c.pipe_stdout = c.pipe_stderr = false;
    auto child = spawn(c);
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A zombie counts as ended, so the test, its parent, reaps it afterwards.
    EXPECT_TRUE(end_process(static_cast<std::uint32_t>(child->pid()), std::chrono::milliseconds(800))) << script;
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child->pid()))) << script;
    child->wait();
  }
  EXPECT_FALSE(end_process(0, std::chrono::milliseconds(10)));
}

TEST(RunCapture, SeparatesStreamsAndKeepsTheExitCode) {
  Command c;
  c.program = "sh";
  c.args = {"-c", "echo out; echo err >&2; exit 3"};
  auto r = run_capture(c, std::chrono::seconds(20));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
}

TEST(RunCapture, ACommandThatDoesNotEndIsKilledAtTheTimeout) {
  Command c;
  c.program = "sh";
  c.args = {"-c", "echo started; exec sleep 300"};
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_capture(c, std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no answer within 0.3 s");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST(RunCapture, TheLimitHoldsAfterTheChildClosedItsOutput) {
  Command c;
  c.program = "sh";
  c.args = {"-c", "exec >&- 2>&-; exec sleep 300"};
  auto r = run_capture(c, std::chrono::milliseconds(500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no answer within 0.5 s");
}

TEST(RunCapture, OutputLargerThanAPipeDoesNotDeadlock) {
  Command c;
  c.program = "sh";
  c.args = {"-c", "head -c 1000000 /dev/zero; head -c 500000 /dev/zero >&2"};
  auto r = run_capture(c, std::chrono::seconds(60));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 1000000u);
  EXPECT_EQ(r->err.size(), 500000u);
}

using corvane::testing::Listener;

TEST(Ports, OwnerOfAnIpv4AndAnIpv6ListenerIsFound) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    Listener l(host);
    auto owner = find_listening_port_owner(l.port);
    ASSERT_TRUE(owner) << host;
    EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(l.child.pid()));
    EXPECT_NE(owner->command_line.find("python3 -c import socket"), std::string::npos) << owner->command_line;
    EXPECT_TRUE(kill_process(owner->pid));
    l.child.wait();
    EXPECT_FALSE(find_listening_port_owner(l.port)) << "nobody listens any more";
  }
}

// A tool folder learnt after start reaches the children's PATH and their lookup by name,
// once, and never in front of what PATH already had.
TEST(ChildPath, AnAddedFolderJoinsEveryChildsPath) {
  TempDir t;
  write_script(t / "late-tool", "echo found");
  setenv("PATH", "/usr/bin:/bin", 1);
  Command probe;
  probe.program = "late-tool";
  EXPECT_FALSE(run_capture(probe, std::chrono::seconds(10)));
  add_child_path_dir(t.path());
  add_child_path_dir(t.path());
  add_child_path_dir("/usr/bin");
  auto found = run_capture(probe, std::chrono::seconds(10));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->out, "found\n");
  Command sh;
  sh.program = "sh";
  sh.args = {"-c", "echo \"$PATH\""};
  auto path = run_capture(sh, std::chrono::seconds(10));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->out, "/usr/bin:/bin:" + t.path().string() + "\n");
}

TEST(Theme, ColourSchemeValues) {
  EXPECT_EQ(theme_from_color_scheme("'prefer-dark'\n"), Theme::Dark);
  EXPECT_EQ(theme_from_color_scheme("prefer-dark"), Theme::Dark);
  EXPECT_EQ(theme_from_color_scheme("'default'\n"), Theme::Light);
  EXPECT_EQ(theme_from_color_scheme(""), Theme::Light);
}

// The desktop's setting is read in-process: no gsettings program on PATH is needed, and a
// fake one would not be asked. The key file backend stands in for the desktop's database.
TEST(Theme, TheDesktopSettingIsReadWithoutAProcess) {
  TempDir t;
  write_script(t / "gsettings", "echo \"'default'\"");
  setenv("PATH", t.path().string().c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
  corvane::testing::write_file(t / "config/glib-2.0/settings/keyfile",
                               "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
  EXPECT_EQ(system_theme(), Theme::Dark);
}

TEST(Desktop, WithoutADisplayTheMessageGoesToStandardError) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(has_display());
  ::testing::internal::CaptureStderr();
  show_message_box("Corvane", "it broke");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Corvane: it broke\n");
}

TEST(Desktop, NotificationWithoutAServiceIsSilentlyDropped) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-bus", 1);
  unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  notify("Run finished", "ok");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a desktop without notifications is not an error";
}

TEST(Dialogs, BackendsCanBeSwappedAndScripted) {
  EXPECT_FALSE(clipboard()->set_text("x")) << "no window, no clipboard";
  EXPECT_EQ(file_dialogs()->pick_folder({}), std::nullopt);
  auto clip = std::make_shared<MemoryClipboard>();
  auto dialogs = std::make_shared<ScriptedFileDialogs>();
  set_clipboard(clip);
  set_file_dialogs(dialogs);
  EXPECT_TRUE(clipboard()->set_text("copied"));
  EXPECT_EQ(clip->text(), "copied");
  dialogs->push_answer(fs::path("/work/project"));
  DialogRequest req;
  req.title = "Select folder";
  EXPECT_EQ(file_dialogs()->pick_folder(req), fs::path("/work/project"));
  EXPECT_EQ(file_dialogs()->save_file(req), std::nullopt) << "an empty script cancels";
  auto calls = dialogs->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, ScriptedFileDialogs::Kind::PickFolder);
  EXPECT_EQ(calls[0].request.title, "Select folder");
  EXPECT_EQ(calls[1].kind, ScriptedFileDialogs::Kind::SaveFile);
  set_clipboard(nullptr);
  EXPECT_FALSE(clipboard()->set_text("x")) << "default is back";
}

}  // namespace
}  // namespace corvane::platform
