#include "core/project_dir.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace corvane {
namespace fs = std::filesystem;

TEST(ResolveProjectDir, PrefersLogicAppsThenLogicDashAppsThenRoot) {
  testing::TempDir both, dash_file, none;
  fs::create_directory(both / "logic_apps");
  fs::create_directory(both / "logic-apps");
  testing::write_file(dash_file / "logic-apps", "");
  EXPECT_EQ(resolve_project_dir(both.path()), both / "logic_apps");
  EXPECT_EQ(resolve_project_dir(dash_file.path()), dash_file / "logic-apps");
  EXPECT_EQ(resolve_project_dir(none.path()), none.path());
  EXPECT_FALSE(fs::exists(none / "logic_apps")) << "nothing is created";
}

}  // namespace corvane
