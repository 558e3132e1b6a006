#include "common/utils.h"

#include <gtest/gtest.h>

#include <regex>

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

TEST(SummarizeList, FourNamesThenACount) {
  EXPECT_EQ(summarize_list({}), "");
  EXPECT_EQ(summarize_list({"a", "b", "c", "d"}), "a, b, c, d");
  EXPECT_EQ(summarize_list({"a", "b", "c", "d", "e"}), "a, b, c, d, +1 more");
  EXPECT_EQ(summarize_list({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, +2 more");
}

TEST(SharedTexts, ClockWorkspaceErrorsAndWarningLevels) {
  EXPECT_TRUE(std::regex_match(format_clock_time(), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_EQ((WorkspaceError{WorkspaceError::Io{"Permission denied"}}.text()), "I/O error: Permission denied");
  EXPECT_EQ((WorkspaceError{WorkspaceError::JsonError{"x"}}.text()), "JSON parse error: x");
  EXPECT_EQ((WorkspaceError{WorkspaceError::MissingLocalSettings{}}.text()),
            "local.settings.json missing — is this a Logic Apps workspace?");
  EXPECT_EQ((WorkspaceError{WorkspaceError::NoWorkflows{}}.text()), "no workflow.json files found under the workspace");
  EXPECT_STREQ(mock_warning_level_text(MockWarningLevel::Warn), "Warn");
}

}  // namespace corvane
