/*
 * Checks two ways of finding out why a workflow action failed. One reads the action's JSON and
 * falls back from messages to codes, adding a hint when the code is NotSpecified. The other scans
 * log lines for a quoted action name and keeps one message per action, and the parser for that
 * name is also tested alone.
 */
#include <gtest/gtest.h>

#include "screens/run_detail/error_extract.h"

namespace corvane::screens::run_detail {
namespace {

Json doc(const char* text) { return Json::parse(text); }

// A blank message counts as absent, so the first case falls through to the one in the outputs
// body. NotSpecified is recognised in both spellings used here but printed as it came. A number as
// error.code yields nothing, even with a usable code beside it.
TEST(ActionErrorMessage, PathsCodesAndNotSpecified) {
  struct Case {
    const char* json;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"properties":{"error":{"message":"  "},"outputs":{"body":{"error":{"message":"deep"}}}}})", "deep"},
      {R"({"properties":{"outputs":{"body":"  <html>oops</html> "}}})", "<html>oops</html>"},
      {R"({"properties":{"outputs":{"body":{"x":1}},"code":"BadRequest"}})", "BadRequest"},
      {R"({"properties":{"error":{"code":"NotSpecified"},"type":"Scope"}})",
       "NotSpecified — a child action failed; expand to see which."},
      {R"({"properties":{"code":"notspecified","type":"Compose"}})",
       "notspecified — Logic Apps Standard does not expose Compose errors via API. Check the func start console "
       "(Logs → console) for the schema/expression message."},
      {R"({"properties":{"code":"NotSpecified","type":"foreach"}})",
       "NotSpecified — runtime did not attach a message. Check the func start console for action-level errors."},
      {R"({"properties":{"error":{"code":5},"code":"X"}})", std::nullopt},
      {R"({"properties":{}})", std::nullopt},
      {R"({"error":{"message":"top"}})", "top"},
  };
  for (const auto& c : cases) EXPECT_EQ(action_error_message(doc(c.json)), c.want) << c.json;
}

TEST(ConsoleErrors, NewestLineWinsAndMessageFollowsTheName) {
  std::vector<LogEntry> logs = {
      {"10:00:00", "Workflow 'wf' action 'Parse' failed: old reason", LogLevel::Error},
      {"10:00:01", "Workflow 'wf' action 'Parse' failed: new reason", LogLevel::Error},
      {"10:00:02", "ERROR in Action 'Send'", LogLevel::Error},
      {"10:00:03", "ACTION 'Loud' failed: marker in capitals", LogLevel::Error},
      {"10:00:04", "action 'Quiet' completed", LogLevel::Info},
      {"10:00:05", "action with no quotes failed", LogLevel::Error},
      {"10:00:06", "Action 'Compose' invalid expression - bad token", LogLevel::Error},
  };
  auto m = extract_console_errors(logs);
  EXPECT_EQ(m.at("Parse"), "failed: new reason");
  // Nothing follows the name on this line, so the whole line becomes the message.
  EXPECT_EQ(m.at("Send"), "ERROR in Action 'Send'");
  EXPECT_EQ(m.at("Compose"), "invalid expression - bad token");
  // The all-capital ACTION is not matched, though Action and action are.
  EXPECT_FALSE(m.contains("Loud"));
  EXPECT_FALSE(m.contains("Quiet"));
  EXPECT_EQ(m.size(), 3u);
}

TEST(ConsoleErrors, QuotedName) {
  EXPECT_EQ(extract_quoted_name("x action 'A b' y", "action"), "A b");
  // An empty name and a missing closing quote both count as no name.
  EXPECT_EQ(extract_quoted_name("x action '' y", "action"), std::nullopt);
  EXPECT_EQ(extract_quoted_name("x action 'open", "action"), std::nullopt);
  EXPECT_EQ(extract_quoted_name("nothing", "action"), std::nullopt);
}

}  // namespace
}  // namespace corvane::screens::run_detail
