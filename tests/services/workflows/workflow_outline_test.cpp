// The workflow outline: rows, hints, kinds and start lines of a definition with every
// kind of branch, the edge cases of the builder, and every workflow of the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/fs.h"
#include "core/text.h"
#include "services/workflows/workflow_outline.h"
#include "support/test_support.h"

namespace corvane::outline {
namespace {

namespace fs = std::filesystem;

using K = ConnectorKind;
using T = OutlineRowKind::Tag;

struct Expected {
  std::optional<std::size_t> parent;
  int depth;
  std::string label;
  std::string hint;
  std::vector<K> kinds;
  T tag;
  std::string type;
  std::optional<std::uint32_t> line;
};

void expect_rows(const OutlineRows& rows, const std::vector<Expected>& want) {
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " " + want[i].label);
    EXPECT_EQ(rows[i].parent, want[i].parent);
    EXPECT_EQ(rows[i].depth, want[i].depth);
    EXPECT_EQ(rows[i].label, want[i].label);
    EXPECT_EQ(rows[i].hint, want[i].hint);
    EXPECT_EQ(rows[i].kinds, want[i].kinds);
    EXPECT_EQ(rows[i].kind.tag, want[i].tag);
    EXPECT_EQ(rows[i].kind.container_type, want[i].type);
    EXPECT_EQ(rows[i].start_line, want[i].line);
  }
}

TEST(WorkflowOutline, BranchesOfEveryKindGiveTheirRowsHintsAndStartLines) {
  auto text = read_file(testing::source_dir() / "tests/fixtures/outline/branches.json");
  ASSERT_TRUE(text);
  const auto rows = build_workflow_outline(*text);
  expect_rows(rows, {
                        {{}, 0, "manual", "Request · Http", {}, T::Trigger, "", 4},
                        {{}, 0, "2 steps", "Parse → Compose", {}, T::Leaf, "", 13},
                        {{}, 0, "Check", "If · 2 steps", {K::ServiceBus, K::Mail}, T::Container, "If", 19},
                        {2, 1, "Send_message", "ServiceProvider", {K::ServiceBus}, T::Leaf, "", 22},
                        {2, 1, "Log", "Log", {}, T::Leaf, "", 30},
                        {2, 1, "else", "else · 1 step", {K::Mail}, T::Container, "Case", 34},
                        {5, 2, "Mail_me", "ApiConnection", {K::Mail}, T::Leaf, "", 36},
                        {{}, 0, "Route", "Switch · 3 steps", {K::Http}, T::Container, "Switch", 47},
                        {7, 1, "A", "case · 2 steps", {K::Http}, T::Container, "Case", 50},
                        {8, 2, "A1", "A1", {}, T::Leaf, "", 52},
                        {8, 2, "A2", "Http", {K::Http}, T::Leaf, "", 55},
                        {7, 1, "default", "default · 1 step", {}, T::Container, "Case", 64},
                        {11, 2, "D1", "D1", {}, T::Leaf, "", 66},
                        {{}, 0, "Each", "Foreach · 1 step", {}, T::Container, "Foreach", 72},
                        {13, 1, "Inner", "Inner", {}, T::Leaf, "", 75},
                        {{}, 0, "Wait", "Until", {}, T::Container, "Until", 80},
                        {{}, 0, "Again", "If", {}, T::Container, "If", 84},
                        // Keys are matched document-wide: the second "else" gets the first one's line.
                        {16, 1, "else", "else · 1 step", {}, T::Container, "Case", 34},
                        {17, 2, "E2", "E2", {}, T::Leaf, "", 89},
                        {{}, 0, "Tail", "Tail", {}, T::Leaf, "", 95},
                    });
}

struct TextCase {
  const char* name;
  const char* text;
  std::vector<std::string> labels;
  std::vector<std::string> hints;
};

class OutlineTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(OutlineTexts, LabelsAndHints) {
  const auto rows = build_workflow_outline(GetParam().text);
  std::vector<std::string> labels, hints;
  for (const auto& r : rows) {
    labels.push_back(r.label);
    hints.push_back(r.hint);
  }
  EXPECT_EQ(labels, GetParam().labels);
  EXPECT_EQ(hints, GetParam().hints);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutlineTexts,
    ::testing::Values(
        TextCase{"empty", "", {}, {}}, TextCase{"not_json", "{ not json", {}, {}},
        TextCase{"no_triggers_no_actions", R"({"definition":{"x":1}})", {}, {}},
        TextCase{"no_definition_is_the_definition", R"({"triggers":{"t":{"type":"Request"}}})", {"t"}, {"Request"}},
        TextCase{"trigger_without_type_or_kind", R"({"triggers":{"t":{}}})", {"t"}, {"Trigger"}},
        TextCase{"trigger_with_only_kind", R"({"triggers":{"t":{"kind":"Http"}}})", {"t"}, {"Trigger · Http"}},
        TextCase{"foreach_three",
                 R"({"actions":{"F":{"type":"Foreach","actions":{"a":{},"b":{},"c":{}}}}})",
                 {"F", "3 steps"},
                 {"Foreach · 3 steps", "a → b → c"}},
        TextCase{"other_type_with_actions",
                 R"({"actions":{"S":{"type":"Custom","actions":{"a":{}}}}})",
                 {"S", "a"},
                 {"Custom · 1 step", "a"}},
        TextCase{"plain_between_connectors",
                 R"({"actions":{"h1":{"type":"Http"},"p":{"type":"Compose"},"h2":{"type":"Http"}}})",
                 {"h1", "p", "h2"},
                 {"Http", "p", "Http"}},
        TextCase{"runs_split_by_container",
                 R"({"actions":{"a":{},"b":{},"S":{"type":"Scope"},"c":{}}})",
                 {"2 steps", "S", "c"},
                 {"a → b", "Scope", "c"}},
        TextCase{
            "id_without_fragment_joins_the_run",
            R"({"actions":{"x":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/other"}}},"y":{}}})",
            {"2 steps"},
            {"x → y"}},
        TextCase{"switch_case_without_actions_has_no_row",
                 R"({"actions":{"S":{"type":"Switch","cases":{"B":{}}}}})",
                 {"S"},
                 {"Switch · 1 step"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  const char* name;
  const char* action;
  std::optional<K> kind;
};

class ActionKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ActionKinds, Kind) { EXPECT_EQ(action_connector_kind(parse_json_or_null(GetParam().action)), GetParam().kind); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ActionKinds,
    ::testing::Values(
        KindCase{"http_whatever_inputs", R"({"type":"Http","inputs":{"host":{"apiId":"/sql"}}})", K::Http},
        KindCase{"function", R"({"type":"InvokeFunction"})", K::Function},
        KindCase{"workflow", R"({"type":"Workflow"})", K::Function},
        KindCase{"code", R"({"type":"ExecuteJavaScriptCode"})", K::Code},
        KindCase{
            "service_bus_any_case",
            R"({"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/ServiceBus"}}})",
            K::ServiceBus},
        KindCase{
            "provider_on_any_type",
            R"({"type":"Compose","inputs":{"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/AzureBlob"}}})",
            K::Blob},
        KindCase{"office365", R"({"type":"ApiConnection","inputs":{"host":{"apiId":"/x/managedApis/office365"}}})",
                 K::Mail},
        KindCase{
            "path_before_reference",
            R"({"type":"ApiConnectionWebhook","inputs":{"path":"/v2/datasets/default/sftp","host":{"connection":{"referenceName":"keyvault"}}}})",
            K::Sftp},
        KindCase{"servicebus_wins_over_sql",
                 R"({"type":"ApiConnection","inputs":{"host":{"apiId":"/servicebus/sql"}}})", K::ServiceBus},
        KindCase{"lower_case_type_is_not_http", R"({"type":"http"})", std::nullopt},
        KindCase{"no_type", R"({})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkflowOutline, ContainerKindsGatherEveryBranchInFirstSeenOrder) {
  const auto rows = build_workflow_outline(R"({"actions":{"S":{"type":"Scope","actions":{
      "s":{"type":"Switch","cases":{"c":{"actions":{"h":{"type":"Http"}}}},"default":{"actions":{"f":{"type":"Function"}}}},
      "i":{"type":"If","actions":{"h2":{"type":"Http"}},"else":{"actions":{"j":{"type":"JavaScriptCode"}}}}}}}})");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].kinds, (std::vector<K>{K::Http, K::Function, K::Code}));
}

TEST(WorkflowOutline, OneLineDocumentHasNoStartLines) {
  const auto rows = build_workflow_outline(R"({"triggers":{"t":{"type":"Request"}},"actions":{"a":{"type":"Http"}}})");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].start_line);
  EXPECT_FALSE(rows[1].start_line);
}

TEST(WorkflowOutline, CrLfLinesAndTheFirstKeyOfALine) {
  const auto rows =
      build_workflow_outline("{\r\n\"actions\": {\"a\": {\"type\": \"Http\"},\r\n  \"b\": {\"type\": \"Http\"}}}");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].start_line);  // "a" is not the first key of its line
  EXPECT_EQ(rows[1].start_line, 3u);
}

TEST(WorkflowOutline, DepthStaysAt255) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += R"({"actions":{"s)" + std::to_string(i) + R"(":{"type":"Scope",)";
  text += R"("x":1)";
  for (int i = 0; i < 300; ++i) text += "}}}";
  // Deeper than the reader allows: no rows, no crash.
  EXPECT_TRUE(build_workflow_outline(text).empty());
  OutlineRows rows;
  Json nested = Json::object();
  Json leaf = {{"type", "Http"}};
  nested["h"] = leaf;
  walk_outline_actions(nested, 255, std::nullopt, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].depth, 255);
  Json scope = {{"s", {{"type", "Scope"}, {"actions", nested}}}};
  rows.clear();
  walk_outline_actions(scope, 255, std::nullopt, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].depth, 255);
}

TEST(WorkflowOutline, CollapsingHidesDescendantsOnly) {
  auto text = read_file(testing::source_dir() / "tests/fixtures/outline/branches.json");
  ASSERT_TRUE(text);
  const auto rows = build_workflow_outline(*text);
  const std::set<std::size_t> collapsed = {2};
  EXPECT_FALSE(outline_row_hidden(rows, 2, collapsed));
  for (std::size_t i : {3, 4, 5, 6}) EXPECT_TRUE(outline_row_hidden(rows, i, collapsed)) << i;
  EXPECT_FALSE(outline_row_hidden(rows, 7, collapsed));
  // Expanding the outer row leaves rows under a still-collapsed inner row hidden.
  const std::set<std::size_t> inner = {5};
  EXPECT_FALSE(outline_row_hidden(rows, 3, inner));
  EXPECT_TRUE(outline_row_hidden(rows, 6, inner));
}

// Every workflow of the corpus: the invariants of the rows, and every start line is a
// line that opens the row's key.
TEST(WorkflowOutline, EveryCorpusWorkflow) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(testing::corpus("logicappunit-samples"))) {
    if (e.path().filename() != "workflow.json") continue;
    ++files;
    SCOPED_TRACE(e.path().string());
    auto text = read_file(e.path());
    ASSERT_TRUE(text);
    const auto rows = build_workflow_outline(*text);
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> lines;
    for (auto l : split(*text, "\n")) lines.emplace_back(l);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      if (r.parent) {
        ASSERT_LT(*r.parent, i);
        EXPECT_EQ(r.depth, rows[*r.parent].depth + 1);
      } else {
        EXPECT_EQ(r.depth, 0);
      }
      ASSERT_TRUE(r.start_line) << r.label;
      const std::string key =
          r.kind.tag == T::Leaf && r.label.ends_with(" steps") ? r.hint.substr(0, r.hint.find(" → ")) : r.label;
      EXPECT_NE(lines[*r.start_line - 1].find("\"" + key + "\":"), std::string::npos) << r.label;
    }
  }
  EXPECT_GE(files, 13u);
}

TEST(WorkflowOutline, CorpusLoopWorkflow) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples/loop-workflow/workflow.json");
  auto text = read_file(testing::corpus("logicappunit-samples/loop-workflow/workflow.json"));
  ASSERT_TRUE(text);
  const auto rows = build_workflow_outline(*text);
  ASSERT_GE(rows.size(), 6u);
  // The trigger row comes first wherever the trigger stands in the text.
  EXPECT_EQ(rows[0].label, "manual");
  EXPECT_EQ(rows[0].start_line, 168u);
  EXPECT_EQ(rows[1].label, "Until_Loop");
  EXPECT_EQ(rows[1].hint, "Until · 3 steps");
  EXPECT_EQ(rows[1].start_line, 5u);
  EXPECT_EQ(rows[2].label, "Call_Service_One");
  EXPECT_EQ(rows[2].start_line, 13u);
  EXPECT_EQ(rows[3].label, "2 steps");
  EXPECT_EQ(rows[3].hint, "Append_response_to_systemOneResponses → Increment_variable");
  EXPECT_EQ(rows[3].start_line, 32u);
  EXPECT_EQ(rows[4].label, "2 steps");
  EXPECT_EQ(rows[4].hint, "Initialize_systemOneResponses → Response");
  EXPECT_EQ(rows[4].start_line, 59u);
  EXPECT_EQ(rows[5].label, "For_Each_Loop");
  // Its name first opens a line in Response's runAfter (line 90), before the action itself.
  EXPECT_EQ(rows[5].start_line, 90u);
}

}  // namespace
}  // namespace corvane::outline
