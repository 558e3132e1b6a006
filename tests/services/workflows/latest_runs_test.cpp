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

// Whatever a writer asked for, what goes on show is cut with the workflow's cut-off as
// it stands now; a Flush's cut-off leaves out every run that started before the Flush.
TEST(RunsAfterCutoff, TheCurrentCutoffDecidesAndAFlushHidesWhatStartedBeforeIt) {
  auto run = [](std::string name, std::string start) {
    return RunItem{std::move(name), RunProperties{"Running", std::move(start), std::nullopt}};
  };
  ui::Signal<std::unordered_map<std::string, std::string>> cutoffs(std::unordered_map<std::string, std::string>{});
  const std::vector<RunItem> runs = {run("after", "2024-05-01T10:00:00.5Z"),
                                     run("just_before", "2024-05-01T09:59:59.5Z"),
                                     run("long_before", "2024-05-01T09:00:00Z")};
  auto names = [](const std::vector<RunItem>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(runs_after_cutoff(cutoffs, "orders", runs)), names(runs));
  const auto flushed_at = *parse_rfc3339("2024-05-01T10:00:00Z");
  cutoffs.set({{"orders", flush_cutoff_at(flushed_at)}, {"billing", "2024-05-01T11:00:00Z"}});
  EXPECT_EQ(names(runs_after_cutoff(cutoffs, "orders", runs)), (std::vector<std::string>{"after"}));
  EXPECT_TRUE(runs_after_cutoff(cutoffs, "billing", runs).empty());
  EXPECT_EQ(names(runs_after_cutoff(cutoffs, "other", runs)), names(runs));
}

}  // namespace corvane
