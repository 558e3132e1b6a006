/*
 * Checks the calls made to the Azure DevOps part of the az command line and how their JSON answers
 * become pipelines, runs, branches, release definitions and releases. A test registers an answer
 * on a FakeAz, either for an exact argument list or for its first words, calls the function and
 * compares the value or the error text. Many tests also compare the recorded calls, which pins
 * down the order of the steps and shows that no extra command ran. Longer answers come from named
 * fixture files.
 */
#include "services/azure_cli/fake_az.h"
#include "services/azure_cli/devops.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace corvane::testing;

const std::string kOrg = "https://dev.azure.com/contoso";
// Contains spaces and an ampersand on purpose: the project has to reach az as one unchanged
// argument, without quoting or escaping.
const std::string kProject = "Orders & Billing";

// Organisation and project go between the command words and its own options, and the output format
// comes last. def_show("3") thus reads: pipelines release definition show, --org, --project, --id
// 3, -o json. The order matters because the lists are compared element by element.
Args cmd(Args head, Args tail = {}) {
  head.insert(head.end(), {"--org", kOrg, "--project", kProject});
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), {"-o", "json"});
  return head;
}

Args def_show(const std::string& id) { return cmd({"pipelines", "release", "definition", "show"}, {"--id", id}); }

template <class T>
std::string message_of(const AzResult<T>& r) {
  // Lets a failed check print the error. Success has a fixed text because the value type T may not
  // be printable.
  return r ? std::string("<ok>") : debug_text(r.error());
}

TEST(DevOpsPipelines, ListedInTheCliOrder) {
  FakeAz az;
  az.on_file(cmd({"pipelines", "list"}), "pipelines.json");
  auto p = list_pipelines(kOrg, kProject);
  EXPECT_EQ(p, (AzResult<std::vector<Pipeline>>(
                   std::vector<Pipeline>{{12, "orders-ci", "\\Backend\\Orders"}, {13, "web", "\\"}})));
  EXPECT_EQ(az.calls(), Calls{cmd({"pipelines", "list"})});
}

TEST(DevOpsPipelines, TheFolderIsThePathOfTheDefinitionOrThePipelinesFolder) {
  // "path" wins over "folder", and null counts as absent, so a null path falls back to the folder.
  // With neither present the result is empty text, not an error. In the raw strings the double
  // backslash is a JSON escape, so both columns mean \Apps.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"id": 1, "name": "a", "path": "\\Apps"}])", "\\Apps"},
      {R"([{"id": 1, "name": "a", "folder": "\\Apps"}])", "\\Apps"},
      {R"([{"id": 1, "name": "a", "path": "\\Apps", "folder": "\\Other"}])", "\\Apps"},
      {R"([{"id": 1, "name": "a", "path": null, "folder": "\\Apps"}])", "\\Apps"},
      {R"([{"id": 1, "name": "a", "path": null}])", ""},
      {R"([{"id": 1, "name": "a", "folder": null}])", ""},
      {R"([{"id": 1, "name": "a"}])", ""},
  };
  for (auto [out, want] : cases) {
    FakeAz az;
    // Matching the first word is enough here, since the exact arguments are checked in the test
    // above.
    az.on_prefix({"pipelines"}, out);
    auto p = list_pipelines(kOrg, kProject);
    ASSERT_TRUE(p) << out << " " << message_of(p);
    EXPECT_EQ(p->at(0).folder, want) << out;
  }
}

TEST(DevOpsPipelines, OneElementThatDoesNotFitFailsTheWholeList) {
  // One bad element fails the list instead of being skipped, and the message gives its index
  // counted from 0. A missing field and a null one are reported differently, and an id must not be
  // negative. An object around the array is refused too.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"id": 1, "name": "a"}, {"name": "no id"}])", "parse pipelines: element 1: missing field `id`"},
      {R"([{"id": 1, "name": null}])", "parse pipelines: element 0: invalid type for `name`: null"},
      {R"([{"id": 1, "name": "a", "path": 3}])", "parse pipelines: element 0: invalid type for `path`: number"},
      {R"([{"id": -1, "name": "a"}])", "parse pipelines: element 0: invalid type for `id`: number"},
      {R"({"value": []})", "parse pipelines: expected an array, found object"},
  };
  for (auto [out, want] : cases) {
    FakeAz az;
    az.on_prefix({"pipelines"}, out);
    EXPECT_EQ(list_pipelines(kOrg, kProject).error(), AzCliError::other(want)) << out;
  }
  FakeAz az;
  az.on_prefix({"pipelines"}, "<html>");
  auto r = list_pipelines(kOrg, kProject);
  // Text that isn't JSON gets the same "parse pipelines: " prefix, but with a line and column in
  // place of an element index.
  EXPECT_TRUE(r.error().message.starts_with("parse pipelines: parse error at line 1, column 1")) << message_of(r);
}

TEST(DevOpsRuns, TwentyNewestWithOptionalResultAndFinishTime) {
  FakeAz az;
  // The limit of 20 is passed to az, so the cut is made there and not on the returned list.
  const Args args = cmd({"pipelines", "runs", "list"}, {"--pipeline-ids", "12", "--top", "20"});
  az.on_file(args, "pipeline-runs.json");
  auto runs = list_pipeline_runs(kOrg, kProject, 12);
  ASSERT_TRUE(runs) << message_of(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0],
            (PipelineRun{4711, "20240601.3", "completed", "succeeded", "2024-06-01T10:00:00Z", "2024-06-01T10:05:00Z",
                         "refs/heads/main", "9fceb02d0ae598e95dc970b74767f19372d61af8"}));
  // A run still in progress has neither result nor finish time. Both are optional, so that "not
  // finished" stays distinct from an empty text.
  EXPECT_EQ((*runs)[1], (PipelineRun{4712, "20240601.4", "inProgress", std::nullopt, "2024-06-01T11:00:00Z",
                                     std::nullopt, "refs/heads/feature/x", "abc"}));
  EXPECT_EQ(az.calls(), Calls{args});
}

TEST(DevOpsRuns, TheStatusOfTheBuildIsTheStateAndNullMeansNone) {
  FakeAz az;
  // "status" is preferred, so run 2 is "postponed" although its state says otherwise. A missing or
  // null status, as in runs 3 and 4, falls back to "state". Run 5 shows the two treatments of
  // null: plain text fields become empty, while result and finish time become none.
  az.on_prefix({"pipelines", "runs"}, R"([
    {"id": 1, "status": "cancelling", "result": null},
    {"id": 2, "status": "postponed", "state": "inProgress"},
    {"id": 3, "state": "completed", "result": "succeeded"},
    {"id": 4, "status": null, "state": "inProgress"},
    {"id": 5, "buildNumber": null, "status": "notStarted", "result": null, "queueTime": null, "finishTime": null,
     "sourceBranch": null, "sourceVersion": null}])");
  auto runs = list_pipeline_runs(kOrg, kProject, 12);
  ASSERT_TRUE(runs) << message_of(runs);
  std::vector<std::string> states;
  for (const auto& r : *runs) states.push_back(r.state);
  EXPECT_EQ(states, (std::vector<std::string>{"cancelling", "postponed", "completed", "inProgress", "notStarted"}));
  EXPECT_EQ(runs->at(4), (PipelineRun{5, "", "notStarted", std::nullopt, "", std::nullopt, "", ""}));
}

TEST(DevOpsRuns, AFieldOfAnotherTypeStillFailsTheList) {
  // Null and absent are tolerated for these fields, but a value of another type fails the whole
  // list. In the last case the error names element 1, although element 0 was fine.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"id": 1, "sourceVersion": 5}])", "parse runs: element 0: invalid type for `sourceVersion`: number"},
      {R"([{"id": 1, "status": {"x": 1}}])", "parse runs: element 0: invalid type for `status`: object"},
      {R"([{"id": 1}, {"id": 2, "queueTime": false}])", "parse runs: element 1: invalid type for `queueTime`: boolean"},
  };
  for (auto [out, want] : cases) {
    FakeAz az;
    az.on_prefix({"pipelines", "runs"}, out);
    EXPECT_EQ(list_pipeline_runs(kOrg, kProject, 12).error(), AzCliError::other(want)) << out;
  }
}

TEST(DevOpsRuns, ARunWithoutIdFailsTheList) {
  FakeAz az;
  // The id is the one field a run can't do without; the first element shows that the rest may be
  // missing.
  az.on_prefix({"pipelines", "runs"}, R"([{"id": 1}, {"buildNumber": "x"}])");
  EXPECT_EQ(list_pipeline_runs(kOrg, kProject, 12).error(),
            AzCliError::other("parse runs: element 1: missing field `id`"));
}

TEST(DevOpsBranches, RepositoryNameThenRefsWithoutTheHeadsPrefixInByteOrder) {
  FakeAz az;
  // Two steps: the pipeline names its repository, and that name then goes into the ref listing.
  // The calls have to come in this order.
  const Args show = cmd({"pipelines", "show"}, {"--id", "12"});
  const Args refs = cmd({"repos", "ref", "list"}, {"--repository", "orders-repo", "--filter", "heads"});
  // The heads prefix is removed repeatedly, so "refs/heads/refs/heads/twice" ends as "twice". A
  // ref that is empty afterwards, or whose name is missing or not text, is skipped. Sorting by
  // bytes puts "Main" before "dev", since capitals come before small letters.
  az.on(show, R"({"repository": {"id": "guid-1", "name": "orders-repo"}})")
      .on(refs, R"([{"name": "refs/heads/feature/x"}, {"name": "refs/heads/"}, {"name": "refs/heads/refs/heads/twice"},
                   {"name": "refs/heads/dev"}, {"name": 5}, {"objectId": "x"}, {"name": "refs/heads/Main"}])");
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 12),
            (AzResult<std::vector<std::string>>(std::vector<std::string>{"Main", "dev", "feature/x", "twice"})));
  EXPECT_EQ(az.calls(), (Calls{show, refs}));
}

TEST(DevOpsBranches, RepositoryIdWhenNoNameAndFailures) {
  FakeAz az;
  // A null name makes the id take its place, as the last recorded call confirms. The ref answer is
  // an object and not an array, which counts here as no branches, not as an error.
  az.on(cmd({"pipelines", "show"}, {"--id", "1"}), R"({"repository": {"id": "guid-1", "name": null}})")
      .on_prefix({"repos", "ref", "list"}, R"({"value": []})")
      .on(cmd({"pipelines", "show"}, {"--id", "2"}), R"({"repository": {"type": "TfsGit"}})")
      .on(cmd({"pipelines", "show"}, {"--id", "3"}), "{")
      .on(cmd({"pipelines", "show"}, {"--id", "4"}), R"({"repository": {"name": "r"}})");
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 1), AzResult<std::vector<std::string>>());
  EXPECT_EQ(az.calls().back(), cmd({"repos", "ref", "list"}, {"--repository", "guid-1", "--filter", "heads"}));
  // With neither name nor id there is nothing to list refs for, so this ends in an error.
  EXPECT_EQ(list_pipeline_branches(kOrg, kProject, 2).error(), AzCliError::other("pipeline has no repository field"));
  EXPECT_TRUE(list_pipeline_branches(kOrg, kProject, 3).error().message.starts_with("parse pipeline show: "));
  // A second fake is needed because the first one already answers ref listings with a readable
  // object, while this case needs text that can't be parsed.
  FakeAz again;
  again.on_prefix({"pipelines", "show"}, R"({"repository": {"name": "r"}})").on_prefix({"repos"}, "oops");
  EXPECT_TRUE(list_pipeline_branches(kOrg, kProject, 4).error().message.starts_with("parse refs: "));
}

TEST(DevOpsReleaseDefinitions, NewestLastReleaseFirstThenNeverReleasedInListingOrder) {
  FakeAz az;
  const Args args = cmd({"pipelines", "release", "definition", "list"});
  az.on_file(args, "release-definitions.json");
  auto defs = list_release_definitions(kOrg, kProject);
  ASSERT_TRUE(defs) << message_of(defs);
  // Sorted by last release, newest first: June before May. Definitions without a release follow in
  // the order they were listed, so the sort must not rearrange entries that have no date.
  EXPECT_EQ(*defs, (std::vector<ReleaseDefinition>{{3, "june", "2024-06-01T08:00:00Z"},
                                                   {1, "may", "2024-05-02T08:00:00Z"},
                                                   {2, "never-a", std::nullopt},
                                                   {4, "never-b", std::nullopt}}));
  EXPECT_EQ(az.calls(), Calls{args});
}

TEST(DevOpsReleaseDefinitions, BareArrayAcceptedOtherShapesFail) {
  FakeAz az;
  // Three answers, one use each, for the three calls below. A plain array is accepted. An object
  // without the list is readable but has the wrong shape, and unreadable text gets its own
  // message, so the two causes stay apart.
  az.on_prefix({"pipelines"}, R"([{"id": 9, "name": "bare"}])", 0, "", 1)
      .on_prefix({"pipelines"}, R"({"count": 0})", 0, "", 1)
      .on_prefix({"pipelines"}, "nope", 0, "", 1);
  EXPECT_EQ(list_release_definitions(kOrg, kProject),
            (AzResult<std::vector<ReleaseDefinition>>(std::vector<ReleaseDefinition>{{9, "bare", std::nullopt}})));
  EXPECT_EQ(list_release_definitions(kOrg, kProject).error(),
            AzCliError::other("unexpected release definitions shape"));
  EXPECT_TRUE(list_release_definitions(kOrg, kProject).error().message.starts_with("parse release defs: parse error"));
}

TEST(DevOpsReleaseDefinitions, ForABuildThroughItsBuildArtifactWithATextId) {
  FakeAz az;
  // The list gives the definitions, and one show per definition tells which build it uses.
  // Definition 2 holds the build id as the number 12 and is not matched, because the id has to be
  // text. The show of definition 4 fails, and the search simply goes on without it.
  az.on_file(cmd({"pipelines", "release", "definition", "list"}), "release-definitions.json")
      .on_file(def_show("3"), "release-definition-3.json")
      .on_file(def_show("1"), "release-definition-1.json")
      .on(def_show("2"), R"({"artifacts": [{"type": "Build", "definitionReference": {"definition": {"id": 12}}}]})")
      .on(def_show("4"), "", 1, "ERROR: definition 4 not found");
  EXPECT_EQ(find_release_definitions_for_build(kOrg, kProject, 12),
            (AzResult<std::vector<ReleaseDefinition>>(std::vector<ReleaseDefinition>{
                {3, "june", "2024-06-01T08:00:00Z"}, {1, "may", "2024-05-02T08:00:00Z"}})));
  // The shows follow the sorted list, newest release first, not the order of the ids. The result
  // keeps that order.
  EXPECT_EQ(az.calls(), (Calls{cmd({"pipelines", "release", "definition", "list"}), def_show("3"), def_show("1"),
                               def_show("2"), def_show("4")}));
  // No match is an empty list, so a caller must not expect an error here.
  EXPECT_EQ(find_release_definitions_for_build(kOrg, kProject, 13), AzResult<std::vector<ReleaseDefinition>>());
}

TEST(DevOpsReleaseDefinitions, ForABuildFailuresOfTheShowsAreSkippedButAnExpiredSignInIsReported) {
  {
    FakeAz az;
    az.on_file(cmd({"pipelines", "release", "definition", "list"}), "release-definitions.json")
        .on_prefix({"pipelines", "release", "definition", "show"}, "", 1, "ERROR: boom");
    EXPECT_EQ(find_release_definitions_for_build(kOrg, kProject, 12), AzResult<std::vector<ReleaseDefinition>>());
    // One list call and four shows: the search carries on after each failure, and the result is
    // empty even though nothing could be read.
    EXPECT_EQ(az.calls().size(), 5u);
  }
  {
    FakeAz az;
    // Definition 3 is shown first and its unreadable answer is skipped. The next show reports an
    // expired sign-in, and that ends the search with an error: skipping it too would look like "no
    // definitions".
    az.on_file(cmd({"pipelines", "release", "definition", "list"}), "release-definitions.json")
        .on(def_show("3"), "not json")
        .on_prefix({"pipelines", "release", "definition", "show"}, "", 1, kExpiredText);
    EXPECT_EQ(find_release_definitions_for_build(kOrg, kProject, 12).error(), AzCliError::not_logged_in());
  }
  FakeAz az;
  // A failure of the listing itself is passed on unchanged, since without the list there is
  // nothing to search.
  az.on_prefix({"pipelines"}, "", 1, "ERROR: TF400813");
  EXPECT_EQ(find_release_definitions_for_build(kOrg, kProject, 12).error(), AzCliError::other("ERROR: TF400813"));
}

TEST(DevOpsReleaseEnvironments, ByRankWithUnrankedLast) {
  FakeAz az;
  az.on_file(def_show("1"), "release-definition-1.json");
  // The ranked stages come first and those without a usable rank close the list. The comparison
  // includes the order, so a plain copy of the names would not pass unless they were sorted.
  EXPECT_EQ(list_release_environments(kOrg, kProject, 1),
            (AzResult<std::vector<ReleaseEnvironment>>(std::vector<ReleaseEnvironment>{
                {"dev", 91}, {"test", 0}, {"prod", 90}, {"unranked", 0}, {"rank-text", 0}})));
  EXPECT_EQ(az.calls(), Calls{def_show("1")});
}

TEST(DevOpsReleaseEnvironments, NoEnvironmentsAndUnreadableAnswers) {
  FakeAz az;
  // Environments of the wrong type count as none, while text that can't be parsed is an error.
  az.on(def_show("1"), R"({"environments": {}})").on(def_show("2"), "][");
  EXPECT_EQ(list_release_environments(kOrg, kProject, 1), AzResult<std::vector<ReleaseEnvironment>>());
  EXPECT_TRUE(list_release_environments(kOrg, kProject, 2).error().message.starts_with("parse definition: "));
}

TEST(DevOpsArtifactAlias, OnlyTheFirstBuildArtifactCounts) {
  FakeAz az;
  az.on_file(def_show("1"), "release-definition-1.json")
      .on_file(def_show("3"), "release-definition-3.json")
      .on(def_show("5"), R"({"artifacts": "none"})");
  // The alias is needed later, when a release is created for a chosen build.
  EXPECT_EQ(get_release_artifact_alias(kOrg, kProject, 1), AzResult<std::string>("_orders-ci"));
  // The same error covers a definition without a usable Build artifact and one whose artifacts
  // aren't an array. Definition 3 is found for build 12 further up and still has no alias here, so
  // being matched to a build doesn't guarantee one.
  const auto none = AzCliError::other("No Build artifact found in release definition");
  EXPECT_EQ(get_release_artifact_alias(kOrg, kProject, 3).error(), none);
  EXPECT_EQ(get_release_artifact_alias(kOrg, kProject, 5).error(), none);
}

TEST(DevOpsShowRelease, TheBuildItDeployedAndItsStages) {
  FakeAz az;
  const Args args = cmd({"pipelines", "release", "show"}, {"--id", "90"});
  az.on_file(args, "release-show.json");
  // Filled by position, so the order of the fields matters: after the two names and the creation
  // time come build number, build id, alias, branch and commit. The commit is cut to eight
  // characters, and the stages are compared in order.
  ReleaseDetails want{90,
                      "Release-42",
                      "2024-06-01T12:00:00Z",
                      "20240601.3",
                      "4711",
                      "_orders-ci",
                      "release/2024",
                      "9fceb02d",
                      {{"dev", "succeeded"}, {"prod", "notDeployed"}, {"test", "notDeployed"}}};
  EXPECT_EQ(show_release(kOrg, kProject, 90), AzResult<ReleaseDetails>(want));
  EXPECT_EQ(az.calls(), Calls{args});
}

TEST(DevOpsShowRelease, WithoutABuildArtifactAndShortOrMultibyteCommits) {
  FakeAz az;
  // The commit comes from the id of sourceVersion; in the second answer that id is the number 7,
  // so the name is used instead. Text shorter than the limit, like "abc", is left as it is. A
  // version name that isn't text, or no version at all, leaves the dash as build number.
  az.on(cmd({"pipelines", "release", "show"}, {"--id", "1"}), R"({"id": 1, "artifacts": [{"type": "Git"}]})")
      .on(cmd({"pipelines", "release", "show"}, {"--id", "2"}),
          R"({"artifacts": [{"type": "Build", "definitionReference": {"sourceVersion": {"id": 7, "name": "1234567é9"}}}]})")
      .on(cmd({"pipelines", "release", "show"}, {"--id", "3"}),
          R"({"artifacts": [{"type": "Build", "definitionReference": {"sourceVersion": {"id": "abc"}, "version": {"name": 1}}}]})");
  // Apart from the id, a release without a Build artifact has to equal a default-constructed
  // object. Changing a default in ReleaseDetails therefore changes what is expected here.
  ReleaseDetails bare;
  bare.id = 1;
  EXPECT_EQ(show_release(kOrg, kProject, 1), AzResult<ReleaseDetails>(bare));
  auto two = show_release(kOrg, kProject, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->commit, "1234567é9");  // the 9th byte continues "é": kept whole
  EXPECT_EQ(two->build_number, "—");
  auto three = show_release(kOrg, kProject, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->commit, "abc");
  EXPECT_EQ(three->build_number, "—");
}

TEST(DevOpsQueueRun, BuildNumberElseQueued) {
  FakeAz az;
  // The ampersand in the branch has to arrive unchanged and inside a single argument.
  const Args args = cmd({"pipelines", "run"}, {"--id", "12", "--branch", "feature/a&b"});
  // Five answers, one use each, in the order of the calls below. A build number that isn't text,
  // or an answer that isn't an object, gives "queued". An empty text is still text and is returned
  // as it is. Unreadable output is an error even though az ended with exit code 0.
  az.on(args, R"({"id": 4713, "buildNumber": "20240602.1"})", 0, "", 1)
      .on(args, R"({"buildNumber": 5})", 0, "", 1)
      .on(args, R"({"buildNumber": ""})", 0, "", 1)
      .on(args, "[]", 0, "", 1)
      .on(args, "queued!", 0, "", 1);
  EXPECT_EQ(queue_pipeline_run(kOrg, kProject, 12, "feature/a&b"), AzResult<std::string>("20240602.1"));
  EXPECT_EQ(queue_pipeline_run(kOrg, kProject, 12, "feature/a&b"), AzResult<std::string>("queued"));
  EXPECT_EQ(queue_pipeline_run(kOrg, kProject, 12, "feature/a&b"), AzResult<std::string>(""));
  EXPECT_EQ(queue_pipeline_run(kOrg, kProject, 12, "feature/a&b"), AzResult<std::string>("queued"));
  EXPECT_TRUE(
      queue_pipeline_run(kOrg, kProject, 12, "feature/a&b").error().message.starts_with("parse run response: "));
  // Five calls for five requests. Queueing starts a real run, so a request must not be repeated
  // behind the caller's back, not even after an answer that can't be read.
  EXPECT_EQ(az.calls(), Calls(5, args));
}

TEST(DevOpsCreateRelease, AliasAndBuildIdAsOneArgument) {
  FakeAz az;
  // Alias and build id are joined with an equals sign: "_drop" and "4711" become "_drop=4711", the
  // form in which az expects an artifact and its version.
  const Args args =
      cmd({"pipelines", "release", "create"}, {"--definition-id", "3", "--artifact-metadata-list", "_drop=4711"});
  az.on(args, R"({"id": 91, "name": "Release-43"})", 0, "", 1)
      .on(args, R"({"id": 92})", 0, "", 1)
      .on(args, "", 1, "Please run 'az login' first", 1)
      .on(args, "x", 0, "", 1);
  EXPECT_EQ(create_release(kOrg, kProject, 3, "_drop", "4711"), AzResult<std::string>("Release-43"));
  // The release exists even when the answer has no name, so a fixed text reports success instead
  // of an error.
  EXPECT_EQ(create_release(kOrg, kProject, 3, "_drop", "4711"), AzResult<std::string>("Release created"));
  // The hint to run az login turns the failure into the signed-out error, which callers can tell
  // apart from other messages.
  EXPECT_EQ(create_release(kOrg, kProject, 3, "_drop", "4711").error(), AzCliError::not_logged_in());
  EXPECT_TRUE(create_release(kOrg, kProject, 3, "_drop", "4711").error().message.starts_with("parse release create: "));
  // One command per request, with no second try after the failures, because a repeated create
  // could leave two releases.
  EXPECT_EQ(az.calls(), Calls(4, args));
}

}  // namespace
}  // namespace corvane
