#include "common/utils.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "services/workflows/latest_runs.h"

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

namespace corvane {

TEST(FilterRunsSince, TwoSecondsOfSlackComparedAsInstants) {
  auto run = [](std::string name, std::optional<std::string> start) {
    return RunItem{std::move(name), RunProperties{"Succeeded", std::move(start), std::nullopt}};
  };
  std::vector<RunItem> runs = {run("in_slack", "2024-05-01T09:59:59Z"),
                               run("at_threshold", "2024-05-01T09:59:58Z"),
                               run("other_offset", "2024-05-01T11:59:59+02:00"),
                               run("no_start", std::nullopt),
                               run("bad_start", "yesterday"),
                               run("later", "2024-05-01 10:00:00.5z")};
  auto names = [](const std::vector<RunItem>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(filter_runs_since(runs, "2024-05-01T10:00:00Z")),
            (std::vector<std::string>{"in_slack", "other_offset", "later"}));
  for (auto cutoff :
       {std::optional<std::string>{}, std::optional<std::string>{"2024-05-01"}, std::optional<std::string>{"flush"}})
    EXPECT_EQ(filter_runs_since(runs, cutoff), runs);
}

}  // namespace corvane
