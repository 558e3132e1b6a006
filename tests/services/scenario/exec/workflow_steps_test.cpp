#include <gtest/gtest.h>

#include "exec_support.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::MgmtHost;
using testing::run_step;
using testing::shown;
using testing::TempDir;

// Points the management client at the stand-in host for one test.
struct UseHost {
  explicit UseHost(const MgmtHost& host) { set_management_api_base(host.base()); }
  ~UseHost() { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
};

Json orders_host() {
  return Json::parse(R"({
    "clock": "manual",
    "workflows": [{"name": "orders", "triggers": {"manual": {"type": "Request"}}, "health": {"state": "Healthy"}}],
    "templates": {"orders": {"duration_ms": 1000, "status": "Succeeded",
      "actions": [{"name": "Compose", "after_ms": 100, "duration_ms": 100, "inputs": {"a": 1}, "outputs": "done-text"}]}}
  })");
}

TEST(WorkflowSteps, RunThenTwoWaitsNeverMatchTheSameRun) {
  MgmtHost host(orders_host());
  UseHost use(host);
  // The host's clock stands still; move it past this machine's "now" so its runs count
  // as started during the scenario.
  host.control("POST", "advance", {{"ms", 600000}});
  ScenarioContext env;
  ScenarioRunState st;
  auto run = [&](const std::string& json) { return shown(run_step(json, env, st)); };

  EXPECT_EQ(run(R"({"action":"run_workflow","workflow":"orders"})"), "ok: triggered 'orders' via 'manual'");
  EXPECT_EQ(run(R"({"action":"wait_for_run","workflow":"orders","timeout_ms":0})"),
            "error: timed out after 0ms — no terminal run yet");
  host.control("POST", "advance", {{"ms", 2000}});
  const std::string first = "08584000000000000001";
  EXPECT_EQ(run(R"({"action":"wait_for_run","workflow":"orders","timeout_ms":5000})"),
            "ok: run " + first + " Succeeded");
  EXPECT_EQ(run(R"({"action":"wait_for_run","workflow":"orders","timeout_ms":0})"),
            "error: timed out after 0ms — no terminal run yet");

  Json fired = host.control("POST", "fire/orders", {{"body", ""}});
  const std::string second = fired["run"].get<std::string>();
  ASSERT_NE(second, first);
  host.control("POST", "advance", {{"ms", 2000}});
  EXPECT_EQ(run(R"({"action":"wait_for_run","workflow":"orders","timeout_ms":5000})"),
            "ok: run " + second + " Succeeded");
  EXPECT_EQ(st.matched_runs, (std::set<std::string>{first, second}));
  EXPECT_EQ(st.workflow_runs.at("orders"), second);

  // The action of the run matched last, its inputs and outputs read through their links.
  EXPECT_EQ(run(R"({"action":"expect_action","workflow":"orders","action_name":"Compose","contains":"\"done-text\""})"),
            "ok: action 'Compose' Succeeded, and contains '\"done-text\"'");
  EXPECT_EQ(run(R"({"action":"expect_action","workflow":"orders","action_name":"Compose","contains":"{\"a\":1}"})"),
            "ok: action 'Compose' Succeeded, and contains '{\"a\":1}'");
  EXPECT_EQ(run(R"({"action":"expect_action","workflow":"orders","action_name":"Compose","contains":"missing"})"),
            "error: action 'Compose' is Succeeded but its inputs/outputs do not contain 'missing'");
  EXPECT_EQ(run(R"({"action":"expect_action","workflow":"orders","action_name":"Compose","status":"Failed"})"),
            "error: action 'Compose' in run " + second + " is Succeeded, expected Failed");
  EXPECT_EQ(run(R"({"action":"wait_for_run","workflow":"orders","timeout_ms":0})"),
            "error: timed out after 0ms — no terminal run yet");
}

TEST(WorkflowSteps, CaptureFiresTheCallbackWithNullAndKeepsTheRawAnswer) {
  MgmtHost host(orders_host());
  UseHost use(host);
  ScenarioContext env;
  ScenarioRunState st;
  EXPECT_EQ(shown(run_step(R"({"action":"run_workflow","workflow":"orders","capture":"answer"})", env, st)), "ok: ok");
  EXPECT_EQ(st.variables.at("answer"), "");
  Json invoke;
  for (const auto& r : host.requests())
    if (r["path"].get<std::string>().starts_with("/api/orders/triggers/manual/invoke")) invoke = r;
  ASSERT_FALSE(invoke.is_null());
  EXPECT_EQ(invoke["body"], "null");
  EXPECT_EQ(invoke["content_type"], "application/json");

  host.add_route({{"method", "POST"},
                  {"path", "/api/orders/triggers/manual/invoke"},
                  {"status", 500},
                  {"content_type", "text/plain"},
                  {"body", "boom"}});
  EXPECT_EQ(
      shown(run_step(R"({"action":"run_workflow","workflow":"orders","capture":"answer","expect_trigger_error":true})",
                     env, st)),
      "error: HTTP 500 Internal Server Error: boom");
  auto expected_error =
      shown(run_step(R"({"action":"run_workflow","workflow":"nosuch","expect_trigger_error":true})", env, st));
  EXPECT_TRUE(expected_error.starts_with("ok: triggered 'nosuch' via 'manual' — call errored as expected ("))
      << expected_error;
  EXPECT_TRUE(expected_error.ends_with("); checking the run itself next")) << expected_error;
  auto plain_error = shown(run_step(R"({"action":"run_workflow","workflow":"nosuch"})", env, st));
  EXPECT_TRUE(plain_error.starts_with("error: ")) << plain_error;
}

TEST(WorkflowSteps, ATextBodyIsPostedAsTextAndJsonStillGoesThroughRun) {
  MgmtHost host(orders_host());
  UseHost use(host);
  ScenarioContext env;
  ScenarioRunState st;
  // What the recorder keeps of a Run dialog run whose body was not JSON.
  EXPECT_EQ(shown(run_step(R"({"action":"run_workflow","workflow":"orders","body":"hello, plain"})", env, st)),
            "ok: triggered 'orders' via 'manual'");
  EXPECT_EQ(shown(run_step(R"({"action":"run_workflow","workflow":"orders","body":"{\"a\": 1}"})", env, st)),
            "ok: triggered 'orders' via 'manual'");
  std::vector<std::pair<std::string, std::string>> fired;  // (content type, body) of each firing
  for (const auto& r : host.requests()) {
    const auto path = r["path"].get<std::string>();
    if (path.starts_with("/api/orders/triggers/manual/invoke") || path.ends_with("/triggers/manual/run"))
      fired.emplace_back(r["content_type"].is_string() ? r["content_type"].get<std::string>() : "",
                         r["body"].get<std::string>());
  }
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], (std::pair<std::string, std::string>{"text/plain; charset=utf-8", "hello, plain"}));
  EXPECT_EQ(fired[1].second, R"({"a":1})");

  host.add_route({{"method", "POST"},
                  {"path", "/api/orders/triggers/manual/invoke"},
                  {"status", 400},
                  {"content_type", "text/plain"},
                  {"body", "bad"}});
  EXPECT_EQ(shown(run_step(R"({"action":"run_workflow","workflow":"orders","body":"plain"})", env, st)),
            "error: HTTP 400 Bad Request: bad");
  const auto expected = shown(
      run_step(R"({"action":"run_workflow","workflow":"orders","body":"plain","expect_trigger_error":true})", env, st));
  EXPECT_TRUE(expected.starts_with("ok: triggered 'orders' via 'manual' — call errored as expected (HTTP 400"))
      << expected;
}

class LoopHost : public ::testing::Test {
 protected:
  LoopHost()
      : host_(Json::parse(R"({
          "workflows": [{"name": "loop"}, {"name": "idle"}],
          "runs": {"loop": [{"name": "R1", "properties": {"status": "Succeeded", "startTime": "2099-01-01T00:00:00Z"}}],
                   "idle": []},
          "actions": {"loop/R1": [{"name": "For_each", "properties": {"status": "Succeeded"}}]},
          "repetitions": {"loop/R1/For_each": [
            {"name": "000000", "properties": {"status": "Succeeded", "inputsLink": {"uri": "{origin}/links/in0"},
                                              "outputsLink": {"uri": "{origin}/links/out0"}}},
            {"name": "000001", "properties": {"status": "Succeeded", "inputsLink": {"uri": "{origin}/links/gone"}}}]},
          "links": {"in0": {"body_json": {"sku": "A-1"}}, "out0": {"content_type": "text/plain", "body": "shipped"}}
        })")),
        use_(host_) {
    testing::write_file(root_ / "loop/workflow.json", R"({"definition":{"actions":{
      "For_each":{"type":"Foreach","actions":{"Ship":{}}},
      "Check":{"type":"If","actions":{},"else":{"actions":{"Skipped_Branch":{}}}}}}})");
    testing::write_file(root_ / "other/workflow.json", R"({"definition":{"actions":{"Elsewhere":{}}}})");
    env_.root = root_.path();
  }
  StepOutcome run(const std::string& json) { return run_step(json, env_, st_); }

  MgmtHost host_;
  UseHost use_;
  TempDir root_;
  ScenarioContext env_;
  ScenarioRunState st_;
};

TEST_F(LoopHost, ContainsLooksIntoTheLoopIterations) {
  EXPECT_EQ(shown(run(R"({"action":"expect_action","workflow":"loop","action_name":"For_each","contains":"shipped"})")),
            "ok: action 'For_each' Succeeded, and contains 'shipped'");
  EXPECT_EQ(shown(run(R"({"action":"expect_action","workflow":"loop","action_name":"For_each","contains":"A-1"})")),
            "ok: action 'For_each' Succeeded, and contains 'A-1'");
}

TEST_F(LoopHost, BranchNotTakenTimesOutWithTheRunsEnd) {
  EXPECT_EQ(
      shown(run(R"({"action":"expect_action","workflow":"loop","action_name":"Skipped_Branch","timeout_ms":600})")),
      "error: timed out after 600ms — run R1 finished as Succeeded without reaching action 'Skipped_Branch' — "
      "it was skipped, or its branch was not taken");
}

TEST_F(LoopHost, ActionsTheDefinitionLacksAndRunsThatDoNotExistFailAtOnce) {
  EXPECT_EQ(shown(run(R"({"action":"expect_action","workflow":"loop","action_name":"Elsewhere"})")),
            "error: workflow 'loop' has no action named 'Elsewhere' — it exists in other");
  EXPECT_EQ(shown(run(R"({"action":"expect_action","workflow":"idle","action_name":"X"})")),
            "error: no run of 'idle' found since the scenario started");
  EXPECT_EQ(shown(run(R"({"action":"wait_for_run","workflow":"idle","timeout_ms":0})")),
            "error: timed out after 0ms — 'idle' has no runs at all — if it is queue-triggered, func likely started "
            "before the Service Bus emulator and attached no listeners; restart func");
  EXPECT_EQ(shown(run(R"({"action":"wait_for_run","workflow":"loop","expect_status":"succeeded"})")),
            "error: run R1 finished Succeeded, expected succeeded");
  EXPECT_TRUE(st_.matched_runs.empty());
}

TEST_F(LoopHost, ASlowHostCannotHoldAShortWait) {
  // The answer would match, but only after a minute.
  host_.add_route(Json::parse(R"({"method": "GET", "path": "/workflows/loop/runs", "delay_ms": 60000,
    "body_json": {"value": [{"name": "R9", "properties": {"status": "Succeeded", "startTime": "2099-01-01T00:00:00Z"}}]}})"));
  EXPECT_EQ(shown(run(R"({"action":"wait_for_run","workflow":"loop","timeout_ms":2000})")),
            "error: timed out after 2000ms — no terminal run yet");
}

}  // namespace
}  // namespace corvane
