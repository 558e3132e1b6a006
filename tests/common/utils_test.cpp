/*
 * Pins the exact wording of small shared texts: shortened lists, the clock, workspace errors and a
 * warning level.
 */
#include "common/utils.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"

namespace corvane {
namespace fs = std::filesystem;

// Up to four names are shown in full. Beyond that the first four stay and the rest are counted, so
// six names end in "+2 more".
TEST(SummarizeList, FourNamesThenACount) {
  EXPECT_EQ(summarize_list({}), "");
  EXPECT_EQ(summarize_list({"a", "b", "c", "d"}), "a, b, c, d");
  EXPECT_EQ(summarize_list({"a", "b", "c", "d", "e"}), "a, b, c, d, +1 more");
  EXPECT_EQ(summarize_list({"a", "b", "c", "d", "e", "f"}), "a, b, c, d, +2 more");
}

// The clock is checked by shape alone, since its value changes with each run.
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
