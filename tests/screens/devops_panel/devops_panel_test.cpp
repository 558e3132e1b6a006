#include "screens/devops_panel/devops_panel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/dialogs.h"
#include "screens/screens_support.h"
#include "services/app/app_config.h"
#include "services/azure_cli/fake_az.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::El;
using corvane::ui::testing::Mounted;

namespace {

const std::string kOrg = "https://dev.azure.com/contoso";
const std::string kProject = "Orders";

Args cmd(Args head, Args tail = {}) {
  head.insert(head.end(), {"--org", kOrg, "--project", kProject});
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), {"-o", "json"});
  return head;
}

std::string fixture_file(const std::string& name) { return fixture("azcli/devops-panel-" + name + ".json").string(); }

// The workspace, its stored link, the fake az with the project's answers, the panel.
struct Panel {
  FakeAz az;
  TempDir ws;
  std::unique_ptr<Mounted> m;

  Panel() {
    file(cmd({"pipelines", "list"}), "pipelines");
    file(cmd({"pipelines", "runs", "list"}, {"--pipeline-ids", "3", "--top", "20"}), "runs-a");
    file(cmd({"pipelines", "release", "definition", "list"}), "release-definitions");
    file(cmd({"pipelines", "release", "definition", "show"}, {"--id", "7"}), "definition-7");
    file(cmd({"pipelines", "release", "definition", "show"}, {"--id", "8"}), "definition-8");
    file(cmd({"pipelines", "release", "show"}, {"--id", "70"}), "release-70");
    file(cmd({"pipelines", "release", "show"}, {"--id", "71"}), "release-71");
    az.on(cmd({"pipelines", "show"}, {"--id", "3"}), R"({"repository": {"name": "repo-3"}})");
    az.on(cmd({"repos", "ref", "list"}, {"--repository", "repo-3", "--filter", "heads"}), "[]");
  }
  ~Panel() {
    if (m) drain_child_processes(*m);
  }
  void file(const Args& args, const std::string& name) {
    az.add_rule(Json{{"args", args}, {"stdout_file", fixture_file(name)}});
  }
  void link(const std::string& org, const std::string& project) {
    update_workspace_link(ws.path().string(), [&](WorkspaceLink& l) {
      l.devops_org = org;
      l.devops_project = project;
    });
  }
  Mounted& mount() {
    m = Mounted::mount(DevOpsPanel, DevOpsPanelProps{ws.path().string()});
    m->settle();
    return *m;
  }
  // A selection is a chain of CLI calls, each a process of its own: a loaded machine
  // stretches it, so the bound is generous.
  bool wait(const std::function<bool()>& done) { return settle_until(*m, done, std::chrono::minutes(2)); }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& e : m->find_all(selector)) out.push_back(e.text());
    return out;
  }
  El input(int n) { return m->find_all(".settings-header input").at(n); }
  std::string status() {
    auto s = m->find("#devops-panel .settings-status");
    return s ? s->class_attr() + ": " + s->text() : "";
  }
  // Selects team-a and waits for its runs and stages.
  void select_team_a() {
    ASSERT_TRUE(wait([&] { return m->find_all(".devops-pipeline-row").size() == 4; }));
    for (auto& r : m->find_all(".devops-pipeline-row"))
      if (r.text() == "team-a") r.click();
    ASSERT_TRUE(wait([&] { return m->find_all(".dv-env-current-ok").size() == 2; }));
  }
};

TEST(DevOpsPanelParts, FolderGroups) {
  const std::vector<Pipeline> pipelines = {
      {1, "a", ""},    {2, "b", "\\"}, {3, "c", "\\Team"}, {4, "d", "\\Team\\"}, {5, "e", "\\Apps\\Logic"},
      {6, "f", "\\\\"}};
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> got;
  for (const auto& g : pipeline_groups(pipelines)) {
    got.push_back({g.label, {}});
    for (const auto& p : g.pipelines) got.back().second.push_back(p.id);
  }
  EXPECT_EQ(got, (decltype(got){{"General", {1, 2}}, {"Team", {3, 4}}, {"Apps\\Logic", {5}}, {"", {6}}}));
}

TEST(DevOpsPanelParts, SortedByFolderThenNameWithoutFolderFirst) {
  std::vector<Pipeline> p = {{1, "b", "\\X"}, {2, "a", "\\X"}, {3, "z", ""}, {4, "a", "\\X"}};
  sort_pipelines(p);
  std::vector<std::uint64_t> ids;
  for (const auto& x : p) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 2, 4, 1}));
}

TEST(DevOpsPanelParts, RunTexts) {
  const std::pair<const char*, const char*> times[] = {{"2024-05-01T08:15:30.123Z", "2024-05-01 08:15"},
                                                       {"2024-05-01T08:15", "2024-05-01 08:15"},
                                                       {"2024-05-01T08:1", "2024-05-01T08:1"},
                                                       {"", ""},
                                                       {"2024-05-01T08:1\xc3\xa9x", "2024-05-01T08:1\xc3\xa9x"}};
  for (auto [in, want] : times) EXPECT_EQ(format_run_time(in), want) << in;
  EXPECT_EQ(run_branch("refs/heads/feature/x"), "feature/x");
  EXPECT_EQ(run_branch("refs/heads/refs/heads/x"), "x");
  EXPECT_EQ(run_branch("refs/heads/"), "");
  EXPECT_EQ(run_branch("refs/pull/7/merge"), "refs/pull/7/merge");
  EXPECT_EQ(run_short_commit("9fceb02d0ae598e9"), "9fceb02d");
  EXPECT_EQ(run_short_commit("12345678"), "12345678");
  EXPECT_EQ(run_short_commit("1234567\xc3\xa9z"), "1234567\xc3\xa9z");
}

TEST(DevOpsPanelParts, StatusIcons) {
  struct Case {
    const char* state;
    std::optional<std::string> result;
    const char* icon;
  };
  const Case cases[] = {{"inProgress", "succeeded", "⏳"}, {"cancelling", std::nullopt, "⏳"},
                        {"canceling", std::nullopt, "⏳"}, {"postponed", std::nullopt, "⬜"},
                        {"completed", "succeeded", "✅"},  {"completed", "partiallySucceeded", "⚠️"},
                        {"completed", "canceled", "🚫"},   {"completed", "failed", "❌"},
                        {"completed", std::nullopt, "❌"}, {"notStarted", std::nullopt, "⬜"},
                        {"", std::nullopt, "⬜"}};
  for (const auto& c : cases) {
    PipelineRun r;
    r.state = c.state;
    r.result = c.result;
    EXPECT_EQ(run_status_icon(r), c.icon) << c.state;
  }
}

TEST(DevOpsPanel, WithoutALinkNothingLoadsAndABlankProjectIsRefused) {
  Panel p;
  auto& m = p.mount();
  EXPECT_EQ(p.texts(".devops-empty"),
            (std::vector<std::string>{"Enter org & project, then Load.", "← Select a build pipeline"}));
  p.input(0).input(kOrg);
  p.input(1).input("   ");
  m.get(".settings-header .btn-run").click();
  EXPECT_EQ(p.status(), "settings-status error: Enter org URL and project name.");
  EXPECT_TRUE(p.az.calls().empty());
}

TEST(DevOpsPanel, AStoredLinkLoadsByItselfUnlessItsHostIsForeign) {
  {
    Panel p;
    p.link(kOrg, kProject);
    auto& m = p.mount();
    EXPECT_EQ(p.input(0).attr("value"), kOrg);
    ASSERT_TRUE(p.wait([&] { return m.find_all(".devops-pipeline-row").size() == 4; }));
    EXPECT_EQ(p.texts(".devops-left .settings-group-label"), (std::vector<std::string>{"General", "Team"}));
  }
  for (const char* org : {"http://dev.azure.com/contoso", "https://dev.azure.com.evil.example/contoso"}) {
    Panel p;
    p.link(org, kProject);
    auto& m = p.mount();
    m.settle();
    EXPECT_EQ(m.get(".settings-header .btn-run").text(), "Load") << org;
    m.get(".settings-header .btn-run").click();
    EXPECT_EQ(p.status(), "settings-status error: The organisation URL must be https://dev.azure.com/ORG or "
                          "https://ORG.visualstudio.com — nothing was sent.");
    EXPECT_TRUE(p.az.calls().empty()) << org;
  }
}

TEST(DevOpsPanel, ASignedOutCliIsShownEvenWhenTheAutomaticLoadMetIt) {
  Panel p;
  p.az.rules = Json::array();
  // What the CLI's DevOps extension prints without a sign-in.
  p.az.on(cmd({"pipelines", "list"}), "", 1,
          "ERROR: Before you can run Azure DevOps commands, you need to run the login command(az login if using "
          "AAD/MSA identity else az devops login if using PAT token) to setup credentials.");
  p.link(kOrg, kProject);
  auto& m = p.mount();
  ASSERT_TRUE(p.wait([&] { return !p.status().empty(); })) << m.html();
  EXPECT_EQ(
      p.status(),
      "settings-status error: Azure session expired — click ⟳ in the header to re-authenticate, then Load again.");
  EXPECT_EQ(m.find_all(".devops-pipeline-row").size(), 0u);
}

TEST(DevOpsPanel, TheBuildDialogQueuesTheTrimmedBranchClosesAfterTwoSecondsAndReloads) {
  Panel p;
  p.link(kOrg, kProject);
  p.az.on(cmd({"pipelines", "run"}, {"--id", "3", "--branch", "hotfix/1"}), R"({"id": 9})");
  auto& m = p.mount();
  p.select_team_a();
  m.get(".devops-runs-toolbar button").click();
  // No branches were found: a text input starts at "main".
  EXPECT_EQ(m.get("#run-dialog-body input").attr("value"), "main");
  m.get("#run-dialog-body input").input("   ");
  m.get("#run-dialog-footer .btn-run").click();
  EXPECT_FALSE(m.find("#run-dialog .settings-status"));
  m.get("#run-dialog-body input").input("  hotfix/1 ");
  const auto before = p.az.calls().size();
  m.get("#run-dialog-footer .btn-run").click();
  EXPECT_EQ(m.get("#run-dialog-footer .btn-run").text(), "Queuing…");
  ASSERT_TRUE(p.wait([&] { return m.find("#run-dialog .settings-status").has_value(); }));
  EXPECT_EQ(m.get("#run-dialog .settings-status").text(), "✅ Queued #queued");
  EXPECT_EQ(p.az.calls().at(before), cmd({"pipelines", "run"}, {"--id", "3", "--branch", "hotfix/1"}));
  m.advance(std::chrono::milliseconds(1900));
  EXPECT_TRUE(m.find("#run-dialog"));
  m.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(m.find("#run-dialog"));
  ASSERT_TRUE(p.wait([&] { return p.az.calls().size() == before + 2 && m.find_all("tr.dv-row").size() == 6; }));
  EXPECT_EQ(p.az.calls().back(), cmd({"pipelines", "runs", "list"}, {"--pipeline-ids", "3", "--top", "20"}));
}

TEST(DevOpsPanel, TheBranchCopyGoesToTheClipboardAndAFailedReleaseKeepsTheDialog) {
  auto clip = std::make_shared<platform::MemoryClipboard>();
  platform::set_clipboard(clip);
  {
    Panel p;
    p.link(kOrg, kProject);
    p.az.on(
        cmd({"pipelines", "release", "create"}, {"--definition-id", "7", "--artifact-metadata-list", "_team-a=124"}),
        "", 1, "ERROR: VS402881: No artifact version is specified.");
    auto& m = p.mount();
    p.select_team_a();
    // The failed build's row, in the dev column: a re-deploy cell.
    m.find_all("tr.dv-row .dv-env-redeploy").at(4).click();
    EXPECT_EQ(m.get("#run-dialog h3").text(), "↩ Re-deploy to dev");
    EXPECT_EQ(m.get("#run-dialog-body code").text(), "feature/x");
    m.get("#run-dialog-body button").click();
    ASSERT_TRUE(p.wait([&] { return clip->text() == "feature/x"; }));

    // Deploy waits for the definition's artifact alias, which has a request of its own.
    ASSERT_TRUE(p.wait([&] { return !m.get("#run-dialog-footer .btn-run").attr("disabled"); }));
    m.get("#run-dialog-footer .btn-run").click();
    ASSERT_TRUE(p.wait([&] { return m.find("#run-dialog .settings-status").has_value(); }));
    EXPECT_EQ(m.get("#run-dialog .settings-status").class_attr(), "settings-status error");
    EXPECT_EQ(m.get("#run-dialog .settings-status").text(),
              "Error: ERROR: VS402881: No artifact version is specified.");
    m.advance(std::chrono::seconds(3));
    EXPECT_TRUE(m.find("#run-dialog"));
    m.get("#run-dialog-footer .btn").click();
    EXPECT_FALSE(m.find("#run-dialog"));
  }
  platform::set_clipboard(nullptr);
}

TEST(DevOpsPanel, ADeployCellOfABuildDeployedNowhereUsesTheDeployWording) {
  Panel p;
  p.link(kOrg, kProject);
  auto& m = p.mount();
  p.select_team_a();
  m.find_all(".dv-env-none").at(0).click();
  EXPECT_EQ(m.get("#run-dialog h3").text(), "🚀 Deploy to prod");
  EXPECT_EQ(m.get("#run-dialog .dialog-hint").text(),
            "Create a new release from build #20240604.1 targeting prod. Its stages start as the release definition's "
            "triggers say.");
  m.get("#dialog-backdrop").click();
  EXPECT_FALSE(m.find("#run-dialog"));
}

TEST(DevOpsPanel, ALateAnswerForTheFirstSelectionNeverFillsInTheSecond) {
  Panel p;
  p.link(kOrg, kProject);
  // team-a's own requests answer late; the first definition listing (team-a's) too.
  p.az.rules.insert(p.az.rules.begin(),
                    {Json{{"args", cmd({"pipelines", "runs", "list"}, {"--pipeline-ids", "3", "--top", "20"})},
                          {"stdout_file", fixture_file("runs-a")},
                          {"sleep", 1}},
                     Json{{"args", cmd({"pipelines", "release", "definition", "list"})},
                          {"stdout_file", fixture_file("release-definitions")},
                          {"sleep", 1},
                          {"times", 1}}});
  p.az.add_rule(Json{{"args", cmd({"pipelines", "runs", "list"}, {"--pipeline-ids", "4", "--top", "20"})},
                     {"stdout_file", fixture_file("runs-b")}});
  p.file(cmd({"pipelines", "release", "show"}, {"--id", "80"}), "release-80");
  p.az.on(cmd({"pipelines", "show"}, {"--id", "4"}), R"({"repository": {"name": "repo-4"}})");
  p.az.on(cmd({"repos", "ref", "list"}, {"--repository", "repo-4", "--filter", "heads"}),
          R"([{"name": "refs/heads/b"}])");
  auto& m = p.mount();
  ASSERT_TRUE(p.wait([&] { return m.find_all(".devops-pipeline-row").size() == 4; }));
  auto click = [&](const std::string& name) {
    for (auto& r : m.find_all(".devops-pipeline-row"))
      if (r.text() == name) r.click();
  };
  click("team-a");
  click("team-b");
  auto answered = [&] {
    std::ifstream in(p.az.dir / "answered.jsonl");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  // Every call has been answered, team-a's late ones included, and their results are in.
  ASSERT_TRUE(
      p.wait([&] { return m.find_all(".dv-env-current-ok").size() == 1 && answered() == p.az.calls().size(); }));
  drain_child_processes(m);
  EXPECT_EQ(p.texts(".devops-runs-toolbar span"), (std::vector<std::string>{"team-b", "→ team-b-release"}));
  EXPECT_EQ(p.texts(".dv-th-env"), (std::vector<std::string>{"qa"}));
  EXPECT_EQ(p.texts("tr.dv-row .dv-td-build"), (std::vector<std::string>{"#b-7"}));
  EXPECT_EQ(p.status(), "");
  m.get(".dv-env-current-ok");
}

}  // namespace
