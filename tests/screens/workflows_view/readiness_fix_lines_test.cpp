// The console lines the readiness gate's repair writes: what was done, then the summary,
// then the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/workflows_view/workflows_view.h"
#include "services/project/readiness_fix.h"

using namespace corvane;

namespace {

std::vector<std::string> texts(const std::vector<LogEntry>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(std::to_string(static_cast<int>(l.level)) + " " + l.text);
  return out;
}

}  // namespace

TEST(ReadinessFixLines, WhatWasDoneThenTheSummaryThenTheErrors) {
  ReadinessReport manual;
  manual.manual_settings = {{"c", "X"}};
  ReadinessReport clean;
  ReadinessFixOutcome done{.filled = {"A", "b"},
                           .redirected = {"C"},
                           .errors = {},
                           .warnings = {},
                           .connections_local_path = "/p/connections.local.json",
                           .settings_written = true};
  const std::string ensured = "1 🔧 Ensured connections.local.json exists: /p/connections.local.json";
  const std::string success =
      "1 ✅ Local files updated. Restart func (⏹ then ▶) so it reloads the new connection config, then run the "
      "workflow again.";
  const std::string warn =
      "2 ⚠ Some settings need real values only you can provide — see the list, edit local.settings.json / "
      "connections.local.json, then restart func.";
  const std::string failed =
      "3 ❌ Local files could not all be set up — the run stays blocked. Fix the errors below, then run the workflow "
      "again.";
  EXPECT_EQ(texts(screens::readiness_fix_lines(clean, done)),
            (std::vector<std::string>{"1 🔧 Filled local defaults in local.settings.json: A, b",
                                      "1 🔧 Redirected cloud endpoints → local: C", ensured, success}));

  ReadinessFixOutcome only_ensured;
  only_ensured.connections_local_path = "/p/connections.local.json";
  EXPECT_EQ(texts(screens::readiness_fix_lines(manual, only_ensured)), (std::vector<std::string>{ensured, warn}));

  // A failed settings write is no "🔧" line and never a success.
  ReadinessFixOutcome settings_failed = done;
  settings_failed.settings_written = false;
  settings_failed.errors = {"local.settings.json: Permission denied"};
  EXPECT_EQ(texts(screens::readiness_fix_lines(clean, settings_failed)),
            (std::vector<std::string>{ensured, failed, "3 ❌ local.settings.json: Permission denied"}));

  ReadinessFixOutcome both_failed;
  both_failed.filled = {"A"};
  both_failed.errors = {"local.settings.json: e1", "connections.local.json: e2"};
  EXPECT_EQ(texts(screens::readiness_fix_lines(manual, both_failed)),
            (std::vector<std::string>{failed, "3 ❌ local.settings.json: e1", "3 ❌ connections.local.json: e2"}));

  ReadinessFixOutcome gitignore;
  gitignore.warnings = {"cannot read .gitignore"};
  gitignore.connections_local_path = "/p/c";
  auto lines = texts(screens::readiness_fix_lines(clean, gitignore));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "2 ⚠ cannot read .gitignore");
}
