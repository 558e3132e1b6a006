/*
 * Checks how action names are collected from workflow definitions on disk, and which messages
 * expect_action steps get when a name is not there. Two tests read a sample corpus and are skipped
 * without it; the others use a small project written by the fixture. The collecting and
 * owner-finding functions are tested by themselves, and their results show up together in the
 * lines of check_scenario_assertions.
 */
#include <gtest/gtest.h>

#include "services/scenario/assertions.h"
#include "services/scenario/scenario_store.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::TempDir;

// Throws on text that does not parse, so a typo in a test cannot pass for a scenario without
// findings.
Scenario scenario_of(const std::string& text) {
  auto s = parse_scenario_text(text);
  if (!s) throw std::runtime_error(s.error());
  return *s;
}

// The names are pasted in without JSON escaping, so they must not hold quotes or backslashes.
std::string expect_action(const std::string& workflow, const std::string& action) {
  return R"({"action":"expect_action","workflow":")" + workflow + R"(","action_name":")" + action + R"("})";
}

TEST(AssertionPrecheck, CorpusActionOfAnotherWorkflowIsNamedWithBothOwners) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  auto root = testing::corpus("logicappunit-samples");
  // A workflow that cannot be read yields no line at all, so its presence is checked first to make
  // a failure below easy to understand.
  ASSERT_TRUE(std::filesystem::exists(root / "loop-workflow/workflow.json"));
  auto sc = scenario_of(R"({"name":"s","steps":[)" +
                        expect_action("loop-workflow", "Update_Customer_Details_in_Service_Two") + "]}");
  EXPECT_EQ(check_scenario_assertions(sc, root),
            std::vector<std::string>{"workflow 'loop-workflow' has no action named "
                                     "'Update_Customer_Details_in_Service_Two' — it exists in http-async-workflow, "
                                     "http-workflow"});
}

TEST(AssertionPrecheck, CorpusActionThatExistsPasses) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  auto root = testing::corpus("logicappunit-samples");
  auto names = collect_workflow_action_names(root, "http-workflow");
  ASSERT_TRUE(names);
  // Makes sure the empty result below means that the action was found, and not that the definition
  // gave no names.
  ASSERT_TRUE(names->contains("Update_Customer_Details_in_Service_Two"));
  auto sc = scenario_of(R"({"name":"s","steps":[)" +
                        expect_action("http-workflow", "Update_Customer_Details_in_Service_Two") + "]}");
  EXPECT_TRUE(check_scenario_assertions(sc, root).empty());
}

// A small project: one workflow with actions nested every way a definition nests them,
// one bare definition, one unreadable file.
class Precheck : public ::testing::Test {
 protected:
  // Some names are placed on purpose: "Case1" is in both nested and bare, "Case2" only in nested,
  // and "Compose" only in bare. The hint tests rely on this, so renaming an action changes what
  // they expect.
  void SetUp() override {
    testing::write_file(dir_ / "nested/workflow.json", R"({"definition":{"actions":{
      "Scope":{"type":"Scope","actions":{"InScope":{}}},
      "Cond":{"type":"If","actions":{"Then":{}},"else":{"actions":{"Else1":{"actions":{"Deep":{}}}}}},
      "Sw":{"type":"Switch","cases":{"c1":{"actions":{"Case1":{}}},"c2":{"actions":{"Case2":{}}}},
            "default":{"actions":{"DefaultOnly":{}}}}}}})");
    testing::write_file(dir_ / "bare/workflow.json", R"({"actions":{"Compose":{},"Case1":{}}})");
    testing::write_file(dir_ / "broken/workflow.json", "{not json");
    testing::write_file(dir_ / "noactions/workflow.json", R"({"definition":{"triggers":{}}})");
  }
  // GoogleTest builds a new fixture object for each test, so each one gets its own folder and
  // files.
  TempDir dir_;
};

TEST_F(Precheck, NestedActionsAreFoundAtAnyDepth) {
  auto names = collect_workflow_action_names(dir_.path(), "nested");
  ASSERT_TRUE(names);
  // Containers count as well as what they hold. "Deep" sits in an action inside an else branch,
  // and "DefaultOnly" in the default branch of a switch.
  EXPECT_EQ(*names, (std::set<std::string>{"Scope", "InScope", "Cond", "Then", "Else1", "Deep", "Sw", "Case1", "Case2",
                                           "DefaultOnly"}));
}

TEST_F(Precheck, DefinitionsThatCannotBeUsedGiveNone) {
  EXPECT_FALSE(collect_workflow_action_names(dir_.path(), "broken"));
  // A definition without an actions object gives no result, which is different from an empty set
  // of names.
  EXPECT_FALSE(collect_workflow_action_names(dir_.path(), "noactions"));
  EXPECT_FALSE(collect_workflow_action_names(dir_.path(), "missing"));
  // Joined to the project folder, this name leads back to the valid bare definition. No result
  // therefore means the name itself was refused, not that a file was missing.
  EXPECT_FALSE(collect_workflow_action_names(dir_.path(), "../" + dir_.path().filename().string() + "/bare"));
  auto bare = collect_workflow_action_names(dir_.path(), "bare");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (std::set<std::string>{"Compose", "Case1"}));
}

TEST_F(Precheck, LinesAreSortedUniqueAndHinted) {
  // Eight steps give three lines. The repeated "Compose" step is reported once, and "{{ wf }}" is
  // replaced by "bare" from vars before the lookup. "Case1" exists in bare, and the steps with a
  // missing, broken or unresolved workflow add nothing. "Nowhere" has no owner, so its line
  // carries no hint.
  auto sc = scenario_of(R"({"name":"s","vars":{"wf":"bare"},"steps":[)" + expect_action("nested", "Compose") + "," +
                        expect_action("nested", "Compose") + "," + expect_action("{{ wf }}", "Nowhere") + "," +
                        expect_action("bare", "Case1") + "," + expect_action("missing", "Anything") + "," +
                        expect_action("broken", "Anything") + "," + expect_action("{{GUID}}", "Anything") + "," +
                        expect_action("bare", "Case2") + "]}");
  EXPECT_EQ(check_scenario_assertions(sc, dir_.path()),
            (std::vector<std::string>{"workflow 'bare' has no action named 'Case2' — it exists in nested",
                                      "workflow 'bare' has no action named 'Nowhere'",
                                      "workflow 'nested' has no action named 'Compose' — it exists in bare"}));
}

TEST_F(Precheck, HintListsEveryOwnerInByteOrder) {
  EXPECT_EQ(find_workflows_with_action(dir_.path(), "Case1"), (std::vector<std::string>{"bare", "nested"}));
  // A project folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(find_workflows_with_action(dir_.path() / "nothing-here", "Case1").empty());
}

}  // namespace
}  // namespace corvane
