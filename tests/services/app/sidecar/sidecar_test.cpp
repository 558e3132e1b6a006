#include "platform/process.h"
#include "services/app/tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

// Everything that touches the bin folder beside this test program lives in this one
// test, so no other test of the suite sees those files.
TEST(Sidecar, ToolsBesideTheProgramWinExceptAzurite) {
  TempDir t;
  fs::path bin = *platform::program_dir() / "bin";
  fs::create_directories(bin);
  fs::create_directories(t / "npm/bin");
  setenv("NPM_CONFIG_PREFIX", (t / "npm").c_str(), 1);
  setenv("HOME", (t / "home").c_str(), 1);
  for (auto name : {"corvane-sidecar-tool", "azurite"}) {
    corvane::testing::write_file(bin / name, "");
    corvane::testing::write_file(t / "npm/bin" / name, "");
  }
  fs::create_directories(bin / "corvane-nested");
  corvane::testing::write_file(bin / "corvane-nested/corvane-nested", "");
  fs::create_directories(bin / "corvane-folder-tool");  // a folder is not the tool

  EXPECT_EQ(resolve_tool_path("corvane-sidecar-tool"), (bin / "corvane-sidecar-tool").string());
  EXPECT_EQ(resolve_tool_path("azurite"), (t / "npm/bin/azurite").string());
  EXPECT_EQ(resolve_tool_path("corvane-nested"), (bin / "corvane-nested/corvane-nested").string());
  EXPECT_EQ(resolve_tool_path("corvane-folder-tool"), "corvane-folder-tool");

  auto logged = resolve_tool_path_logged("azurite");
  EXPECT_EQ(logged.path, (bin / "azurite").string()) << "the report has no npm-first rule";
  ASSERT_EQ(logged.lines.size(), 2u);
  EXPECT_EQ(logged.lines[1], "  sidecar bin/  → " + (bin / "azurite").string() + " (FOUND)");

  auto nested = resolve_tool_path_logged("corvane-nested");
  EXPECT_EQ(nested.lines,
            (std::vector<std::string>{
                "Resolving tool: corvane-nested", "  sidecar bin/  → " + (bin / "corvane-nested").string() + " (miss)",
                "  sidecar nested → " + (bin / "corvane-nested/corvane-nested").string() + " (FOUND)"}));
  fs::remove_all(bin);
}

}  // namespace
}  // namespace corvane
