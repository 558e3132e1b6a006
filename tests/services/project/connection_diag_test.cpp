/*
 * Builds small project folders and checks what is reported about the connections their workflows
 * use. A connection name found in a workflow.json is looked up in connections.json, and the
 * settings its parameter values refer to are looked up in local.settings.json. One check covers
 * all workflows and returns readable messages; the other takes one workflow and returns pairs of
 * connection and setting. The helper that collects @appsetting references is tested by itself
 * first.
 */
#include "services/project/connection_diag.h"

#include <gtest/gtest.h>

#include "projfiles_support.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::write_file;

// Makes one action for each name, called a0, a1 and so on, so a name given twice is also used
// twice. Names go into the text without escaping and must not hold quotes or backslashes.
std::string workflow_using(std::initializer_list<const char*> connections) {
  std::string actions;
  int i = 0;
  for (const char* c : connections) {
    if (i) actions += ",";
    actions += "\"a" + std::to_string(i++) +
               "\":{\"inputs\":{\"serviceProviderConfiguration\":{\"connectionName\": \"" + std::string(c) + "\"}}}";
  }
  return "{\"definition\":{\"actions\":{" + actions + "}}}";
}

TEST(CollectAppsettingRefs, WholeStringReferencesDepthFirst) {
  // A value counts when the whole string is one closed reference: "a" gives X, the array gives an
  // empty name and then Y, and "e" gives X again. Object keys, the @{...} form, text before the
  // reference, an unclosed reference and numbers give nothing.
  auto doc = parse_json(R"~({"a":"@appsetting('X')","b":["@appsetting('')",{"@appsetting('K')":"@appsetting('Y')"}],
    "c":"@{appsetting('Z')}","d":"pre @appsetting('W')","e":"@appsetting('X')","f":"@appsetting('open",
    "g":5})~")
                 .value();
  // Results are appended to what the vector already holds, and repeats stay in.
  std::vector<std::string> refs{"kept"};
  collect_appsetting_refs(doc, refs);
  EXPECT_EQ(refs, (std::vector<std::string>{"kept", "X", "", "Y", "X"}));
}

// GoogleTest makes a new fixture for each test, so no files carry over from one to the next.
class ConnectionChecks : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ConnectionChecks, EmptyWithoutWorkflowsOrUnlistableFolder) {
  EXPECT_TRUE(check_workflow_connections(dir.path()).empty());
  EXPECT_TRUE(check_workflow_connections(dir / "missing").empty());
  // A folder without a workflow.json is not a workflow.
  std::filesystem::create_directory(dir / "not-a-workflow");
  EXPECT_TRUE(check_workflow_connections(dir.path()).empty());
}

TEST_F(ConnectionChecks, ProblemsPerWorkflowInByteOrder) {
  // blob refers to the same setting from two parameters, and each reference gets its own message.
  write_file(dir / "connections.json", R"~({"serviceProviderConnections":{
    "blob":{"parameterValues":{"connectionString":"@appsetting('Blob_cs')","again":"@appsetting('Blob_cs')"}},
    "sql":{"parameterValues":{"connectionString":"@appsetting('Sql_cs')"}},
    "bus":{"parameterValues":{"connectionString":"@appsetting('Bus_cs')"}}}})~");
  // An empty string and null count as empty, a single space does not: that is why sql causes no
  // message for a-flow.
  write_file(dir / "local.settings.json", R"~({"Values":{"Blob_cs":"","Sql_cs":" ","Bus_cs":null}})~");
  // The undeclared connection is used twice but reported once.
  write_file(dir / "a-flow" / "workflow.json", workflow_using({"sql", "missing", "missing"}));
  write_file(dir / "B-flow" / "workflow.json", workflow_using({"blob"}));
  write_file(dir / "c-flow" / "workflow.json", workflow_using({"bus"}));
  // Names a connection whose setting is empty, yet the broken JSON is the one problem reported.
  write_file(dir / "d-flow" / "workflow.json", "{\"connectionName\": \"blob\",");
  write_file(dir / "e-flow" / "workflow.json", "{\"definition\":{\"x\":\"\xff\"}}");  // unreadable as text: skipped
  write_file(dir / "f-flow" / "workflow.json",
             R"~({"definition":{"a":{"conn\u0065ctionName":"blob"},"b":"\"connectionName\": \"sql\""}})~");

  // Byte order puts capitals before small letters, so B-flow comes ahead of a-flow.
  const std::vector<WorkflowProblems> expected{
      {"B-flow", {"connection 'blob': setting 'Blob_cs' is empty", "connection 'blob': setting 'Blob_cs' is empty"}},
      {"a-flow", {"connection 'missing' used but not in connections.json"}},
      {"c-flow", {"connection 'bus': setting 'Bus_cs' is empty"}},
      {"d-flow", {"invalid JSON — will crash func startup"}},
      {"f-flow", {"connection 'blob': setting 'Blob_cs' is empty", "connection 'blob': setting 'Blob_cs' is empty"}},
  };
  EXPECT_EQ(check_workflow_connections(dir.path()), expected);
}

TEST_F(ConnectionChecks, MissingConnectionsFile) {
  // Workflows are also found one level down in logic_apps, with connections.json expected beside
  // them; the report still names the workflow folder alone.
  write_file(dir / "logic_apps" / "w" / "workflow.json", workflow_using({"x"}));
  const std::vector<WorkflowProblems> missing{{"w", {"connection 'x' used but connections.json is missing"}}};
  EXPECT_EQ(check_workflow_connections(dir.path()), missing);
  // x is declared here, but as a managed API connection. A file without service provider
  // connections is reported like a missing one, and so is the unparsable text below.
  write_file(dir / "logic_apps" / "connections.json", R"~({"managedApiConnections":{"x":{}}})~");
  EXPECT_EQ(check_workflow_connections(dir.path()), missing);
  write_file(dir / "logic_apps" / "connections.json", "not json");
  EXPECT_EQ(check_workflow_connections(dir.path()), missing);
}

TEST_F(ConnectionChecks, NoSettingsFileMakesEverySettingEmpty) {
  write_file(dir / "connections.json",
             R"~({"serviceProviderConnections":{"x":{"parameterValues":{"a":"@appsetting('S')"}}}})~");
  write_file(dir / "w" / "workflow.json", workflow_using({"x"}));
  const std::vector<WorkflowProblems> expected{{"w", {"connection 'x': setting 'S' is empty"}}};
  EXPECT_EQ(check_workflow_connections(dir.path()), expected);
}

TEST_F(ConnectionChecks, EmptyEndpointSettingsOfOneWorkflow) {
  write_file(dir / "connections.json", R"~({"serviceProviderConnections":{
    "z":{"parameterValues":{"blobStorageEndpoint":"@appsetting('Z_ep')","connectionString":"@appsetting('Z_cs')"}},
    "a":{"parameterValues":{"blobStorageEndpoint":"@appsetting('A_ep')","connectionString":"@appsetting('A_cs')"}},
    "lit":{"parameterValues":{"topicEndpoint":"https://t.example/x"}},
    "open":{"parameterValues":{"VaultUri":"@appsetting('V"}},
    "filled":{"parameterValues":{"sshHostAddress":"@appsetting('Host')"}},
    "unused":{"parameterValues":{"connectionString":"@appsetting('U')"}}}})~");
  write_file(dir / "local.settings.json", R"~({"Values":{"A_ep":"http://x","Host":"h"}})~");
  write_file(dir / "w" / "workflow.json", workflow_using({"z", "a", "lit", "open", "filled", "undeclared"}));
  // Sorted by connection name, with one entry each: z has two empty settings and yields Z_ep,
  // while a has its endpoint filled and yields A_cs. A literal address or an unclosed reference is
  // itself taken as the setting name. Connections that are filled, not used by the workflow or not
  // declared are left out.
  const std::vector<EmptyConnectionSetting> expected{
      {"a", "A_cs"}, {"lit", "https://t.example/x"}, {"open", "@appsetting('V"}, {"z", "Z_ep"}};
  EXPECT_EQ(find_empty_connection_settings(dir.path(), "w"), expected);
  EXPECT_TRUE(find_empty_connection_settings(dir.path(), "absent").empty());
}

}  // namespace
}  // namespace corvane
