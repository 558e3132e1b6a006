#include "platform/process.h"
#include "services/app/tool_check.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;

using corvane::testing::write_script;

std::vector<std::string> names(const std::vector<ToolCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.name);
  return out;
}

const std::string kDaemonHint =
    "Docker is installed but its daemon is not running — start it (sudo systemctl start docker)";

// The tools of this machine as they are: node, npm, java, mvn and the docker client
// without an engine; no func and no az.
TEST(ToolCheckReport, ThisMachine) {
  TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const char* path = std::getenv("PATH");
  if (platform::find_executable("func", path ? path : "") || platform::find_executable("az", path ? path : ""))
    GTEST_SKIP() << "func or az is installed here";
  auto checks = write_tool_check_report();
  ASSERT_EQ(names(checks), (std::vector<std::string>{"func", "azurite", "az", "node", "mvn", "docker"}));
  const auto &func = checks[0], &az = checks[2], &node = checks[3], &mvn = checks[4], &docker = checks[5];
  EXPECT_FALSE(func.available);
  EXPECT_EQ(func.hint, "npm install -g azure-functions-core-tools@4");
  EXPECT_EQ(checks[1].hint, "npm install -g azurite");
  EXPECT_FALSE(az.available);
  EXPECT_NE(az.report.find("Spawn: `az --version` → error: No such file or directory\n"), std::string::npos)
      << az.report;
  EXPECT_TRUE(node.available) << node.report;
  ASSERT_TRUE(node.version);
  EXPECT_TRUE(node.version->starts_with("v")) << *node.version;
  EXPECT_TRUE(mvn.available) << mvn.report;
  EXPECT_NE(mvn.version.value_or("").find("Maven"), std::string::npos);
  ASSERT_TRUE(docker.version) << docker.report;
  EXPECT_NE(docker.version->find("Docker version"), std::string::npos);
  EXPECT_NE(docker.report.find("   docker --version: ok (Docker version"), std::string::npos);
  if (docker.report.find("(daemon not running)") != std::string::npos) {
    EXPECT_FALSE(docker.available);
    EXPECT_EQ(docker.hint, kDaemonHint);
  }

  auto log = read_file(data / "Corvane/tool-check.log");
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          "^── corvane tool check @ \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ──\n\nPATH \\(\\d+ entries\\):\n  ")))
      << log.substr(0, 200);
  std::size_t pos = 0;
  for (const auto& c : checks) {
    auto head = "── " + c.name + " ── " + (c.available ? "✓ available" : "✗ unavailable") + "\n";
    auto at = log.find(head, pos);
    ASSERT_NE(at, std::string::npos) << head;
    std::string section = head + (c.version ? "   version: " + *c.version + "\n" : "") + "   install hint: " + c.hint +
                          "\n" + c.report + "\n\n";
    EXPECT_EQ(log.compare(at, section.size(), section), 0) << section;
    pos = at + section.size();
  }
  EXPECT_EQ(pos, log.size());
}

struct FakeTools {
  TempDir t;
  fs::path bin = t / "npm/bin";
  FakeTools(const std::string& path = "") {
    fs::create_directories(bin);
    setenv("NPM_CONFIG_PREFIX", (t / "npm").c_str(), 1);
    setenv("HOME", (t / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    setenv("PATH", (path.empty() ? "/corvane-none" : path).c_str(), 1);
  }
};

TEST(ProbeToolVersion, Outcomes) {
  FakeTools f;
  write_script(f.bin / "blank", "printf '\\n   \\n'");
  write_script(f.bin / "fails", "echo ' boom ' >&2; exit 2");
  write_script(f.bin / "versioned", "printf '\\n  tool 1.2.3  \\nmore\\n'");
  write_script(f.bin / "plain-file", "echo 1", false);
  write_script(f.bin / "coloured", "printf '\\033[1mApache Maven 3.8.7\\033[m\\n'");
  struct Case {
    const char* name;
    bool available;
    std::optional<std::string> version;
    std::string last_line;
  } cases[] = {
      {"blank", true, std::nullopt, "Spawn: `" + (f.bin / "blank").string() + " --version` → ok"},
      {"fails", false, std::nullopt, "Spawn: `" + (f.bin / "fails").string() + " --version` → exit=2 stderr=boom"},
      {"versioned", true, "tool 1.2.3", "Version: tool 1.2.3"},
      {"coloured", true, "Apache Maven 3.8.7", "Version: Apache Maven 3.8.7"},
      {"plain-file", false, std::nullopt,
       "Spawn: `" + (f.bin / "plain-file").string() + " --version` → error: Permission denied"},
      {"corvane-absent", false, std::nullopt, "Spawn: `corvane-absent --version` → error: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = probe_tool_version(c.name, "hint");
    EXPECT_EQ(r.available, c.available) << c.name;
    EXPECT_EQ(r.version, c.version) << c.name;
    EXPECT_EQ(r.hint, "hint");
    ASSERT_TRUE(r.report.ends_with("\n"));
    auto body = r.report.substr(0, r.report.size() - 1);
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last_line) << r.report;
    EXPECT_TRUE(r.report.starts_with(std::string("Resolving tool: ") + c.name + "\n"));
  }
}

TEST(ProbeToolVersion, AVersionCommandThatNeverEndsTimesOut) {
  FakeTools f;
  write_script(f.bin / "hangs", "exec /bin/sleep 300");
  auto r = probe_tool_version("hangs", "hint");
  EXPECT_FALSE(r.available);
  // Slow, not missing: the hint says so instead of pointing at the installer.
  EXPECT_TRUE(r.slow);
  EXPECT_EQ(r.hint,
            "installed but slow: `hangs --version` gave no answer within 20 s — reopen the project to check again");
  EXPECT_NE(r.report.find("Spawn: `" + (f.bin / "hangs").string() + " --version` → error: no answer within 20 s\n"),
            std::string::npos)
      << r.report;
}

TEST(ToolCheckReport, DockerSteps) {
  struct Case {
    std::string script;
    bool available;
    std::optional<std::string> version;
    std::string hint;
    std::string tail;
  } cases[] = {
      {"[ \"$1\" = --version ] && { echo 'Docker version 28.2.2'; exit 0; }; echo 'Cannot connect' >&2; exit 1", false,
       "Docker version 28.2.2", kDaemonHint,
       "   docker --version: ok (Docker version 28.2.2)\n   docker info: exit=1 (daemon not running)\n"},
      {"[ \"$1\" = --version ] && { echo 'Docker version 28.2.2'; exit 0; }; exit 0", true, "Docker version 28.2.2", "",
       "   docker --version: ok (Docker version 28.2.2)\n   docker info: ok (daemon running)\n"},
      {"echo ' broken ' >&2; exit 3", false, std::nullopt, "https://docs.docker.com/engine/install/",
       "   docker --version: exit=3 stderr=broken\n"},
      {"exit 0", false, std::nullopt, "https://docs.docker.com/engine/install/", "   docker --version: ok ()\n"},
  };
  for (const auto& c : cases) {
    FakeTools f;
    write_script(f.bin / "docker", c.script);
    auto checks = write_tool_check_report();
    ASSERT_EQ(checks.size(), 6u);
    const auto& d = checks[5];
    EXPECT_EQ(d.available, c.available) << c.script;
    EXPECT_EQ(d.version, c.version) << c.script;
    EXPECT_EQ(d.hint, c.hint) << c.script;
    EXPECT_TRUE(d.report.ends_with(c.tail)) << d.report;
  }
}

// The probes run together: func here answers only once azurite's result has reached the
// sink, which one-after-another probing in the report's order would never see. Each
// result reaches the sink when its probe ends; the list and the log keep the fixed order.
TEST(ToolCheckReport, ProbesRunTogetherAndEachIsReportedWhenItEnds) {
  FakeTools f;
  const auto marker = (f.t / "azurite-reported").string();
  // PATH holds no system folder here: shell built-ins and /bin/sleep only.
  write_script(f.bin / "azurite", "echo 3.35.0");
  write_script(f.bin / "func", "i=0; while [ $i -lt 600 ]; do [ -f '" + marker +
                                   "' ] && { echo 4.0.7; exit 0; }; i=$((i+1)); /bin/sleep 0.1; done; exit 7");
  std::vector<std::string> reported;
  auto checks = write_tool_check_report([&](const ToolCheck& c) {
    reported.push_back(c.name);
    if (c.name == "azurite") std::ofstream(marker).put('\n');
  });
  ASSERT_EQ(names(checks), (std::vector<std::string>{"func", "azurite", "az", "node", "mvn", "docker"}));
  EXPECT_TRUE(checks[0].available) << checks[0].report;
  EXPECT_EQ(checks[0].version, "4.0.7");
  ASSERT_EQ(reported.size(), 6u);
  auto at = [&](const std::string& n) { return std::find(reported.begin(), reported.end(), n) - reported.begin(); };
  EXPECT_LT(at("azurite"), at("func"));
  auto log = read_file(f.t / "data/Corvane/tool-check.log");
  EXPECT_LT(log.find("── func ── "), log.find("── azurite ── "));
}

TEST(ToolCheckReport, PathIsCountedWithEmptyPiecesAndOnlyTheLastReportStays) {
  FakeTools f("/corvane-a::/corvane-b:");
  write_tool_check_report();
  setenv("PATH", "/corvane-c", 1);
  write_tool_check_report();
  auto log = read_file(f.t / "data/Corvane/tool-check.log");
  EXPECT_NE(log.find("\n\nPATH (1 entries):\n  /corvane-c\n\n── func ── "), std::string::npos) << log.substr(0, 300);
  EXPECT_EQ(log.find("corvane tool check", 10), std::string::npos) << "one report only";

  setenv("PATH", "/corvane-a::/corvane-b:", 1);
  write_tool_check_report();
  log = read_file(f.t / "data/Corvane/tool-check.log");
  EXPECT_NE(log.find("\n\nPATH (4 entries):\n  /corvane-a\n  /corvane-b\n\n── func ── "), std::string::npos);
}

TEST(ToolCheckReport, AnUnwritableDataFolderStillGivesTheRecords) {
  FakeTools f;
  corvane::testing::write_file(f.t / "data", "a file where the folder should be");
  auto checks = write_tool_check_report();
  EXPECT_EQ(checks.size(), 6u);
}

}  // namespace
}  // namespace corvane
