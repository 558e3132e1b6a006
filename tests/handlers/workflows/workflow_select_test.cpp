// Selecting a workflow and a run against the stand-in management API on a free port.
#include "handlers/workflows/workflow_select.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../funchost/funchost_support.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

Json run(const std::string& name, const std::string& start) {
  return {{"name", name}, {"properties", {{"status", "Succeeded"}, {"startTime", start}}}};
}
Json action(const std::string& name) { return {{"name", name}, {"properties", {{"status", "Succeeded"}}}}; }

// Runs are listed newest first, and actions are keyed by workflow and run, as in "alpha/a2". quiet
// is known to the host but has no runs, which gives the case of an empty history.
Json scenario() {
  Json wfs = Json::array();
  for (const char* n : {"alpha", "beta", "quiet"}) wfs.push_back({{"name", n}, {"health", {{"state", "Healthy"}}}});
  return {{"workflows", wfs},
          {"runs",
           {{"alpha", Json::array({run("a2", "2026-01-02T10:00:00Z"), run("a1", "2026-01-01T10:00:00Z")})},
            {"beta", Json::array({run("b1", "2026-01-03T10:00:00Z")})}}},
          {"actions",
           {{"alpha/a2", Json::array({action("A2_first")})},
            {"alpha/a1", Json::array({action("A1_first")})},
            {"beta/b1", Json::array({action("B1_first")})}}}};
}

std::vector<std::string> names_of(const std::vector<RunItem>& runs) {
  std::vector<std::string> out;
  for (const auto& r : runs) out.push_back(r.name);
  return out;
}
std::vector<std::string> names_of(const std::vector<ActionItem>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.name);
  return out;
}

class Selection : public ::testing::Test {
 protected:
  // quiet gets a folder without a workflow.json, so its source cannot be read although the
  // workflow exists. The host is already running by now, since its member initializer starts it
  // before SetUp.
  void SetUp() override {
    write_file(ws / "logic_apps" / "alpha" / "workflow.json", "{\"alpha\":true}");
    write_file(ws / "logic_apps" / "beta" / "workflow.json", "{\"beta\":true}");
    fs::create_directories(ws / "logic_apps" / "quiet");
    set_management_api_base(host->base());
    h.spawn = testing::spawner_on(ctx, active);
  }
  void TearDown() override { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
  // Waits for all loads, those of an earlier selection too, so a late answer has had its chance to
  // do damage before the checks are made.
  bool settle() {
    return testing::run_until(ctx, [&] { return *active == 0; });
  }

  TempDir ws;
  std::unique_ptr<testing::MgmtHost> host = std::make_unique<testing::MgmtHost>(scenario());
  boost::asio::io_context ctx;
  std::shared_ptr<int> active = std::make_shared<int>(0);
  WorkflowSelectHandles h;
};

TEST_F(Selection, ShowsSourceHistoryAndTheNewestRunsActions) {
  select_workflow(h, "alpha", ws.path());
  // The selection is set within the call, before anything has been read or answered; source and
  // history follow once the tasks have run.
  EXPECT_EQ(h.store.selected_workflow.peek(), "alpha");
  ASSERT_TRUE(settle());
  EXPECT_EQ(h.workflow_source.peek(), "{\"alpha\":true}");
  EXPECT_EQ(names_of(h.store.runs.peek()), (std::vector<std::string>{"a2", "a1"}));
  EXPECT_EQ(names_of(h.store.run_actions.peek()), (std::vector<std::string>{"A2_first"}));
  EXPECT_TRUE(h.store.workflows_with_runs.peek().contains("alpha"));
  EXPECT_TRUE(h.logs.peek().empty());

  // Picking the older run loads its actions beside the newest run's, with the status
  // they were listed at; selecting alpha again shows the newest run's anew.
  select_run(h, "a1");
  ASSERT_TRUE(settle());
  EXPECT_EQ(names_of(h.store.run_actions.peek()), (std::vector<std::string>{"A2_first"}));
  ASSERT_TRUE(h.store.opened_runs.peek().contains("a1"));
  EXPECT_EQ(h.store.opened_runs.peek().at("a1").status, "Succeeded");
  EXPECT_EQ(names_of(h.store.opened_runs.peek().at("a1").actions), (std::vector<std::string>{"A1_first"}));
  // A run that is not on show is not asked for.
  const auto asked = host->requests().size();
  select_run(h, "b1");
  ASSERT_TRUE(settle());
  EXPECT_EQ(host->requests().size(), asked);
  EXPECT_FALSE(h.store.opened_runs.peek().contains("b1"));
  select_workflow(h, "alpha", ws.path());
  // Selecting clears the old actions at once, so until the new ones arrive none are shown that
  // might belong to another run.
  EXPECT_TRUE(h.store.run_actions.peek().empty());
  ASSERT_TRUE(settle());
  EXPECT_EQ(names_of(h.store.run_actions.peek()), (std::vector<std::string>{"A2_first"}));
}

// The file is read off the UI thread: until it is in, no other workflow's source shows,
// and a read started for an earlier selection never lands on a later one.
TEST_F(Selection, TheSourceShownIsAlwaysTheSelectedWorkflows) {
  select_workflow(h, "alpha", ws.path());
  ASSERT_TRUE(settle());
  select_workflow(h, "beta", ws.path());
  EXPECT_EQ(h.workflow_source.peek(), "");
  // Two selections with no run of ctx between them leave a read for alpha and one for beta under
  // way together. Whichever ends last, only beta's text may stay.
  select_workflow(h, "alpha", ws.path());
  select_workflow(h, "beta", ws.path());
  ASSERT_TRUE(settle());
  EXPECT_EQ(h.workflow_source.peek(), "{\"beta\":true}");
}

TEST_F(Selection, CutOffAndEmptyHistory) {
  // The cut-off lies between the two runs: a1 started at 10:00 that day, two hours too early, and
  // a2 on the next day, so only a2 is left.
  h.store.cutoffs.set({{"alpha", "2026-01-01T12:00:00Z"}});
  select_workflow(h, "alpha", ws.path());
  ASSERT_TRUE(settle());
  EXPECT_EQ(names_of(h.store.runs.peek()), (std::vector<std::string>{"a2"}));

  // Later than both runs, so nothing is left to show. The mark as a workflow with runs, set by the
  // load before, has to be taken back too.
  h.store.cutoffs.set({{"alpha", "2027-01-01T00:00:00Z"}});
  select_workflow(h, "alpha", ws.path());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(h.store.runs.peek().empty());
  EXPECT_TRUE(h.store.run_actions.peek().empty());
  EXPECT_FALSE(h.store.workflows_with_runs.peek().contains("alpha"));

  // A cut-off that is not RFC 3339 keeps the whole history.
  h.store.cutoffs.set({{"alpha", "yesterday"}});
  refresh_workflow_runs(h);
  ASSERT_TRUE(settle());
  EXPECT_EQ(names_of(h.store.runs.peek()), (std::vector<std::string>{"a2", "a1"}));
}

TEST_F(Selection, MissingOrForeignSourceFile) {
  select_workflow(h, "quiet", ws.path());
  const fs::path path = ws / "logic_apps" / "quiet" / "workflow.json";
  EXPECT_EQ(h.store.selected_workflow.peek(), "quiet");
  ASSERT_TRUE(settle());
  EXPECT_EQ(h.workflow_source.peek(), "// could not read " + path.string() + ": No such file or directory");
  EXPECT_TRUE(h.store.runs.peek().empty());

  // Neither of these bytes can occur in UTF-8, so the file opens and reads without trouble and
  // only the check of its text can fail.
  write_file(ws / "logic_apps" / "alpha" / "workflow.json", "\xff\xfe");
  select_workflow(h, "alpha", ws.path());
  ASSERT_TRUE(settle());
  EXPECT_THAT(h.workflow_source.peek(), ::testing::EndsWith(": stream did not contain valid UTF-8"));
  // A name from the host that would lead out of the project folder reads nothing.
  write_file(ws / "workflow.json", "secret");
  select_workflow(h, "..", ws.path());
  ASSERT_TRUE(settle());
  EXPECT_THAT(h.workflow_source.peek(), ::testing::EndsWith(": not a workflow folder name"));
}

TEST_F(Selection, HostDown) {
  select_workflow(h, "alpha", ws.path());
  ASSERT_TRUE(settle());
  // The base address still points to the port the host had, so the next requests fail to connect.
  // The source comes from disk and must load all the same.
  host.reset();
  select_workflow(h, "beta", ws.path());
  ASSERT_TRUE(settle());
  EXPECT_EQ(h.workflow_source.peek(), "{\"beta\":true}");
  ASSERT_EQ(h.logs.peek().size(), 1u);
  EXPECT_THAT(h.logs.peek()[0].text, ::testing::StartsWith("Runs error: "));
  EXPECT_EQ(h.logs.peek()[0].level, LogLevel::Error);
  // Empty because selecting beta cleared them; the failed load put nothing in their place.
  EXPECT_TRUE(h.store.run_actions.peek().empty());
  refresh_workflow_runs(h);
  ASSERT_TRUE(settle());
  // select_run goes by the history on show, which the failed load left as it was, so a1 passes
  // that check and its request is made and fails.
  select_run(h, "a1");  // alpha's history is still on show
  ASSERT_TRUE(settle());
  // One line for each of the three calls that failed, each with its own start, so the console
  // tells what was being loaded.
  ASSERT_EQ(h.logs.peek().size(), 3u);
  EXPECT_THAT(h.logs.peek()[1].text, ::testing::StartsWith("Refresh failed: "));
  EXPECT_THAT(h.logs.peek()[2].text, ::testing::StartsWith("Actions error: "));
}

TEST_F(Selection, RunActionsErrorKeepsWhatIsShown) {
  select_workflow(h, "alpha", ws.path());
  ASSERT_TRUE(settle());
  // Only the actions of a1 fail. Those of a2 were loaded before and must stay, and a1 must not be
  // entered as opened with an empty list.
  host->add_route({{"method", "GET"},
                   {"path", "/workflows/alpha/runs/a1/actions"},
                   {"status", 404},
                   {"body_json", {{"error", {{"code", "WorkflowRunNotFound"}, {"message", "no run a1"}}}}}});
  select_run(h, "a1");
  ASSERT_TRUE(settle());
  EXPECT_EQ(names_of(h.store.run_actions.peek()), (std::vector<std::string>{"A2_first"}));
  EXPECT_TRUE(h.store.opened_runs.peek().empty());
  ASSERT_EQ(h.logs.peek().size(), 1u);
  EXPECT_THAT(h.logs.peek()[0].text, ::testing::StartsWith("Actions error: "));
}

TEST_F(Selection, NothingSelected) {
  refresh_workflow_runs(h);
  select_run(h, "a1");
  // Checked without settle: with nothing selected the calls must return before they spawn a task.
  EXPECT_EQ(*active, 0);
  EXPECT_TRUE(h.logs.peek().empty());
}

TEST_F(Selection, TwoFastSelectionsShowTheSecond) {
  // alpha's host answers slowly; beta is picked before alpha's history arrives.
  host->add_route({{"method", "GET"},
                   {"path", "/workflows/alpha/runs"},
                   {"delay_ms", 1500},
                   {"body_json", {{"value", Json::array({run("a9", "2026-01-09T10:00:00Z")})}}}});
  select_workflow(h, "alpha", ws.path());
  select_workflow(h, "beta", ws.path());
  ASSERT_TRUE(settle());  // both loads have ended, alpha's last
  EXPECT_EQ(h.store.selected_workflow.peek(), "beta");
  // alpha's answer comes about 1.5 s later than beta's and holds the run a9. Written without a
  // look at the current selection, it would replace b1 here.
  EXPECT_EQ(names_of(h.store.runs.peek()), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(names_of(h.store.run_actions.peek()), (std::vector<std::string>{"B1_first"}));
  // alpha's answer still marks alpha as a workflow with runs.
  EXPECT_TRUE(h.store.workflows_with_runs.peek().contains("alpha"));
  const auto requests = host->requests();
  // At least the two run lists and the actions of b1 were asked for, so alpha's slow request was
  // really made and not skipped.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_TRUE(h.logs.peek().empty());
}

}  // namespace
}  // namespace corvane
