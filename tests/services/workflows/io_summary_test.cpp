/*
 * Checks the summary of what a workflow touches, and the sample request body built for it. Table
 * rows assemble workflow JSON from small string helpers, summarize_workflow_io reads it, and
 * describe turns the result into one line of JSON that is compared as text. A second table runs
 * the same path over the workflow files of a sample project and also compares the generated body.
 * Those tests are skipped when the project isn't available. One more test keeps that table equal
 * to the folders on disk, so both share the same vector of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "services/workflows/payload.h"
#include "support/test_support.h"

namespace corvane {
namespace {

// The switch has no default label, so a compiler that checks enum switches can point out a kind
// added later. The "?" after it covers values outside the enumerators.
const char* kind_name(TriggerSummary::Kind k) {
  switch (k) {
    case TriggerSummary::Kind::Other: return "Other";
    case TriggerSummary::Kind::HttpRequest: return "HttpRequest";
    case TriggerSummary::Kind::ServiceBus: return "ServiceBus";
    case TriggerSummary::Kind::Blob: return "Blob";
    case TriggerSummary::Kind::Recurrence: return "Recurrence";
  }
  return "?";
}

// The summary as JSON with its fields in order; lists that are empty are left out so that
// each case shows only what it is about.
std::string describe(const WorkflowIoSummary& s) {
  // The expected texts begin with "trigger", which alphabetical order would put last, so they
  // depend on Json keeping keys in the order they were inserted.
  Json out = Json::object();
  out["trigger"] = kind_name(s.trigger.kind);
  // Replaces the bare kind when there is a text, giving for example "ServiceBus orders-in";
  // without one the kind stands alone, as in "HttpRequest".
  if (!s.trigger.text.empty()) out["trigger"] = std::string(kind_name(s.trigger.kind)) + " " + s.trigger.text;
  auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) out[key] = v;
  };
  list("queues_read", s.queues_read);
  list("queues_sent", s.queues_sent);
  list("containers_read", s.containers_read);
  list("containers_written", s.containers_written);
  list("http_hosts", s.http_hosts);
  list("liquid_maps", s.liquid_maps);
  // Names become keys, so a second entry with an equal name would overwrite the first one's
  // parameters and show up as a difference. A procedure without parameters prints as [].
  for (const auto& p : s.stored_procedures) out["stored_procedures"][p.name] = p.parameters;
  return out.dump();
}

// Both arguments are pasted in as JSON text, so they must be complete objects; "{}" stands for
// none. The j delimiter on the raw strings is needed because expressions such as
// "@parameters('q')" contain )" and would end a plain raw string early.
std::string workflow(const std::string& triggers, const std::string& actions) {
  return R"j({"definition": {"triggers": )j" + triggers + R"j(, "actions": )j" + actions + "}}";
}

// `params` is pasted in as a JSON object, while provider and operation go between quotes without
// escaping, so they must not contain quotes or backslashes.
std::string sp_action(const std::string& provider, const std::string& operation, const std::string& params) {
  return R"j({"type": "ServiceProvider", "inputs": {"parameters": )j" + params +
         R"j(, "serviceProviderConfiguration": {"serviceProviderId": ")j" + provider + R"j(", "operationId": ")j" +
         operation + R"j("}}})j";
}

// With this provider, receive and complete operations are expected under queues read, send and
// publish operations under queues sent. A queue given as an expression shows as "(dynamic)", and
// just once although the trigger and completeMessage both name it. Null or absent names leave no
// further entry.
const std::string kSb = "/serviceProviders/serviceBus";
// An action's container wins over its path: "in" is listed, not "in/x". With a path alone, as in
// copyBlob, "archive/x" is used. The trigger is the other way round and reports "in/{name}.csv"
// although it has a container too. A delete counts as reading.
const std::string kBlob = "/serviceProviders/AzureBlob";
// The operation decides whether a procedure is listed: getRows adds nothing even with a
// storedProcedureName, while ExecuteStoredProcedureV2 under the bare id "sql" does. Brackets and
// outer blanks are removed, so "[dbo].[usp_Load]" and " dbo.usp_Load " are one entry. The first
// one's parameters stay, with leading @ signs dropped: "@Id" and "@@Name" become Id and Name.
const std::string kSql = "/serviceProviders/sql";
// With no trigger at all, the kind stays Other and has no text.
const std::string kNoTrigger = "{}";

// The workflow is an owned string because it is joined together at run time; label and expected
// point at literals, which live as long as the program.
struct SummaryCase {
  const char* label;
  std::string workflow_json;
  const char* expected;
};

class IoSummary : public ::testing::TestWithParam<SummaryCase> {};

// Comparing the whole summary as one text makes an unexpected list fail just like a missing one.
// Text that isn't JSON, or has no definition, must give the empty summary and not an error.
TEST_P(IoSummary, NamesWhatTheWorkflowTouches) {
  EXPECT_EQ(describe(summarize_workflow_io(GetParam().workflow_json)), GetParam().expected) << GetParam().label;
}

// In the connector row, a path ending in /messages counts as sending even with method get, as for
// "jobs"; "/messages/head" counts as reading. A quoted name inside encodeURIComponent is unwrapped
// to "orders", but @{q} has no literal name and adds nothing. In the nested row, "default" is
// written after "cases" yet visited before it, so host c comes ahead of d. A recurrence falls back
// to interval 1 when the interval is absent or a text, and to "?" when the frequency is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, IoSummary,
    ::testing::Values(
        SummaryCase{
            "Service Bus trigger and send action",
            workflow(R"j({"t": )j" + sp_action(kSb, "receiveQueueMessages", R"j({"queueName": "orders-in"})j") + "}",
                     R"j({"s": )j" + sp_action(kSb, "sendMessage", R"j({"entityName": "orders-out"})j") + "}"),
            R"j({"trigger":"ServiceBus orders-in","queues_read":["orders-in"],"queues_sent":["orders-out"]})j"},
        SummaryCase{
            "Service Bus queues given as expressions",
            workflow(R"j({"t": )j" + sp_action(kSb, "receiveQueueMessages", R"j({"queueName": "@parameters('q')"})j") +
                         "}",
                     R"j({"r": )j" + sp_action(kSb, "completeMessage", R"j({"queueName": "@parameters('q')"})j") +
                         R"j(, "s": )j" + sp_action(kSb, "publishEvent", R"j({"entityName": "@parameters('t')"})j") +
                         R"j(, "n": )j" + sp_action(kSb, "sendMessage", R"j({"queueName": null})j") + R"j(, "m": )j" +
                         sp_action(kSb, "sendMessage", R"j({"message": "x"})j") + "}"),
            R"j({"trigger":"ServiceBus","queues_read":["(dynamic)"],"queues_sent":["(dynamic)"]})j"},
        SummaryCase{
            "recurrence with interval and frequency",
            workflow(R"j({"r": {"type": "Recurrence", "recurrence": {"interval": 15, "frequency": "Minute"}}})j", "{}"),
            R"j({"trigger":"Recurrence every 15 Minute"})j"},
        SummaryCase{"recurrence without recurrence", workflow(R"j({"r": {"type": "recurrence"}})j", "{}"),
                    R"j({"trigger":"Recurrence every 1 ?"})j"},
        SummaryCase{
            "recurrence with a text interval",
            workflow(R"j({"r": {"type": "Recurrence", "recurrence": {"interval": "15", "frequency": "Hour"}}})j", "{}"),
            R"j({"trigger":"Recurrence every 1 Hour"})j"},
        SummaryCase{
            "blob trigger reports the path; blob action the container",
            workflow(R"j({"t": )j" +
                         sp_action(kBlob, "whenABlobIsAdded", R"j({"path": "in/{name}.csv", "containerName": "in"})j") +
                         "}",
                     R"j({"a": )j" + sp_action(kBlob, "readBlob", R"j({"containerName": "in", "path": "in/x"})j") +
                         R"j(, "d": )j" + sp_action(kBlob, "deleteBlob", R"j({"containerName": "trash"})j") +
                         R"j(, "u": )j" + sp_action(kBlob, "uploadBlob", R"j({"containerName": "out"})j") +
                         R"j(, "c": )j" + sp_action(kBlob, "copyBlob", R"j({"path": "archive/x"})j") + "}"),
            R"j({"trigger":"Blob in/{name}.csv","containers_read":["in/{name}.csv","in","trash"],)j"
            R"j("containers_written":["out","archive/x"]})j"},
        SummaryCase{
            "stored procedures: brackets stripped, one entry per name",
            workflow(kNoTrigger,
                     R"j({"a": )j" +
                         sp_action(kSql, "executeStoredProcedure",
                                   R"j({"storedProcedureName": "[dbo].[usp_Load]",
                                                         "storedProcedureParameters": {"@Id": 1, "@@Name": "x"}})j") +
                         R"j(, "b": )j" +
                         sp_action(kSql, "executeStoredProcedure",
                                   R"j({"storedProcedureName": " dbo.usp_Load ",
                                                              "storedProcedureParameters": {"Other": 1}})j") +
                         R"j(, "q": )j" + sp_action(kSql, "executeQuery", R"j({"query": "SELECT 1"})j") +
                         R"j(, "f": )j" +
                         sp_action("sql", "ExecuteStoredProcedureV2", R"j({"procedure": "[sales].[Refresh]"})j") +
                         R"j(, "g": )j" + sp_action(kSql, "getRows", R"j({"storedProcedureName": "nope"})j") + "}"),
            R"j({"trigger":"Other","stored_procedures":{"dbo.usp_Load":["Id","Name"],"sales.Refresh":[]}})j"},
        SummaryCase{
            "HTTP hosts: expressions skipped, localhost with port kept",
            workflow(R"j({"manual": {"type": "Request", "kind": "Http"}})j",
                     R"j({"e": {"type": "Http", "inputs": {"uri": "@{parameters('baseUrl')}/orders"}},
                                 "l": {"type": "Http", "inputs": {"uri": "http://localhost:7075/api/orders?code=1"}},
                                 "n": {"type": "Http", "inputs": {"uri": "localhost:7071/api/x"}},
                                 "u": {"type": "HTTP", "inputs": {"url": "https://api.contoso.test?x=1"}},
                                 "d": {"type": "Http", "inputs": {"uri": "http://localhost:7075/other"}}})j"),
            R"j({"trigger":"HttpRequest","http_hosts":["localhost:7075","localhost:7071","api.contoso.test"]})j"},
        SummaryCase{"managed connector paths name queues and topics",
                    workflow(kNoTrigger,
                             R"j({"a": {"type": "ApiConnection", "inputs": {"method": "post",
                                     "path": "/@{encodeURIComponent(encodeURIComponent('x'))}/queues/@{encodeURIComponent('orders')}/messages"}},
                                 "b": {"type": "ApiConnection", "inputs": {"method": "get",
                                     "path": "/topics/alerts/subscriptions/s/messages/head"}},
                                 "c": {"type": "ApiConnection", "inputs": {"method": "get", "path": "/queues/jobs/messages"}},
                                 "d": {"type": "ApiConnection", "inputs": {"method": "get", "path": "/queues/@{q}/peek"}},
                                 "e": {"type": "ApiConnection", "inputs": {"path": "/v2/Mail"}},
                                 "f": {"type": "ApiConnection", "inputs": {"method": "delete",
                                     "path": "/queues/@{encodeURIComponent(\"dq\")}/x"}}})j"),
                    R"j({"trigger":"Other","queues_read":["alerts","dq"],"queues_sent":["orders","jobs"]})j"},
        SummaryCase{"Liquid maps from either place",
                    workflow(kNoTrigger,
                             R"j({"a": {"type": "Liquid", "inputs": {"map": {"name": "OrderToInvoice"}}},
                                 "b": {"type": "Liquid", "inputs": {"integrationAccount": {"map": {"name": "Other"}}}},
                                 "c": {"type": "Liquid", "inputs": {"map": {"name": "@parameters('m')"}}}})j"),
                    R"j({"trigger":"Other","liquid_maps":["OrderToInvoice","Other"]})j"},
        SummaryCase{
            "nested actions: else, default, cases and scopes, in that order",
            workflow(kNoTrigger,
                     R"j({"if": {"type": "If", "actions": {"a1": {"type": "Http", "inputs": {"uri": "http://a"}}},
                                        "else": {"actions": {"a2": {"type": "Http", "inputs": {"uri": "http://b"}}}}},
                                 "sw": {"type": "Switch", "cases": {"c": {"actions": {"a3": {"type": "Http", "inputs": {"uri": "http://d"}}}}},
                                        "default": {"actions": {"a4": {"type": "Http", "inputs": {"uri": "http://c"}}}}},
                                 "loop": {"type": "Foreach", "actions": {"scope": {"type": "Scope",
                                        "actions": {"a5": {"type": "Http", "inputs": {"uri": "http://e"}}}}}}})j"),
            R"j({"trigger":"Other","http_hosts":["a","b","c","d","e"]})j"},
        SummaryCase{"the last of two triggers decides; both add their queues",
                    workflow(R"j({"one": )j" + sp_action(kSb, "receive", R"j({"queueName": "q1"})j") +
                                 R"j(, "two": {"type": "Request"}})j",
                             "{}"),
                    R"j({"trigger":"HttpRequest","queues_read":["q1"]})j"},
        SummaryCase{"a definition-less document gives the empty summary",
                    R"j({"triggers": {"manual": {"type": "Request"}}, "actions": {}})j", R"j({"trigger":"Other"})j"},
        SummaryCase{"text that is not JSON", "{{", R"j({"trigger":"Other"})j"}),
    testing::NamedBy<&SummaryCase::label>());

TEST(IoSummaryParts, UrlHost) {
  // The port stays part of the host; path and query are cut off.
  EXPECT_EQ(url_host("http://localhost:7075/api/orders?code=1"), "localhost:7075");
  // The scheme is optional, so the colon before a port must not be taken for one.
  EXPECT_EQ(url_host("localhost:7071/api/x"), "localhost:7071");
  // A question mark ends the host even when no slash comes before it.
  EXPECT_EQ(url_host("https://h?x=1"), "h");
  // An expression in the host place is known only when the workflow runs, so there is no host to
  // name.
  EXPECT_EQ(url_host("https://@{parameters('h')}/x"), std::nullopt);
  // An empty host gives no value, which keeps blank entries out of the host list.
  EXPECT_EQ(url_host("https:///x"), std::nullopt);
  EXPECT_EQ(url_host("a://b://c"), "b");
}

// A literal is a non-empty string that doesn't start with @, the mark of a workflow expression.
// Anything else tried here gives nullopt, so a caller has one test for "no usable name".
TEST(IoSummaryParts, LiteralText) {
  EXPECT_EQ(literal_text(Json("orders")), "orders");
  EXPECT_EQ(literal_text(Json("")), std::nullopt);
  EXPECT_EQ(literal_text(Json("@x")), std::nullopt);
  // Numbers are not turned into text: 5 gives no value, not "5".
  EXPECT_EQ(literal_text(Json(5)), std::nullopt);
}

// Actions may come as an array of objects as well as one object. The stray 3 between them is
// passed over without stopping the walk, so y is still found after x.
TEST(IoSummaryParts, ClassifyActionsTakesArrays) {
  // Results are added to this summary, which the caller owns and passes by reference.
  WorkflowIoSummary s;
  classify_actions(Json::parse(R"j([{"a": {"type": "Http", "inputs": {"uri": "http://x"}}}, 3,
                                   {"b": {"type": "Http", "inputs": {"uri": "http://y"}}}])j"),
                   s);
  EXPECT_EQ(s.http_hosts, (std::vector<std::string>{"x", "y"}));
}

// The Parse JSON schema of the sample project's customer record; the If on languageCode
// tests it against the empty text.
std::string customer_sample(const char* language_code) {
  // The argument is pasted in as JSON, so callers supply its quotes as well: two quote characters
  // for the empty text, or "text" with quotes around it. Key order and the two-blank indent
  // matter, because the body is compared character by character.
  return std::string(R"j({
  "id": 0,
  "title": "text",
  "firstName": "firstName",
  "lastName": "lastName",
  "dateOfBirth": "2026-01-01T00:00:00Z",
  "languageCode": )j") +
         language_code + R"j(,
  "address": {
    "line1": "text",
    "line2": "text",
    "line3": "text",
    "town": "text",
    "county": "text",
    "postcode": "text",
    "countryCode": "text",
    "countryName": "countryName"
  }
})j";
}

// The trigger schema of the two HTTP samples: no placeholder pass on this path.
const char* kHttpCustomerRequest = R"j({
  "correlationId": "TEST-001",
  "customerId": 0,
  "id": "TEST-001",
  "resourceId": "TEST-001",
  "resourceURI": "text",
  "sourceSystem": "text",
  "timestamp": "2026-01-01T00:00:00Z",
  "type": "com.quennel.event"
})j";

// Every workflow of a real sample project, read from its own files.
struct CorpusCase {
  // Folder name below the project root; it also names the test, so it must be unique in the table.
  const char* workflow;
  // Expected summary in the one-line form that describe prints.
  const char* summary;
  // Expected sample body, owned because some rows build it with customer_sample.
  std::string sample;
};

class CorpusWorkflows : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusWorkflows, SummaryAndSampleBody) {
  // Comes before any use of the project's path, so a machine without the samples reports a skip
  // and not a failure.
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  const auto root = testing::corpus("logicappunit-samples");
  // A fatal check: with a wrong folder name the test ends here and prints the root it searched,
  // instead of comparing results for a file that isn't there.
  ASSERT_TRUE(std::filesystem::exists(root / GetParam().workflow / "workflow.json")) << root;
  const std::string text = testing::read_file(root / GetParam().workflow / "workflow.json");
  EXPECT_EQ(describe(summarize_workflow_io(text)), GetParam().summary);
  // The builder gets the root and the folder name, not the text read above, so its own way of
  // finding the workflow is tested too.
  EXPECT_EQ(build_sample_payload(root, GetParam().workflow), GetParam().sample);
}

// Keep the rows sorted by folder name in byte order, because the coverage test compares them
// unsorted with a sorted listing. "http-with-managed-identity-workflow" therefore comes before
// "http-workflow": i sorts before o.
const std::vector<CorpusCase> kCorpusCases = {
    // The SQL action runs a query, not a procedure, so no procedure is listed.
    CorpusCase{"built-in-connector-workflow",
               R"j({"trigger":"ServiceBus pending-queue","queues_read":["pending-queue"],)j"
               R"j("queues_sent":["customer-topic"]})j",
               customer_sample(R"j("")j")},
    CorpusCase{"call-data-mapper-workflow", R"j({"trigger":"HttpRequest"})j", "{}"},
    CorpusCase{"call-local-function-workflow", R"j({"trigger":"HttpRequest"})j", "{}"},
    // Every HTTP address comes from a parameter, so no host is named.
    CorpusCase{"fluent-workflow", R"j({"trigger":"HttpRequest"})j", "{}"},
    CorpusCase{"http-async-workflow", R"j({"trigger":"HttpRequest"})j", kHttpCustomerRequest},
    CorpusCase{"http-chunking-workflow", R"j({"trigger":"Recurrence every 1 Day"})j", "{}"},
    CorpusCase{"http-with-managed-identity-workflow", R"j({"trigger":"HttpRequest"})j", "{}"},
    CorpusCase{"http-workflow", R"j({"trigger":"HttpRequest"})j", kHttpCustomerRequest},
    CorpusCase{"inline-script-workflow", R"j({"trigger":"HttpRequest"})j", "{\n  \"name\": \"name\"\n}"},
    // Child-workflow calls and the storage-queue action have no list of their own;
    // the blob trigger's path and the deleted blob's container are the same name.
    CorpusCase{"invoke-workflow", R"j({"trigger":"Blob customers","containers_read":["customers"]})j",
               "{\n  \"name\": \"text\"\n}"},
    CorpusCase{"loop-workflow", R"j({"trigger":"HttpRequest"})j", "{\n  \"numberOfIterations\": 0\n}"},
    CorpusCase{"managed-api-connector-workflow", R"j({"trigger":"HttpRequest"})j", customer_sample(R"j("text")j")},
    // The blob names come from the request path, so nothing literal is written.
    CorpusCase{"stateless-workflow", R"j({"trigger":"HttpRequest"})j", "{}"}};

// ValuesIn makes one test per row, so a new row needs no other registration.
INSTANTIATE_TEST_SUITE_P(LogicAppUnitSamples, CorpusWorkflows, ::testing::ValuesIn(kCorpusCases),
                         testing::NamedBy<&CorpusCase::workflow>());

// The table above covers every workflow folder of the sample project.
TEST(CorpusWorkflowsCoverage, EveryWorkflowIsInTheTable) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  const auto root = testing::corpus("logicappunit-samples");
  std::vector<std::string> on_disk;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    // Other folders and files of the project have no workflow.json directly below them and are
    // left out.
    if (std::filesystem::exists(e.path() / "workflow.json")) on_disk.push_back(e.path().filename().string());
  }
  // A directory iterator gives entries in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> in_table;
  // Names are taken in table order on purpose: a row in the wrong place fails just like a missing
  // one.
  for (const auto& c : kCorpusCases) in_table.push_back(c.workflow);
  // A workflow added to the samples needs a new row above and a higher count here.
  EXPECT_EQ(on_disk.size(), 13u);
  EXPECT_EQ(in_table, on_disk);
}

}  // namespace
}  // namespace corvane
