/*
 * Pins down which runs survive a cut-off: filter_runs_since allows two seconds of slack before it,
 * and flush_cutoff_at makes a cut-off from the moment of a flush that cancels this slack.
 */
#include "services/workflows/latest_runs.h"

#include "core/datetime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

TEST(FilterRunsSince, TwoSecondsOfSlackComparedAsInstants) {
  auto run = [](std::string name, std::optional<std::string> start) {
    return RunItem{std::move(name), RunProperties{"Succeeded", std::move(start), std::nullopt}};
  };
  // The threshold is 09:59:58Z, and a run exactly on it goes. 11:59:59+02:00 equals 09:59:59Z and
  // stays. Missing or unreadable starts go, while a blank for the T and a small z are accepted.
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
  // Without a full timestamp as cut-off nothing is filtered, so even runs with no readable start
  // stay.
  for (auto cutoff :
       {std::optional<std::string>{}, std::optional<std::string>{"2024-05-01"}, std::optional<std::string>{"flush"}})
    EXPECT_EQ(filter_runs_since(runs, cutoff), runs);
}

// A Flush's cut-off leaves out, with the filter's slack, every run that started before it.
TEST(FlushCutoff, RunsThatStartedBeforeTheFlushGo) {
  auto run = [](std::string name, std::string start) {
    return RunItem{std::move(name), RunProperties{"Running", std::move(start), std::nullopt}};
  };
  const std::vector<RunItem> runs = {run("after", "2024-05-01T10:00:00.5Z"),
                                     run("just_before", "2024-05-01T09:59:59.5Z"),
                                     run("long_before", "2024-05-01T09:00:00Z")};
  const auto flushed_at = *parse_rfc3339("2024-05-01T10:00:00Z");
  // Passing 10:00:00Z itself would put the threshold at 09:59:58 and let "just_before" through.
  auto kept = filter_runs_since(runs, flush_cutoff_at(flushed_at));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "after");
}

}  // namespace corvane
