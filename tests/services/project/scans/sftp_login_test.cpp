/*
 * Checks how an SFTP login probe turns a run of ssh into a result kind and text. Sshd supplies a
 * real server that refuses every login and can be stopped, to see both a refusal and a closed
 * port. FakeSsh puts a script in place of ssh through the search path, which makes the arguments
 * visible and lets a test choose the error text and exit code. The rest covers input that must be
 * turned away before ssh starts, a missing ssh and one that hangs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "services/data_panel/data_panel.h"
#include "services/scenario/service_probe.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Kind = SftpLoginResult::Kind;
using ::corvane::testing::free_port;
using ::corvane::testing::read_file;
using ::corvane::testing::TempDir;
using ::corvane::testing::write_file;
using ::corvane::testing::write_script;

// An OpenSSH server on a free loopback port with its own host key and configuration:
// no passwords and no authorized keys, so every login is refused.
class Sshd {
 public:
  Sshd() : port_(free_port()) {
    platform::Command keygen;
    keygen.program = "ssh-keygen";
    // The empty argument after -N is the passphrase: ssh-keygen then asks nothing, and the server
    // can load the key unattended.
    keygen.args = {"-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host_key").string()};
    auto made = platform::run_capture(keygen, std::chrono::seconds(30));
    if (!made || made->exit_code != 0) throw std::runtime_error("ssh-keygen failed");
    // Every path points into the temporary folder and no pid file is written, so the server needs
    // none of the machine's own ssh configuration.
    write_file(dir_ / "sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                         (dir_ / "host_key").string() +
                                         "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                         "AuthorizedKeysFile none\nUsePAM no\nPidFile none\n");
    platform::Command c;
    // sshd insists on being started by an absolute path, because it executes itself again.
    c.program = "/usr/sbin/sshd";
    // -D keeps sshd in the foreground, so child_ is the server itself. Otherwise try_wait would
    // see an early exit and stop() would miss the detached daemon.
    c.args = {"-D", "-e", "-f", (dir_ / "sshd_config").string()};
    c.pipe_stdout = c.pipe_stderr = false;
    c.stdin_null = true;
    auto child = platform::spawn(c);
    if (!child) throw std::runtime_error("sshd: " + child.error());
    child_ = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!tcp_reachable("127.0.0.1:" + std::to_string(port_), std::chrono::milliseconds(500))) {
      // A server that rejects its configuration exits at once, and try_wait notices that without
      // waiting for the deadline.
      if (std::chrono::steady_clock::now() > deadline || child_.try_wait())
        throw std::runtime_error("sshd did not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Waiting after the kill makes sure the process has ended before the caller probes the port
  // again. port() keeps returning the same number afterwards.
  void stop() {
    child_.kill_group();
    child_.wait();
  }
  std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_;
  platform::Child child_;
};

// Changes only the port, so these probes find ssh in the default way and keep the default time
// limit.
SshProbeOptions at_port(std::uint16_t port) {
  SshProbeOptions o;
  o.port = port;
  return o;
}

TEST(SftpLogin, RealServerRefusesTheLoginThenIsGone) {
  if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is not installed";
  // sshd refuses to start without its privilege-separation folder, which the service
  // manager normally creates.
  std::error_code ec;
  // A folder that already exists is not an error here. Without the rights to create it, the test
  // is skipped rather than failed.
  fs::create_directories("/run/sshd", ec);
  if (ec) GTEST_SKIP() << "can't create /run/sshd: " << ec.message();
  const fs::path user_known_hosts = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / ".ssh/known_hosts";
  // The marker keeps a missing file apart from an empty one, so a known_hosts newly created by the
  // probe also shows up as a difference.
  const std::string before = fs::exists(user_known_hosts) ? read_file(user_known_hosts) : "<none>";

  Sshd server;
  EXPECT_EQ(check_sftp_login("127.0.0.1", "corvane-probe", at_port(server.port())),
            (SftpLoginResult{Kind::AuthRefused, ""}));
  const std::string after = fs::exists(user_known_hosts) ? read_file(user_known_hosts) : "<none>";
  EXPECT_EQ(after, before) << "the probe must not add the host key to the user's known_hosts";

  server.stop();
  SftpLoginResult gone = check_sftp_login("127.0.0.1", "corvane-probe", at_port(server.port()));
  EXPECT_EQ(gone.kind, Kind::Failed);
  EXPECT_THAT(gone.text, ::testing::HasSubstr("connection refused"));
  // The text is ssh's own line with "Connection refused" put in small letters.
  EXPECT_EQ(gone.text, "ssh: connect to host 127.0.0.1 port " + std::to_string(server.port()) + ": connection refused");
}

// A stand-in ssh that records its arguments (one a line) and answers as told.
struct FakeSsh {
  TempDir dir;
  // The error text is placed between single quotes in the script, so it must not contain one
  // itself. The redirection creates the args file even when there are no arguments, which is what
  // ran() relies on.
  FakeSsh(const std::string& stderr_text, int code) {
    write_script(dir / "bin/ssh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "args").string() +
                                      "\"\nprintf '%s' '" + stderr_text + "' >&2\nexit " + std::to_string(code) + "\n");
  }
  SshProbeOptions options() const {
    SshProbeOptions o;
    // The search path holds only the folder with the script, so the probe picks it up instead of
    // an installed ssh.
    o.search_path = (dir / "bin").string();
    return o;
  }
  bool ran() const { return fs::exists(dir / "args"); }
  std::string args() const { return read_file(dir / "args"); }
};

TEST(SftpLogin, ArgumentsKeepSettingsOutOfOptions) {
  FakeSsh ssh("", 0);
  EXPECT_EQ(check_sftp_login("sftp.example", "drop", ssh.options()).kind, Kind::Reachable);
  const std::string args = ssh.args();
  const std::string prefix =
      "-o\nBatchMode=yes\n-o\nConnectTimeout=4\n-o\nStrictHostKeyChecking=accept-new\n-o\nUserKnownHostsFile=";
  // Asserted, because the next line cuts the file name out by the length of this prefix.
  ASSERT_TRUE(args.starts_with(prefix)) << args;
  // Takes the rest of that argument up to its line end, which is the path of the known-hosts file
  // the probe chose.
  const std::string known_hosts = args.substr(prefix.size(), args.find('\n', prefix.size()) - prefix.size());
  EXPECT_FALSE(fs::exists(known_hosts)) << "the throw-away known-hosts file is removed afterwards";
  // The user follows -l as a value of its own and the host comes after "--", so neither can be
  // read as an option. Port 22 is what the options give when no port is set.
  EXPECT_TRUE(args.ends_with("\n-o\nPasswordAuthentication=no\n-p\n22\n-l\ndrop\n--\nsftp.example\nexit\n")) << args;
}

TEST(SftpLogin, RefusesOptionLikeOrSplitValuesWithoutRunning) {
  TempDir marker_dir;
  const fs::path marker = marker_dir / "x";
  // If ssh ever took this user name as an option, it would run the command and the marker file
  // would appear.
  const std::string user_option = "-oProxyCommand=touch " + marker.string();
  struct Case {
    std::string host, user;
  };
  // Two groups: values that begin with a dash, and values with a blank or control character
  // inside. The latter include tab, newline, DEL (7f) and the no-break space, which is the two
  // bytes c2 a0 in UTF-8.
  const Case cases[] = {
      {"127.0.0.1", user_option}, {user_option, "drop"}, {"-p2222", "drop"}, {"host name", "drop"},
      {"host", "a\tb"},           {"host\nx", "drop"},   {"host", "u\x7f"},  {"host\xc2\xa0x", "drop"},
  };
  for (const auto& c : cases) {
    // A new script folder for each case, so an args file left by one case can't count for the
    // next.
    FakeSsh ssh("", 0);
    SftpLoginResult r = check_sftp_login(c.host, c.user, ssh.options());
    EXPECT_EQ(r.kind, Kind::Failed) << c.host << " / " << c.user;
    EXPECT_FALSE(ssh.ran()) << c.host << " / " << c.user;
  }
  // And with the real ssh on the PATH: nothing runs, nothing is touched.
  EXPECT_EQ(check_sftp_login("127.0.0.1", user_option).kind, Kind::Failed);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SftpLogin, OutcomesOfSshRuns) {
  struct Case {
    std::string err;
    int code;
    SftpLoginResult want;
  };
  // ssh uses 255 for its own errors and otherwise passes on the remote command's code, so exit 1
  // still means that the login worked. For 255 the text decides: refusals match in any letter
  // case, known network errors are trimmed and put in small letters, and other text keeps its
  // capitals. With no text at all, the exit code is reported.
  const Case cases[] = {
      {"", 0, {Kind::Reachable, ""}},
      {"drop@h: PERMISSION DENIED (publickey,password).\n", 255, {Kind::AuthRefused, ""}},
      {"Received disconnect: Authentication failed.\n", 255, {Kind::AuthRefused, ""}},
      {"  ssh: Could not resolve hostname nowhere: Name or service not known\n",
       255,
       {Kind::Failed, "ssh: could not resolve hostname nowhere: name or service not known"}},
      {"ssh: connect to host h port 22: Connection timed out\n",
       255,
       {Kind::Failed, "ssh: connect to host h port 22: connection timed out"}},
      {"ssh: connect to host h port 22: No route to host\n",
       255,
       {Kind::Failed, "ssh: connect to host h port 22: no route to host"}},
      // An ssh error on neither list is a failure with its text, not a reachable host.
      {"Host key verification failed.\n", 255, {Kind::Failed, "Host key verification failed."}},
      {"", 255, {Kind::Failed, "ssh exited with code 255"}},
      // A login that went through to an account that runs no commands.
      {"This service allows sftp connections only.\n", 1, {Kind::Reachable, ""}},
  };
  for (const auto& c : cases) {
    FakeSsh ssh(c.err, c.code);
    EXPECT_EQ(check_sftp_login("h", "drop", ssh.options()), c.want) << c.err;
  }
}

TEST(SftpLogin, NotConfiguredAndMissingSsh) {
  FakeSsh ssh("", 0);
  EXPECT_EQ(check_sftp_login("", "drop", ssh.options()), (SftpLoginResult{Kind::NotConfigured, ""}));
  EXPECT_EQ(check_sftp_login("h", "", ssh.options()), (SftpLoginResult{Kind::NotConfigured, ""}));
  // Both calls return before ssh is started, so an empty host or user costs no process.
  EXPECT_FALSE(ssh.ran());

  TempDir empty;
  SshProbeOptions none;
  // An empty folder as the whole search path makes the lookup fail even where ssh is installed.
  none.search_path = empty.path().string();
  SftpLoginResult r = check_sftp_login("h", "drop", none);
  EXPECT_EQ(r.kind, Kind::Failed);
  EXPECT_TRUE(r.text.starts_with("ssh not found: ")) << r.text;
}

TEST(SftpLogin, TimeLimitEndsAHangingSsh) {
  TempDir t;
  // exec replaces the shell with sleep, so ending the started process ends the sleep too and
  // leaves no grandchild holding the pipes open.
  write_script(t / "bin/ssh", "exec sleep 30\n");
  SshProbeOptions o;
  o.search_path = (t / "bin").string();
  // Far below the 30 seconds of the script, so an answer can only come from the time limit.
  o.time_limit = std::chrono::milliseconds(300);
  SftpLoginResult r = check_sftp_login("h", "drop", o);
  EXPECT_EQ(r.kind, Kind::Failed);
  EXPECT_THAT(r.text, ::testing::HasSubstr("no answer within"));
}

}  // namespace
}  // namespace corvane
