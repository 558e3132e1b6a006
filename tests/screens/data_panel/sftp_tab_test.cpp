// The SFTP tab in the harness on a fixture project, testing against an OpenSSH server
// on a free loopback port that refuses every key login.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "screens/data_panel/sftp_tab.h"
#include "screens/screens_support.h"
#include "services/data_panel/data_panel.h"
#include "services/scenario/service_probe.h"
#include "support/test_support.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// OpenSSH on 127.0.0.1 with its own host key: no passwords, no authorized keys.
class Sshd {
 public:
  // Returns only once the port accepts TCP connections, so a test may connect straight away. The
  // steps depend on each other: the host key must exist before sshd reads the config that names
  // it, and the config must be written before the spawn.
  Sshd() : port_(free_port()) {
    platform::Command keygen;
    keygen.program = "ssh-keygen";
    keygen.args = {"-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host_key").string()};
    auto made = platform::run_capture(keygen, std::chrono::seconds(30));
    if (!made || made->exit_code != 0) throw std::runtime_error("ssh-keygen failed");
    // Passwords and keyboard-interactive logins are off and no authorized keys file is read, so a
    // client gets through the handshake and is then refused. That is the "host reachable, key
    // login refused" case. PidFile none keeps sshd from writing a pid file outside the temporary
    // folder.
    write_file(dir_ / "sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                         (dir_ / "host_key").string() +
                                         "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                         "AuthorizedKeysFile none\nUsePAM no\nPidFile none\n");
    platform::Command c;
    c.program = "/usr/sbin/sshd";
    // -D keeps sshd in the foreground, so child_ is the server itself and not a parent that exits
    // after forking. Without it the destructor would have nothing to kill.
    c.args = {"-D", "-e", "-f", (dir_ / "sshd_config").string()};
    c.pipe_stdout = c.pipe_stderr = false;
    c.stdin_null = true;
    auto child = platform::spawn(c);
    if (!child) throw std::runtime_error("sshd: " + child.error());
    child_ = std::move(*child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each attempt may take 500 ms and is followed by a 20 ms pause, for about 30 seconds at most.
    // try_wait() ends the loop early when sshd has already exited, for example because it rejected
    // its config.
    while (!tcp_reachable("127.0.0.1:" + std::to_string(port_), std::chrono::milliseconds(500))) {
      if (std::chrono::steady_clock::now() > deadline || child_.try_wait())
        throw std::runtime_error("sshd did not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Waiting after the kill means the process is gone when the destructor returns. The closed-port
  // half of the server test relies on that.
  ~Sshd() {
    child_.kill_group();
    child_.wait();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Declared first and so destroyed last: the key and config files outlive the process that uses
  // them.
  TempDir dir_;
  std::uint16_t port_;
  platform::Child child_;
};

// Goes into the fixture's settings file, and the tests then search the rendered HTML for it.
constexpr const char* kPassword = "Tr0ub4dor-and-3";

// Two connections: "drop" fully set, "archive" whose host setting is missing.
void write_project(const fs::path& root) {
  // "archive" has neither a displayName nor a password parameter, so its row falls back to the key
  // as its name and shows a password field with no setting name.
  write_file(root / "connections.json", R"json({"serviceProviderConnections": {
    "drop": {"displayName": "Drop zone", "parameterValues": {"sshHostAddress": "@appsetting('Drop_Host')",
             "username": "@appsetting('Drop_User')", "password": "@appsetting('Drop_Password')"},
             "serviceProvider": {"id": "/serviceProviders/Sftp"}},
    "archive": {"parameterValues": {"sshHostAddress": "@appsetting('Archive_Host')", "username": "@appsetting('Archive_User')"},
                "serviceProvider": {"id": "/serviceProviders/Sftp"}}
  }})json");
  // Archive_Host is left out on purpose while Archive_User is set, which gives a row where just
  // one of the two values needed for a test is missing.
  write_file(
      root / "local.settings.json",
      std::string(
          R"({"IsEncrypted": false, "Values": {"Drop_Host": "127.0.0.1", "Drop_User": "corvane-probe", "Drop_Password": ")") +
          kPassword + R"(", "Archive_User": "arch"}})");
}

struct SftpHostProps {
  std::vector<SftpConnection> connections;
  SshProbeOptions options;
  // Of the options only the port is compared. A test that varies another option has to add it
  // here, or two different props will count as equal.
  bool operator==(const SftpHostProps& o) const {
    return connections == o.connections && options.port == o.options.port;
  }
};

// The probe options travel by context because the tab's own props carry just the connections. This
// is how a test points the tab at its own server's port.
ui::Element SftpHost(ui::Scope& cx, const SftpHostProps& h) {
  cx.provide_context(SftpTabProbeOptions{h.options});
  return ui::component(SftpTab, SftpTabProps{h.connections}, "SftpTab");
}

TEST(SftpTab, NoConnections) {
  auto m = Mounted::mount(SftpHost, SftpHostProps{});
  m->settle();
  EXPECT_EQ(m->get(".empty-state").text(), "No SFTP connections found in connections.json");
  EXPECT_FALSE(m->find(".sftp-row").has_value());
}

// Goes from the project files through list_sftp_connections to the rendered rows, so it covers
// both the reading of the settings and their display.
TEST(SftpTab, RowsShowSettingsButNeverThePassword) {
  TempDir root;
  write_project(root.path());
  auto connections = list_sftp_connections(root.path());
  ASSERT_EQ(connections.size(), 2u);
  auto m = Mounted::mount(SftpHost, SftpHostProps{connections, {}});
  m->settle();
  auto rows = m->find_all(".sftp-row");
  ASSERT_EQ(rows.size(), 2u);
  // Sorted by key: archive, then drop.
  auto names = m->find_all(".sftp-name");
  EXPECT_EQ(names[0].text(), "archive");
  EXPECT_EQ(names[1].text(), "Drop zone");
  auto values = m->find_all(".sftp-value");
  // Two rows with three values each, in the order host, username, password: 0 to 2 belong to
  // archive, 3 to 5 to drop.
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0].text(), "not set (Archive_Host)");
  EXPECT_EQ(values[0].class_attr(), "sftp-value missing");
  EXPECT_EQ(values[1].text(), "arch");
  EXPECT_EQ(values[2].text(), "••••• ()");
  EXPECT_EQ(values[3].text(), "127.0.0.1");
  EXPECT_EQ(values[5].text(), "••••• (Drop_Password)");
  auto tests = m->find_all(".sftp-row-header button");
  ASSERT_EQ(tests.size(), 2u);
  // archive has a username but no host, and one missing value is enough to disable its button.
  EXPECT_TRUE(tests[0].attr("disabled").has_value());
  EXPECT_EQ(tests[0].attr("title").value_or(""), "Host or username not configured");
  EXPECT_FALSE(tests[1].attr("disabled").has_value());
  EXPECT_EQ(tests[1].attr("title").value_or(""), "Test SSH connectivity");
  auto badges = m->find_all(".sftp-badge");
  EXPECT_EQ(badges[0].text(), "—");
  EXPECT_EQ(badges[0].class_attr(), "sftp-badge unchecked");
  // A click on the disabled button starts nothing.
  tests[0].click();
  EXPECT_EQ(m->find_all(".sftp-badge")[0].text(), "—");
  // Searches the whole markup, so a password in an attribute such as a title would be found as
  // well as one in visible text.
  EXPECT_EQ(m->html().find(kPassword), std::string::npos);
}

TEST(SftpTab, TestAgainstARealServerThenAClosedPort) {
  if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is not installed";
  std::error_code ec;
  // sshd may refuse to start without this directory, and creating it can need rights the test user
  // lacks. A directory that already exists sets no error, so the test then goes on.
  fs::create_directories("/run/sshd", ec);
  if (ec) GTEST_SKIP() << "can't create /run/sshd: " << ec.message();
  TempDir root;
  write_project(root.path());
  auto connections = list_sftp_connections(root.path());
  // Held by pointer so that the server can be stopped halfway through the test while the tab stays
  // mounted.
  auto server = std::make_unique<Sshd>();
  SshProbeOptions options;
  options.port = server->port();
  auto m = Mounted::mount(SftpHost, SftpHostProps{connections, options});
  m->settle();

  // Both helpers look the element up afresh at each call, so they see the state after the latest
  // render. Index 1 is the drop row.
  auto test_button = [&] { return m->find_all(".sftp-row-header button")[1]; };
  auto badge = [&] { return m->find_all(".sftp-badge")[1]; };
  test_button().click();
  // Read right after the click with no settling in between: the running state must show at once,
  // before the probe has an answer.
  EXPECT_EQ(badge().text(), "Testing…");
  EXPECT_TRUE(test_button().attr("disabled").has_value());
  ASSERT_TRUE(settle_until(
      *m, [&] { return badge().text() != "Testing…"; }, 60s));
  EXPECT_EQ(badge().text(), "⚠ Auth — host reachable, key login refused");
  EXPECT_EQ(badge().class_attr(), "sftp-badge warn");
  EXPECT_FALSE(test_button().attr("disabled").has_value());

  // The server goes; a second test replaces the first result.
  server.reset();
  test_button().click();
  // This wait works only because the click puts the badge back to "Testing…". If the old warning
  // stayed up, the condition would hold at once and the checks below would read the first result.
  ASSERT_TRUE(settle_until(
      *m, [&] { return badge().text() != "Testing…"; }, 60s));
  EXPECT_EQ(badge().class_attr(), "sftp-badge error");
  EXPECT_TRUE(badge().text().starts_with("❌ ")) << badge().text();
  EXPECT_NE(badge().text().find("connection refused"), std::string::npos) << badge().text();
  EXPECT_EQ(m->html().find(kPassword), std::string::npos);
}

TEST(SftpBadges, FollowTheTestState) {
  using Kind = SftpLoginResult::Kind;
  const SftpLoginResult reachable{Kind::Reachable, ""};
  const SftpLoginResult refused{Kind::AuthRefused, ""};
  const SftpLoginResult failed{Kind::Failed, "ssh: connect to host h port 22: connection refused"};
  const SftpLoginResult unset{Kind::NotConfigured, ""};
  // A running test wins over an earlier result: the failure passed in here is not shown.
  EXPECT_EQ(sftp_badge(true, &failed), (SftpBadge{"sftp-badge unchecked", "Testing…"}));
  // A null result means that no test has finished yet.
  EXPECT_EQ(sftp_badge(false, nullptr), (SftpBadge{"sftp-badge unchecked", "—"}));
  EXPECT_EQ(sftp_badge(false, &reachable), (SftpBadge{"sftp-badge ok", "✅ Reachable"}));
  const SftpBadge auth = sftp_badge(false, &refused);
  EXPECT_EQ(auth.cls, "sftp-badge warn");
  EXPECT_EQ(auth.text, "⚠ Auth — host reachable, key login refused");
  EXPECT_EQ(auth.text.find("password"), std::string::npos) << "a key refusal proves nothing about passwords";
  // The failure message is shown unchanged after the mark, whereas a NotConfigured result gets a
  // fixed text of its own.
  EXPECT_EQ(sftp_badge(false, &failed),
            (SftpBadge{"sftp-badge error", "❌ ssh: connect to host h port 22: connection refused"}));
  EXPECT_EQ(sftp_badge(false, &unset), (SftpBadge{"sftp-badge error", "❌ Not configured"}));
}

}  // namespace
