#include "services/workflows/workflows.h"
#include "services/workflows/answer_faults.h"
#include "services/workflows/run_list_reader.h"

#include <gtest/gtest.h>

#include "mgmt_test_support.h"

namespace corvane {
namespace {

using testing::MgmtHost;
using testing::run_op;
using testing::UseHost;

constexpr const char* kRun2 = "08584000000000000000002";

Json basic_scenario() { return Json::parse(testing::read_file(testing::peer("mgmt_host/scenarios/basic.json"))); }

template <class T>
std::vector<std::string> names(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

class ManagementClient : public ::testing::Test {
 protected:
  MgmtHost host{basic_scenario()};
  UseHost use{host};

  // A scripted answer for one path under the management base.
  void answer(const std::string& method, const std::string& path, int status, std::string body,
              std::string content_type = "application/json") {
    host.add_route(
        {{"method", method}, {"path", path}, {"status", status}, {"body", body}, {"content_type", content_type}});
  }
};

TEST_F(ManagementClient, ListWorkflowsSortsByLowerCasedNameAndReadsEachElement) {
  auto list = run_op(list_workflows());
  ASSERT_TRUE(list) << list.error();
  // Alpha and alpha tie after lower-casing and keep the host's order; elements without a
  // string name are left out.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"Alpha", "alpha", "beta", "empty-runs", "sched"}));
  const auto& upper = (*list)[0];
  EXPECT_EQ(upper.trigger_name, "When_messages_are_available");
  EXPECT_EQ(upper.trigger_type, "ServiceProvider");
  EXPECT_EQ(upper.service_provider_id, "/serviceProviders/serviceBus");
  EXPECT_EQ(upper.error, "Connection serviceBus is missing");
  EXPECT_FALSE(upper.healthy);
  const auto& lower = (*list)[1];
  EXPECT_EQ(lower, (WorkflowItem{"alpha", "manual", "Unknown", std::nullopt, "plain error text", false, true}));
  const auto& beta = (*list)[2];
  EXPECT_EQ(beta.trigger_name, "manual");  // the first of two triggers
  EXPECT_EQ(beta.trigger_type, "Request");
  EXPECT_FALSE(beta.service_provider_id);
  EXPECT_FALSE(beta.error);
  EXPECT_TRUE(beta.healthy);
  EXPECT_FALSE((*list)[4].disabled);  // "isDisabled": "true" is a string, not a boolean
}

TEST_F(ManagementClient, ListWorkflowsBodies) {
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> names;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {R"({"value": [{"name": "b"}, {"name": "a"}]})", std::vector<std::string>{"a", "b"}, ""},
      // A raw form feed inside a string is dropped before parsing.
      {"[{\"name\": \"fo\frm\"}]", std::vector<std::string>{"form"}, ""},
      // A C1 control character (U+0085) too.
      {"[{\"name\": \"n\xC2\x85x\"}]", std::vector<std::string>{"nx"}, ""},
      {R"([{"name": "a", "note": "Function host is not running."}])", std::nullopt, "host-not-ready"},
      // A tab stays and then fails the parse.
      {"[{\"name\": \"a\tb\"}]", std::nullopt, "Parse error: "},
      {R"({"error": {"code": "X", "message": "m"}})", std::nullopt,
       R"(Unexpected response shape: {"error":{"code":"X","message":"m"}})"},
      {"[]", std::vector<std::string>{}, ""},
  };
  for (const auto& c : cases) {
    host.control("DELETE", "requests");
    answer("GET", "/workflows", 200, c.body);
    auto list = run_op(list_workflows());
    if (c.names) {
      ASSERT_TRUE(list) << c.body << ": " << list.error();
      EXPECT_EQ(names(*list), *c.names) << c.body;
    } else {
      ASSERT_FALSE(list) << c.body;
      EXPECT_EQ(list.error().rfind(c.error_prefix, 0), 0u) << list.error();
      if (c.error_prefix == "host-not-ready") {
        EXPECT_EQ(list.error(), "host-not-ready");
      }
    }
  }
}

TEST_F(ManagementClient, ListWorkflowsMessagesCutTheBody) {
  // 400 characters of a parse error's body, counted in characters, not bytes.
  std::string long_text = "not json " + std::string(500, 'x');
  answer("GET", "/workflows", 500, long_text, "text/plain");
  auto list = run_op(list_workflows());
  ASSERT_FALSE(list);
  auto at = list.error().find(" — host returned: ");
  ASSERT_NE(at, std::string::npos) << list.error();
  EXPECT_EQ(list.error().substr(at + std::string(" — host returned: ").size()), long_text.substr(0, 400));

  // The shape message keeps at most 200 bytes and never splits a character.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "é";
  answer("GET", "/workflows", 200, Json{{"note", wide}}.dump());
  list = run_op(list_workflows());
  ASSERT_FALSE(list);
  std::string shown = list.error().substr(std::string("Unexpected response shape: ").size());
  EXPECT_LE(shown.size(), 200u);
  EXPECT_GE(shown.size(), 199u);
  EXPECT_EQ(json_compact(Json{{"note", wide}}).rfind(shown, 0), 0u);
}

TEST(ManagementClientDown, ListWorkflowsWithNoHost) {
  UseHost use("http://127.0.0.1:1/runtime/webhooks/workflow/api/management");
  auto list = run_op(list_workflows());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().rfind("Cannot reach func start: ", 0), 0u) << list.error();
  auto status = run_op(get_workflow_status("x"));
  EXPECT_EQ(status, std::vector<std::string>{"  hint: func management API did not respond — is func still running?"});
}

TEST_F(ManagementClient, WorkflowStatusHints) {
  EXPECT_EQ(run_op(get_workflow_status("missing"))[0].rfind("  hint: workflow is NOT in the runtime registry", 0), 0u);
  EXPECT_EQ(run_op(get_workflow_status("beta"))[0],
            "  hint: workflow IS registered in the runtime but run history is inaccessible — Azurite table storage "
            "may be corrupted. " +
                std::string(AZURITE_RESET_HINT));
}

TEST_F(ManagementClient, CallbackUrlAndItsPost) {
  auto url = run_op(get_trigger_callback_url("beta", "manual"));
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->rfind(host.origin() + "/api/beta/triggers/manual/invoke?", 0), 0u) << *url;
  auto reqs = host.requests();
  EXPECT_EQ(reqs.back()["method"], "POST");
  EXPECT_EQ(reqs.back()["path"],
            "/runtime/webhooks/workflow/api/management/workflows/beta/triggers/manual/listCallbackUrl");
  EXPECT_EQ(reqs.back()["content_type"], "application/json");

  // The launcher posts the body to it through the shared client; the host starts a run.
  HttpRequest post;
  post.method = "POST";
  post.url = *url;
  post.headers.add("Content-Type", "application/json");
  post.body = R"({"id": 1})";
  auto res = management_http_client().send(post);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 202);
  auto run_id = res->headers.get("x-ms-workflow-run-id");
  ASSERT_TRUE(run_id);
  auto runs = run_op(list_runs("beta"));
  ASSERT_TRUE(runs) << runs.error();
  EXPECT_EQ(runs->front().name, *run_id);
  EXPECT_EQ(runs->front().properties.status, "Running");
}

TEST_F(ManagementClient, CallbackUrlShapes) {
  const std::string path = "/workflows/beta/triggers/manual/listCallbackUrl";
  struct Case {
    std::string body;
    std::expected<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"value": 5})", std::unexpected(R"(Unexpected callbackUrl shape: {"value":5})")},
      {R"("http://x/cb")", "http://x/cb"},
      {R"({"value": "http://x/v", "error": {"message": "nope"}})", std::unexpected("nope")},
  };
  for (const auto& c : cases) {
    answer("POST", path, 200, c.body);
    EXPECT_EQ(run_op(get_trigger_callback_url("beta", "manual")), c.want) << c.body;
  }
}

TEST_F(ManagementClient, RunTriggerFiresAndRunsFinishOverTime) {
  ASSERT_TRUE(run_op(run_trigger("sched", "Recurrence", "  \n")));
  EXPECT_EQ(host.requests().back()["body"], "null");  // white space alone is sent as null
  auto runs = run_op(list_runs("sched"));
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().properties.status, "Running");
  EXPECT_FALSE(runs->front().properties.end_time);

  host.control("POST", "advance", {{"ms", 600}});
  auto actions = run_op(list_run_actions("sched", runs->front().name));
  ASSERT_TRUE(actions) << actions.error();
  ASSERT_EQ(names(*actions), std::vector<std::string>{"Compose"});
  EXPECT_EQ(actions->front().properties.status, "Succeeded");
  EXPECT_EQ(host.requests().back()["path"].get<std::string>().substr(
                std::string("/runtime/webhooks/workflow/api/management").size()),
            "/workflows/sched/runs/" + runs->front().name + "/actions?$expand=outputLinks");

  host.control("POST", "advance", {{"ms", 600}});
  runs = run_op(list_runs("sched"));
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->front().properties.status, "Succeeded");
  EXPECT_TRUE(runs->front().properties.end_time);

  ASSERT_TRUE(run_op(run_trigger("sched", "Recurrence", R"({"a": [1, 2]})")));
  EXPECT_EQ(host.requests().back()["body"], R"({"a":[1,2]})");
}

TEST_F(ManagementClient, RunTriggerFailures) {
  // No such trigger: a 404 with no body.
  EXPECT_EQ(run_op(run_trigger("beta", "nope", "{}")), std::unexpected(std::string("HTTP 404 Not Found")));
  EXPECT_EQ(run_op(run_trigger("missing", "manual", "{}")),
            std::unexpected(std::string(
                "The workflow 'missing' could not be found. — if all workflows fail, check AzureWebJobsStorage in "
                "Connections → Blob (set to 'UseDevelopmentStorage=true' for Azurite) and restart func")));
  answer("POST", "/workflows/beta/triggers/manual/run", 470, "");
  EXPECT_EQ(run_op(run_trigger("beta", "manual", "{}")),
            std::unexpected(std::string("HTTP 470 <unknown status code>")));

  // A body that is not JSON is refused, and nothing is sent.
  host.control("DELETE", "requests");
  auto refused = run_op(run_trigger("beta", "manual", "{not json"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Request body is not valid JSON: ", 0), 0u) << refused.error();
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(ManagementClient, ListRunsKeepsTheReadableRunsInHostOrder) {
  auto runs = run_op(list_runs("beta"));
  ASSERT_TRUE(runs) << runs.error();
  EXPECT_EQ(names(*runs), (std::vector<std::string>{kRun2, "08584000000000000000001"}));
  EXPECT_EQ(runs->back().properties, (RunProperties{"Failed", "2024-05-01T10:00:00.0000000Z", std::nullopt}));
  auto empty = run_op(list_runs("empty-runs"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ManagementClient, ListRunsExplainsAnUnknownWorkflow) {
  EXPECT_EQ(run_op(list_runs("missing")),
            std::unexpected(std::string(
                "Workflow not in runtime registry — the Logic Apps runtime may not have finished starting, or a "
                "connection prevented it from registering this workflow. Check func start output for errors, or try "
                "restarting func.")));
  // Known to the host but without runtime state.
  answer("GET", "/workflows/beta/runs", 404, R"({"error": {"code": "WorkflowNotFound", "message": "gone"}})");
  EXPECT_EQ(run_op(list_runs("beta")),
            std::unexpected("Workflow is defined but its runtime state is missing — the Logic Apps runtime could not "
                            "initialise its storage tables in Azurite. " +
                            std::string(AZURITE_RESET_HINT)));
}

TEST_F(ManagementClient, ListRunActionsLeavesOutFailingElements) {
  auto actions = run_op(list_run_actions("beta", kRun2));
  ASSERT_TRUE(actions) << actions.error();
  EXPECT_EQ(names(*actions), (std::vector<std::string>{"Compose", "Response"}));
  EXPECT_EQ(actions->back().properties.error, (ActionError{"ActionFailed", "The action failed."}));
  answer("GET", std::string("/workflows/beta/runs/") + kRun2 + "/actions?$expand=outputLinks", 500,
         R"({"error": {"code": "InternalError", "message": "boom"}})");
  EXPECT_EQ(run_op(list_run_actions("beta", kRun2)), std::unexpected(std::string("InternalError: boom")));
}

TEST_F(ManagementClient, ActionInputsAndOutputsFromTheirLinks) {
  auto doc = run_op(get_action_io("beta", kRun2, "Compose"));
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["properties"]["inputs"], "hello world");  // a link that answers text
  EXPECT_EQ((*doc)["properties"]["outputs"], Json::parse(R"({"body": {"ok": true}})"));

  auto unreachable = run_op(get_action_io("beta", kRun2, "Response"));
  ASSERT_TRUE(unreachable);
  EXPECT_EQ((*unreachable)["properties"]["inputs"].get<std::string>().rfind("<fetch error: ", 0), 0u);
  EXPECT_FALSE((*unreachable)["properties"].contains("outputs"));

  auto plain = run_op(get_action_io("beta", kRun2, "Plain"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, basic_scenario()["action_docs"][std::string("beta/") + kRun2 + "/Plain"]);

  // An error body of the host is the document.
  auto missing = run_op(get_action_io("beta", kRun2, "Nope"));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"]["code"], "WorkflowRunActionNotFound");
}

TEST_F(ManagementClient, NamesArePercentEncodedPathSegments) {
  const std::string odd = "a b?c#d%e/f";
  host.control("POST", "workflows", Json::array({{{"name", odd}, {"triggers", {{"t/1", {{"type", "Request"}}}}}}}));
  ASSERT_TRUE(run_op(run_trigger(odd, "t/1", "{}")));
  EXPECT_EQ(host.requests().back()["path"],
            "/runtime/webhooks/workflow/api/management/workflows/a%20b%3Fc%23d%25e%2Ff/triggers/t%2F1/run");
  auto runs = run_op(list_runs(odd));
  ASSERT_TRUE(runs) << runs.error();
  EXPECT_EQ(runs->size(), 1u);
}

TEST(ParseValueList, Bodies) {
  EXPECT_EQ(parse_value_list<RunItem>(Json::parse(R"({"error": {"code": "Busy"}})")),
            std::unexpected(std::string("Busy: Busy")));
  auto not_found =
      parse_value_list<ActionItem>(Json::parse(R"({"error": {"code": "WorkflowNotFound", "message": "m"}})"));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().rfind("Workflow not found — if this happens for every workflow", 0), 0u);
  EXPECT_EQ(not_found.error().substr(not_found.error().size() - 4), " (m)");
  EXPECT_EQ(parse_value_list<RunItem>(Json::parse(R"({"error": {"message": "m"}})")),
            std::unexpected(std::string(R"(Unexpected response shape: {"error":{"message":"m"}})")));
  auto reps = parse_value_list<RepetitionItem>(
      Json::parse(R"({"value": [{"name": "0", "properties": {"status": "Succeeded"}}, 7], "nextLink": "x"})"));
  ASSERT_TRUE(reps);
  EXPECT_EQ(names(*reps), std::vector<std::string>{"0"});
  EXPECT_EQ(parse_value_list<RunItem>(Json::array()), std::vector<RunItem>{});
}

// The fast reader gives the general reader's items whenever it takes a body, and leaves
// every error body, other shape and non-JSON text to it.
TEST(ReadValueListFast, AgreesWithTheGeneralReader) {
  const std::vector<std::string> lists = {
      R"([])",
      R"({"value": []})",
      R"({"value": [{"name": "r1", "properties": {"status": "Running", "startTime": "t0", "endTime": null}}], "nextLink": "n"})",
      R"([{"name": "r1", "properties": {"status": "Failed"}}, 7, "x", null, {"name": "r2"}])",
      R"({"value": [{"name": 3, "properties": {"status": "Failed"}}, {"name": "ok", "properties": {"status": "Succeeded"}}]})",
      R"({"value": [{"name": "a", "properties": {"status": "Failed", "error": {"code": "E", "message": null}, "code": "BadRequest", "type": "Http"}}]})",
      R"({"value": [{"name": "a", "properties": {"status": "Failed", "error": "text"}}, {"name": "b", "properties": {"status": "S", "error": null}}]})",
      R"({"value": [{"name": "a", "properties": {"status": "S", "startTime": 5}}, {"name": "é ✓", "properties": {"status": "S\u00e9"}}]})",
      R"({"value": [{"name": "a", "properties": []}, {"name": "b", "properties": {"status": "S", "error": {"code": 1}}}]})",
      // Repeated keys: the last one counts, at every level.
      R"({"value": [{"name": 1, "properties": {"status": "X"}, "name": "a", "properties": {"status": 2, "status": "S", "endTime": "e", "endTime": null}}]})",
      R"({"value": [{"name": "a", "properties": {"status": "S", "error": {"code": "E", "code": null, "message": "m"}, "type": 1, "type": "Http"}}]})",
      R"({"value": [{"name": "a", "name": 7, "properties": {"status": "S"}}, {"name": "b", "properties": {"status": "S"}, "properties": 3}]})",
  };
  for (const auto& body : lists) {
    SCOPED_TRACE(body);
    auto runs = read_value_list_fast<RunItem>(body);
    auto actions = read_value_list_fast<ActionItem>(body);
    auto reps = read_value_list_fast<RepetitionItem>(body);
    ASSERT_TRUE(runs && actions && reps);
    EXPECT_EQ(*runs, parse_value_list<RunItem>(Json::parse(body)).value());
    EXPECT_EQ(*actions, parse_value_list<ActionItem>(Json::parse(body)).value());
    EXPECT_EQ(*reps, parse_value_list<RepetitionItem>(Json::parse(body)).value());
  }
  const std::vector<std::string> left = {
      R"({"error": {"code": "WorkflowNotFound", "message": "m"}, "value": []})",
      R"({"error": null, "value": []})",
      R"({"value": {}})",
      R"({"values": []})",
      R"("text")",
      R"({"value": [})",
      "",
      "{\"value\": [{\"name\": \"\xff\"}]}",
  };
  for (const auto& body : left) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(read_value_list_fast<RunItem>(body));
  }
  // Both readers stop at the same depth.
  auto nested = [](std::size_t depth) {
    const std::size_t inner = depth - 4;  // the object, "value", the item and its properties
    return R"({"value": [{"name": "a", "properties": {"status": "S", "x": )" + std::string(inner, '[') +
           std::string(inner, ']') + "}}]}";
  };
  for (std::size_t depth : {kJsonMaxDepth - 1, kJsonMaxDepth, kJsonMaxDepth + 1, kJsonMaxDepth + 2}) {
    SCOPED_TRACE(depth);
    const bool general = parse_json(nested(depth)).has_value();
    auto fast = read_value_list_fast<RunItem>(nested(depth));
    EXPECT_EQ(fast.has_value(), general);
    if (fast) {
      EXPECT_EQ(names(*fast), std::vector<std::string>{"a"});
    }
  }
  EXPECT_TRUE(parse_json(nested(kJsonMaxDepth)));
  EXPECT_FALSE(parse_json(nested(kJsonMaxDepth + 1)));
}


// What the console says was wrong with an answer that came but could not be read.
TEST(UnreadableAnswerKind, Table) {
  struct Case {
    const char* error;
    std::optional<std::string_view> kind;
  };
  const Case cases[] = {
      {"Parse error: parse error at line 1, column 27: syntax error — host returned: [{", "not valid JSON"},
      {"parse error at line 1, column 257: nested deeper than 256 levels", "nested too deep"},
      {"Answer too large: the host's workflow list is over 64 MB — not read.", "too large"},
      {"answer too large", "too large"},
      {R"(Unexpected response shape: {"error":{}})", "of an unexpected shape"},
      {"Cannot reach func start: Connection refused", std::nullopt},
      {"host-not-ready", std::nullopt},
      {"timed out", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unreadable_answer_kind(c.error), c.kind) << c.error;
}

}  // namespace

}  // namespace corvane
