#include "services/app/tool_check.h"
#include "services/app/tools.h"
#include "core/build_info.h"
#include "support/process_helpers.h"
#include "support/test_support.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>

#include "runtime/runtime.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

using corvane::testing::write_script;

// A home, an npm prefix and a PATH of our own; the machine's fixed tool folders stay.
struct ToolEnv {
  TempDir t;
  fs::path npm_bin = t / "npm/bin";
  fs::path local_bin = t / "home/.local/bin";
  explicit ToolEnv(const std::string& path = "") {
    fs::create_directories(npm_bin);
    fs::create_directories(local_bin);
    setenv("NPM_CONFIG_PREFIX", (t / "npm").c_str(), 1);
    setenv("HOME", (t / "home").c_str(), 1);
    unsetenv("JAVA_HOME");
    setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    setenv("PATH", (path.empty() ? (t / "empty-path").string() : path).c_str(), 1);
  }
};

// npm is asked for its global folder once per process; the UI thread never waits for it.
TEST(ToolDirs, NpmIsAskedOnceAndNeverOnTheUiThread) {
  TempDir t;
  const fs::path prefix = t / "global";
  fs::create_directories(prefix / "bin");
  // The stand-in npm answers once the gate file exists, and counts its starts.
  write_script(t / "bin/npm", "echo x >> '" + (t / "starts").string() +
                                  "'\n"
                                  "while [ ! -e '" +
                                  (t / "gate").string() +
                                  "' ]; do sleep 0.02; done\n"
                                  "[ \"$1 $2\" = 'prefix -g' ] && echo '" +
                                  prefix.string() + "'\n");
  unsetenv("NPM_CONFIG_PREFIX");
  setenv("HOME", (t / "home").c_str(), 1);
  setenv("PATH", ((t / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

  // On the UI thread, while npm has not answered: the lookup goes on without its folder.
  auto& ui = rt::Runtime::global().ui_context();
  std::optional<std::vector<fs::path>> on_ui;
  boost::asio::post(ui, [&] { on_ui = extra_tool_dirs(); });
  ASSERT_TRUE(corvane::testing::run_until(ui, [&] { return on_ui.has_value(); }));
  EXPECT_EQ(std::count(on_ui->begin(), on_ui->end(), prefix / "bin"), 0);

  corvane::testing::write_file(t / "gate", "");
  for (int i = 0; i < 3; ++i) {
    auto dirs = extra_tool_dirs();  // elsewhere it waits for the answer
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs[0], prefix / "bin");
  }
  EXPECT_EQ(corvane::testing::read_file(t / "starts"), "x\n");
}

// The start reads the tool folders without asking npm; npm is asked once it is told to.
TEST(ToolDirs, NpmIsNotAskedUntilTheLookupIsStarted) {
  TempDir t;
  const fs::path prefix = t / "global";
  fs::create_directories(prefix / "bin");
  write_script(t / "bin/npm", "echo x >> '" + (t / "starts").string() + "'\n[ \"$1 $2\" = 'prefix -g' ] && echo '" +
                                  prefix.string() + "'\n");
  unsetenv("NPM_CONFIG_PREFIX");
  setenv("HOME", (t / "home").c_str(), 1);
  setenv("PATH", ((t / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

  const auto before = extra_tool_dirs(NpmWait::NotAsked);
  EXPECT_EQ(std::count(before.begin(), before.end(), prefix / "bin"), 0);
  EXPECT_FALSE(fs::exists(t / "starts"));

  start_npm_prefix_lookup();
  const auto after = extra_tool_dirs();  // waits for the answer of the lookup started
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], prefix / "bin");
  EXPECT_EQ(extra_tool_dirs(NpmWait::NotAsked)[0], prefix / "bin");
  EXPECT_EQ(corvane::testing::read_file(t / "starts"), "x\n");
}

TEST(ToolDirs, MavenFoldersByNameWithABinFolder) {
  TempDir t;
  for (auto d : {"Apache-Maven-3.9.6/bin", "Maven/bin", "maven-old/bin", "apache-maven-2", "other/bin"})
    fs::create_directories(t / d);
  std::vector<fs::path> dirs;
  push_maven_dirs(dirs, t.path());
  std::sort(dirs.begin(), dirs.end());  // listing order is the file system's
  EXPECT_EQ(dirs, (std::vector<fs::path>{t / "Apache-Maven-3.9.6/bin", t / "Maven/bin"}));
  push_maven_dirs(dirs, t / "missing");
  EXPECT_EQ(dirs.size(), 2u);
}

TEST(ToolDirs, OrderOfTheToolFolders) {
  ToolEnv env;
  fs::create_directories(env.t / "home/.dotnet/tools");
  fs::create_directories(env.t / "home/.maven/bin");
  fs::create_directories(env.t / "jdk/bin");
  setenv("JAVA_HOME", (env.t / "jdk").c_str(), 1);
  auto dirs = extra_tool_dirs();
  auto at = [&](const fs::path& p) { return std::find(dirs.begin(), dirs.end(), p) - dirs.begin(); };
  ASSERT_GE(dirs.size(), 5u);
  EXPECT_EQ(dirs[0], env.npm_bin);
  EXPECT_EQ(dirs[1], env.local_bin);
  EXPECT_LT(at(env.t / "home/.dotnet/tools"), at(env.t / "jdk/bin"));
  EXPECT_EQ(dirs.back(), env.t / "home/.maven/bin");
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), env.t / "home/.dotnet/tools"), 1);
}

TEST(ToolDirs, PushDirIfPresentNeedsAnExistingFolder) {
  TempDir t;
  fs::create_directories(t / "x/bin");
  setenv("CORVANE_X", (t / "x").c_str(), 1);
  unsetenv("CORVANE_UNSET");
  std::vector<fs::path> dirs;
  push_dir_if_present(dirs, "CORVANE_UNSET", "bin");
  push_dir_if_present(dirs, "CORVANE_X", "nope");
  push_dir_if_present(dirs, "CORVANE_X", "bin");
  EXPECT_EQ(dirs, (std::vector<fs::path>{t / "x/bin"}));
}

TEST(ToolDiscovery, EarlierFolderWinsThenPathThenTheBareName) {
  TempDir pathdirs;
  write_script(pathdirs / "p1/corvane-tool-b", "");
  write_script(pathdirs / "p2/corvane-tool-b", "");
  ToolEnv env((pathdirs / "p1").string() + ":" + (pathdirs / "p2").string());
  write_script(env.npm_bin / "corvane-tool-a", "");
  write_script(env.local_bin / "corvane-tool-a", "");
  EXPECT_EQ(probe_known_tool_dirs("corvane-tool-a"), (env.npm_bin / "corvane-tool-a").string());
  EXPECT_EQ(probe_known_tool_dirs("corvane-tool-b"), (pathdirs / "p1/corvane-tool-b").string());
  EXPECT_EQ(probe_known_tool_dirs("corvane-tool-c"), std::nullopt);
  EXPECT_EQ(resolve_tool_path("corvane-tool-c"), "corvane-tool-c");
  EXPECT_EQ(resolve_tool_path("corvane-tool-a"), (env.npm_bin / "corvane-tool-a").string());
}

TEST(ToolDiscovery, ReportOfAToolFoundNowhere) {
  ToolEnv env;
  auto r = resolve_tool_path_logged("az");
  EXPECT_EQ(r.path, "az");
  fs::path bin = *platform::program_dir() / "bin";
  std::vector<std::string> expected = {
      "Resolving tool: az",
      "  sidecar bin/  → " + (bin / "az").string() + " (miss)",
      "  sidecar nested → " + (bin / "az/az").string() + " (miss)",
  };
  if (build::debug) expected.push_back("  dev bin/ → " + (fs::path(build::source_dir) / "bin/az").string() + " (miss)");
  expected.push_back(fmt::format("  probing {} dir(s) × 1 candidate name(s)…", extra_tool_dirs().size()));
  expected.push_back("  no known-dir hit");
  expected.push_back("  `PATH search az` found nothing");
  expected.push_back("  → falling back to bare name `az`");
  EXPECT_EQ(r.lines, expected);
}

TEST(ToolDiscovery, ReportOfAToolInAKnownFolderAndOnPath) {
  TempDir p;
  write_script(p / "on-path/corvane-path-tool", "");
  ToolEnv env((p / "on-path").string());
  write_script(env.local_bin / "corvane-known-tool", "");
  auto known = resolve_tool_path_logged("corvane-known-tool");
  EXPECT_EQ(known.path, (env.local_bin / "corvane-known-tool").string());
  EXPECT_EQ(known.lines.back(), "    " + (env.local_bin / "corvane-known-tool").string() + " → FOUND");
  auto on_path = resolve_tool_path_logged("corvane-path-tool");
  EXPECT_EQ(on_path.path, (p / "on-path/corvane-path-tool").string());
  EXPECT_EQ(on_path.lines.back(), "  `PATH search corvane-path-tool` → " + on_path.path);
}

TEST(DockerCommand, StartsTheResolvedDockerWithTheArgumentsAsTheyAre) {
  ToolEnv env;
  write_script(env.npm_bin / "docker", "for a; do echo \"[$a]\"; done");
  auto cmd = docker_command({"run", "-e", "MSSQL_SA_PASSWORD=a&b|c^d e"});
  EXPECT_EQ(cmd.program, (env.npm_bin / "docker").string());
  auto r = platform::run_capture(cmd, std::chrono::seconds(20));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "[run]\n[-e]\n[MSSQL_SA_PASSWORD=a&b|c^d e]\n");
}

}  // namespace
}  // namespace corvane
