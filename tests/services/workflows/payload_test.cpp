/*
 * Checks how a sample request body is made from a workflow definition, and the helpers behind it.
 * Most cases are rows of a table: the row's JSON is written to disk, build_sample_payload reads it
 * from there, and the returned text is compared in full, so member order and indentation count as
 * much as the values. The remaining tests vary the folder and the depth of the reads, or call the
 * path, example and printing helpers directly.
 */
#include "services/workflows/payload.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace corvane {
namespace {

using testing::TempDir;

// The sample body of a workflow.json written as workflow `wf` of a fresh workspace.
std::string sample_for(const std::string& workflow_json) {
  TempDir ws;
  // The file goes straight under the workspace root. ReadsFromTheProjectFolder shows that a
  // logic-apps or logic_apps folder is preferred to this place.
  testing::write_file(ws / "wf/workflow.json", workflow_json);
  return build_sample_payload(ws.path(), "wf");
}

// A definition with an HTTP request trigger whose schema has the given properties.
std::string http_schema_workflow(const std::string& properties) {
  // `properties` is pasted in unparsed, so it must be a whole JSON object. The four braces after
  // it close schema, inputs, manual and triggers; the last two, after the empty actions, close
  // definition and the document. A miscount would make the text unreadable and the sample {}.
  return R"j({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http",
           "inputs": {"schema": {"type": "object", "properties": )j" +
         properties + R"j(}}}}, "actions": {}}})j";
}

// A Parse JSON action reading the trigger, with the given schema properties, next to `more` actions.
std::string parse_json_workflow(const std::string& properties, const std::string& more_actions,
                                const std::string& trigger = R"j({"manual": {"type": "Request"}})j") {
  // The j delimiter is needed because the content expression ends in a parenthesis and a quote,
  // which would end a plain raw string. The three braces after `properties` close schema, inputs
  // and Parse but leave actions open, so `more_actions` must be empty or start with a comma. The
  // default trigger has no schema of its own; one there would be used before Parse.
  return R"j({"definition": {"triggers": )j" + trigger + R"j(, "actions": {
      "Parse": {"type": "ParseJson", "inputs": {"content": "@triggerBody()",
                "schema": {"type": "object", "properties": )j" +
         properties + "}}}" + more_actions + "}}}";
}

// One row of the table. The two pointers refer to string literals, which outlive the run, while
// the definition is a string because the helpers join it from parts.
struct SampleCase {
  // Goes to NamedBy for the test's name as well as into the failure message; gtest requires the
  // names within one instantiation to differ.
  const char* label;
  std::string workflow_json;
  const char* expected;
};

// The rows run in the suite Cases/SamplePayload, so the plain TESTs named SamplePayload further
// down form a suite of their own and do not use this fixture.
class SamplePayload : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SamplePayload, GivesThePrettyBody) {
  EXPECT_EQ(sample_for(GetParam().workflow_json), GetParam().expected) << GetParam().label;
}

// msg is an object without properties, so its members in the expected text come from its name, not
// from this schema. type is a plain string here, which leaves it to the Check action in the rows
// to set ORDER.
const std::string kCloudEventProps =
    R"j({"type": {"type": "string"}, "source": {"type": "string"}, "id": {"type": "string"},
        "data": {"type": "object", "properties": {"msg": {"type": "object"}}}})j";

// The ids inside msg differ from those in the trigger schema rows, where correlationId and
// identifier are TEST-001 and parentId is empty. The outer id is TEST-001 in both.
const char* kCloudEventOrder = R"j({
  "type": "ORDER",
  "source": "manual",
  "id": "TEST-001",
  "data": {
    "msg": {
      "correlationId": "00000000-0000-0000-0000-000000000001",
      "identifier": "00000000-0000-0000-0000-0000000a0001",
      "parentId": "00000000-0000-0000-0000-00000000000a",
      "schema": "",
      "content": {}
    }
  }
})j";

// The rows also fix which source wins. A trigger schema beats a Parse JSON of the trigger body:
// orderId and status come out, other does not. An empty trigger schema counts as none, and the
// reads are scanned instead. A hint can add a member the schema lacks, so the Switch row gets kind
// behind id. Letter case can matter: TankId gives 70001 and tankid TEST-001, and for TankId the
// name overrides the declared string type. In a type list null is passed over even when it stands
// first, so count gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplePayload,
    ::testing::Values(
        SampleCase{"trigger schema: members in schema order",
                   http_schema_workflow(R"j({"orderId": {"type": "string"}, "createdBy": {"type": "string"},
                       "amount": {"type": "number"}, "items": {"type": "array", "items": {"type": "string"}},
                       "Customer": {"type": "object"}})j"),
                   R"j({
  "orderId": "TEST-001",
  "createdBy": "test-user",
  "amount": 0,
  "items": [
    "text"
  ],
  "Customer": {}
})j"},
        SampleCase{"field name rules, nullable types and untyped properties",
                   http_schema_workflow(R"j({"dateKey": {"type": "string"}, "environmentName": {"type": "string"},
                       "paidAmount": {"type": "string"}, "userName": {"type": "string"},
                       "fileName": {"type": "string"}, "Value": {"type": "string"}, "notes": {},
                       "count": {"type": ["null", "integer"]}, "ModifiedTime": {"type": ["string", "null"]},
                       "flag": {"type": "boolean"}, "specversion": {}, "module": {}, "source": {},
                       "schemaUri": {}, "type": {}, "list": {"type": "array"},
                       "nested": {"properties": {"ÄNAME": {"type": "string"}}}})j"),
                   R"j({
  "dateKey": "2026-01-01T00:00:00Z",
  "environmentName": "dev",
  "paidAmount": "TEST-001",
  "userName": "test-user",
  "fileName": "fileName",
  "Value": "example",
  "notes": "text",
  "count": 0,
  "ModifiedTime": "2026-01-01T00:00:00Z",
  "flag": false,
  "specversion": "1.0",
  "module": "Brenvo",
  "source": "manual",
  "schemaUri": "CloudEvent",
  "type": "com.quennel.event",
  "list": [
    "text"
  ],
  "nested": "text"
})j"},
        SampleCase{"named objects without properties, and with empty properties",
                   http_schema_workflow(R"j({"msg": {"type": "object"}, "data": {"type": "object"},
                       "Content": {"type": "object"}, "emptyMsg": {"type": "object", "properties": {}},
                       "CloudEvent": {"type": "object"}})j"),
                   R"j({
  "msg": {
    "correlationId": "TEST-001",
    "identifier": "TEST-001",
    "parentId": "",
    "schema": "",
    "content": {}
  },
  "data": {
    "msg": {
      "correlationId": "TEST-001",
      "identifier": "TEST-001",
      "parentId": "",
      "content": {}
    }
  },
  "Content": {},
  "emptyMsg": {},
  "CloudEvent": {
    "specversion": "1.0",
    "type": "com.quennel.event",
    "source": "manual",
    "id": "TEST-001",
    "time": "2026-01-01T00:00:00Z",
    "data": {
      "msg": {
        "correlationId": "TEST-001",
        "identifier": "TEST-001",
        "parentId": "",
        "schema": "",
        "content": {}
      }
    }
  }
})j"},
        SampleCase{"Parse JSON with an If equality sets the tested field; envelope gets fixed ids",
                   parse_json_workflow(kCloudEventProps, R"j(, "Check": {"type": "If",
                       "expression": {"and": [{"equals": ["@triggerBody()?['type']", "ORDER"]}]}})j"),
                   kCloudEventOrder},
        SampleCase{"the equality's operands swapped give the same hint",
                   parse_json_workflow(kCloudEventProps, R"j(, "Check": {"type": "If",
                       "expression": {"or": [{"equals": ["ORDER", "@triggerBody()?['type']"]}]}})j"),
                   kCloudEventOrder},
        SampleCase{"an equality with a number, or under greater, gives no hint; not is followed",
                   parse_json_workflow(R"j({"count": {"type": "string"}, "id": {"type": "string"}})j",
                                       R"j(, "Check": {"type": "If", "expression": {
                       "and": [{"equals": ["@triggerBody()?['count']", 5]},
                               {"greater": ["@triggerBody()?['count']", "9"]}],
                       "not": {"equals": ["@triggerBody()?['id']", "X-1"]}}})j"),
                   R"j({
  "count": "text",
  "id": "X-1"
})j"},
        SampleCase{"a Switch stores its first case name at the path, creating the member",
                   parse_json_workflow(R"j({"id": {"type": "string"}})j", R"j(, "Route": {"type": "Switch",
                       "expression": "@triggerBody()?['kind']",
                       "cases": {"Case_A": {"case": "a", "actions": {}}, "Case_B": {"case": "b"}}})j"),
                   R"j({
  "id": "TEST-001",
  "kind": "Case_A"
})j"},
        SampleCase{"a Parse JSON over variables is not used; one in an If's else is found",
                   R"j({"definition": {"triggers": {"manual": {"type": "Request"}}, "actions": {
                       "Vars": {"type": "ParseJson", "inputs": {"content": "@variables('x')",
                                "schema": {"type": "object", "properties": {"wrong": {"type": "string"}}}}},
                       "Cond": {"type": "If", "expression": {}, "actions": {},
                                "else": {"actions": {"Inner": {"type": "ParseJson",
                                   "inputs": {"content": "@items('Loop')",
                                   "schema": {"type": "object", "properties": {"right": {"type": "string"}}}}}}}}}}})j",
                   R"j({
  "right": "text"
})j"},
        SampleCase{"a Parse JSON in a Switch's default is found",
                   R"j({"definition": {"actions": {
                       "Route": {"type": "Switch", "expression": "@triggerBody()?['k']", "cases": {"A": {"actions": {}}},
                                 "default": {"actions": {"P": {"type": "ParseJson",
                                   "inputs": {"content": "@triggerOutputs()?['body']",
                                   "schema": {"type": "object", "properties": {"k": {"type": "string"}}}}}}}}}}})j",
                   R"j({
  "k": "A"
})j"},
        SampleCase{"Service Bus trigger: a lone contentData is unwrapped",
                   parse_json_workflow(
                       R"j({"contentData": {"type": "object", "properties": {"orderId": {"type": "string"}}}})j", "",
                       R"j({"sb": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
                           {"serviceProviderId": "/serviceProviders/serviceBus"}}}})j"),
                   R"j({
  "orderId": "TEST-001"
})j"},
        SampleCase{"Service Bus trigger: a text contentData becomes a quoted JSON text",
                   parse_json_workflow(R"j({"contentData": {"type": "string"}})j", "",
                                       R"j({"sb": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
                           {"serviceProviderId": "/serviceProviders/serviceBus"}}}})j"),
                   R"j("text")j"},
        SampleCase{"Service Bus trigger: contentData beside another member stays wrapped",
                   parse_json_workflow(
                       R"j({"contentData": {"type": "object", "properties": {"orderId": {"type": "string"}}},
                           "sessionId": {"type": "string"}})j",
                       "",
                       R"j({"sb": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
                           {"serviceProviderId": "/serviceProviders/serviceBus"}}}})j"),
                   R"j({
  "contentData": {
    "orderId": "TEST-001"
  },
  "sessionId": "TEST-001"
})j"},
        SampleCase{"placeholders: resourceURI with the default module, numbers and fixed texts",
                   parse_json_workflow(R"j({"resourceURI": {"type": "string"}, "TankId": {"type": "string"},
                       "CompanyId": {}, "StrategyId": {}, "CounterpartyId": {}, "method": {}, "protocol": {},
                       "endpoint": {"type": "string"}, "parentId": {}, "tankid": {}})j",
                                       ""),
                   R"j({
  "resourceURI": "/api/Companies/search",
  "TankId": 70001,
  "CompanyId": 90001,
  "StrategyId": 50000001,
  "CounterpartyId": 90001,
  "method": "POST",
  "protocol": "HTTP",
  "endpoint": "https://api.example.com/test",
  "parentId": "00000000-0000-0000-0000-00000000000a",
  "tankid": "TEST-001"
})j"},
        SampleCase{"placeholders: resourceURI takes the module a property produced",
                   parse_json_workflow(R"j({"module": {"type": "string"}, "resourceURI": {"type": "string"}})j", ""),
                   R"j({
  "module": "Brenvo",
  "resourceURI": "/api/Brenvo/search"
})j"},
        SampleCase{"no schema: triggerBody() reads build nested objects",
                   R"j({"definition": {"triggers": {"r": {"type": "Request"}}, "actions": {"A": {"type": "Compose",
                       "inputs": "@triggerBody()?['order']?['id'] @{triggerBody()?['order']?['createdDate']}",
                       "x": "@triggerBody()?['errorMessage']"}}}})j",
                   R"j({
  "order": {
    "id": "TEST-001",
    "createdDate": "2026-04-29T10:00:00Z"
  },
  "errorMessage": "Something went wrong"
})j"},
        SampleCase{"no schema: a leaf read first stays a leaf",
                   R"j({"definition": {"actions": {"A": {"inputs": "@triggerBody()?['a']"},
                       "B": {"inputs": "@triggerBody()?['a']?['b']"}, "C": {"inputs": "@triggerBody()['Key']"}}}})j",
                   R"j({
  "a": "text",
  "Key": "TEST-001"
})j"},
        SampleCase{"no schema and no reads (recurrence)",
                   R"j({"definition": {"triggers": {"Recurrence": {"type": "Recurrence",
                       "recurrence": {"frequency": "Day", "interval": 1}}}, "actions": {}}})j",
                   "{}"},
        SampleCase{"an empty trigger schema falls through to the expression scan",
                   R"j({"definition": {"triggers": {"manual": {"type": "Request", "inputs": {"schema": {}}}},
                       "actions": {"A": {"inputs": "@triggerBody()?['name']"}}}})j",
                   R"j({
  "name": "text"
})j"},
        SampleCase{"a document without definition is its own definition",
                   R"j({"triggers": {"manual": {"type": "Request", "inputs": {"schema": {"type": "object",
                       "properties": {"id": {"type": "integer"}}}}}}})j",
                   R"j({
  "id": 0
})j"},
        SampleCase{"the trigger's own schema wins over a Parse JSON of the trigger body; enums give their first value",
                   R"j({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http",
                       "inputs": {"schema": {"type": "object", "required": ["orderId", "status"],
                         "properties": {"orderId": {"type": "string"}, "status": {"type": "string", "enum": ["NEW", "OLD"]}}}}}},
                       "actions": {"Parse": {"type": "ParseJson", "inputs": {"content": "@triggerBody()",
                         "schema": {"type": "object", "properties": {"other": {"type": "string"}}}}}}}})j",
                   R"j({
  "orderId": "TEST-001",
  "status": "NEW"
})j"},
        SampleCase{"text that is not JSON", "{not json", "{}"}),
    testing::NamedBy<&SampleCase::label>());

// A sample nested deeper than the reader accepts could not be parsed back, so the builder stops at
// kJsonMaxDepth levels and leaves a text saying how many were cut. The lengths tried are exactly
// the limit, one past it, and a fixed 300.
TEST(SamplePayload, ADeepReadIsCutWhereTheJsonReaderStops) {
  for (std::size_t levels : {kJsonMaxDepth, kJsonMaxDepth + 1, std::size_t{300}}) {
    std::string read = "@triggerBody()";
    // Each pass adds one step: within the limit, two levels give @triggerBody()?['a']?['a'], whose
    // sample is {"a": {"a": "text"}}.
    for (std::size_t i = 0; i < levels; ++i) read += "?['a']";
    const std::string sample =
        sample_for(R"j({"definition": {"actions": {"A": {"type": "Compose", "inputs": ")j" + read + R"j("}}}})j");
    auto parsed = parse_json(sample);
    ASSERT_TRUE(parsed) << levels << " levels: the sample is refused by the reader";
    std::size_t depth = 0;
    const Json* at = &*parsed;
    // The walk ends at the first value that is not an object holding a, which is the leaf compared
    // below.
    while (at->is_object() && at->contains("a")) {
      at = &(*at)["a"];
      ++depth;
    }
    EXPECT_EQ(depth, std::min(levels, kJsonMaxDepth)) << levels;
    // One past the limit, the difference is 1 and the leaf is "(cut: 1 more levels read here)". At
    // the limit itself nothing is cut, so the comparison is strict.
    if (levels > kJsonMaxDepth)
      EXPECT_EQ(*at, Json(fmt::format("(cut: {} more levels read here)", levels - kJsonMaxDepth))) << levels;
    else EXPECT_EQ(*at, Json("text"));
  }
}

// A missing file gives the same {} as one that is not JSON or a workflow that reads nothing, so a
// caller cannot tell these apart from the text.
TEST(SamplePayload, MissingWorkflowGivesEmptyObject) {
  TempDir ws;
  EXPECT_EQ(build_sample_payload(ws.path(), "nope"), "{}");
}

// The folders have a fixed order of preference: logic_apps, then logic-apps, then the workspace
// root. Each file gives a different sample, so the text shows which one was read.
TEST(SamplePayload, ReadsFromTheProjectFolder) {
  TempDir ws;
  testing::write_file(ws / "logic-apps/wf/workflow.json", http_schema_workflow(R"j({"id": {"type": "string"}})j"));
  // A decoy: if it were read first, the sample would be {} and not the id below.
  testing::write_file(ws / "wf/workflow.json", "{}");
  EXPECT_EQ(build_sample_payload(ws.path(), "wf"), "{\n  \"id\": \"TEST-001\"\n}");
  // Added after the first call, so the second must look at the disk again; n in place of id shows
  // that logic_apps now wins.
  testing::write_file(ws / "logic_apps/wf/workflow.json", http_schema_workflow(R"j({"n": {"type": "integer"}})j"));
  EXPECT_EQ(build_sample_payload(ws.path(), "wf"), "{\n  \"n\": 0\n}");
}

// The path holds only the member steps behind the source call; the action name Parse_JSON is not
// part of it. body(...) and item() count as sources, variables(...) does not.
TEST(SamplePayloadParts, ExpressionFieldPath) {
  EXPECT_EQ(expression_field_path("@body('Parse_JSON')?['data']?['id']"), (FieldPath{"data", "id"}));
  EXPECT_EQ(expression_field_path("@item()?['x']"), (FieldPath{"x"}));
  EXPECT_EQ(expression_field_path("@variables('v')?['x']"), std::nullopt);
  // A source with no step after it gives nullopt, not an empty path.
  EXPECT_EQ(expression_field_path("@triggerBody()"), std::nullopt);
}

TEST(SamplePayloadParts, SetPathValue) {
  Json obj = Json::parse(R"j({"a": 1, "b": "leaf", "c": {"d": 2}})j");
  set_path_value(obj, {"a"}, "one");           // replaced in place
  set_path_value(obj, {"b", "x"}, "dropped");  // a non-object on the way drops the value
  set_path_value(obj, {"n", "m"}, true);       // created
  // An empty path names no member; the object stays as it is and is not replaced by the text.
  set_path_value(obj, {}, "dropped");
  set_path_value(obj, {"c", "d"}, 3);
  EXPECT_EQ(obj.dump(), R"j({"a":"one","b":"leaf","c":{"d":3},"n":{"m":true}})j");
}

// Examples chosen from the member's name alone, with no type to go by. ErrorCode gives the error
// text although statusCode gives TEST-001, so Error decides there, not Code.
TEST(SamplePayloadParts, ReadFieldExample) {
  EXPECT_EQ(read_field_example("ErrorCode"), "Something went wrong");
  EXPECT_EQ(read_field_example("statusCode"), "TEST-001");
  EXPECT_EQ(read_field_example("createdTime"), "2026-04-29T10:00:00Z");
  EXPECT_EQ(read_field_example("city"), "text");
}

// The lookup takes the whole dotted name. Comparing the dump rather than the object also pins the
// member order, and the empty messageDetails must be present, not left out.
TEST(SamplePayloadParts, NamedWorkflowErrorObject) {
  EXPECT_EQ(named_object_example("vesk.workflow.error").dump(2), R"j({
  "action": "Upload_to_Tallmark",
  "message": "The service provider action failed with error code 'EmptyFile'",
  "messageDetails": "",
  "workflowStack": [
    {
      "name": "Send-Tallmark-files-broadcast",
      "identifier": "TEST-RUN-001",
      "startTime": "2026-01-01T10:00:00Z",
      "input": {
        "name": "payments/test.txt"
      }
    }
  ]
})j");
}

TEST(SamplePayloadParts, UnwritableValueGivesEmptyObject) {
  // The byte FF never occurs in UTF-8, so the value can be held but not written as JSON; the
  // failure becomes {} and does not reach the caller.
  EXPECT_EQ(to_pretty_json_or_empty(Json("\xff")), "{}");
  // The fallback is for failed writes: an empty array prints as itself.
  EXPECT_EQ(to_pretty_json_or_empty(Json::array()), "[]");
}

}  // namespace
}  // namespace corvane
