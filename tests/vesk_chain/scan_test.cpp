#include "vesk_chain/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace corvane {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

namespace {

WorkflowInfo extract(const char* json) { return extract_triggers(Json::parse(json)); }

std::string wrap_actions(const std::string& actions) { return R"({"actions": )" + actions + "}"; }

}  // namespace

TEST(ExtractTriggers, TriggerKinds) {
  struct Case {
    const char* trigger;
    std::vector<LinkRecord> expected;
  } cases[] = {
      {R"({"type": "Request", "inputs": {"method": "GET"}})", {{"http", "POST"}}},
      {R"({"type": "request"})", {}},
      {R"({"type": "Recurrence", "recurrence": {"frequency": "Hour"}})", {{"recurrence", "Hour"}}},
      {R"({"type": "Recurrence"})", {{"recurrence", "?"}}},
      {R"({"type": "Recurrence", "recurrence": {"frequency": 3}})", {{"recurrence", "?"}}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "q1"},
          "serviceProviderConfiguration": {"operationId": "receiveQueueMessages"}}})",
       {{"queue", "q1"}}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "q2"},
          "serviceProviderConfiguration": {"operationId": "peekLockQueueMessagesV2"}}})",
       {{"queue", "q2"}}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {},
          "serviceProviderConfiguration": {"operationId": "receiveQueueMessages"}}})",
       {}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"path": "in/{name}"},
          "serviceProviderConfiguration": {"connectionName": "blob", "operationId": "whenABlobIsAddedOrModified"}}})",
       {{"blob", "blob:in/{name}"}}},
      {R"({"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"operationId": "whenABlobIsAddedOrModified"}}})",
       {{"blob", "?:?"}}},
      {R"({"type": "EventGridTrigger"})", {{"eventgrid", "subscription"}}},
      {R"({"type": 7})", {}},
      {R"({"type": "ApiConnectionWebhook"})", {}},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string(R"({"triggers": {"t": )") + c.trigger + "}}";
    EXPECT_EQ(extract(doc.c_str()).triggers, c.expected) << c.trigger;
  }
}

TEST(ExtractTriggers, TriggersKeepDocumentOrder) {
  auto info = extract(R"({"triggers": {"z": {"type": "Request"}, "a": {"type": "Recurrence",
      "recurrence": {"frequency": "Day"}}}})");
  EXPECT_THAT(info.triggers, ElementsAre(LinkRecord{"http", "POST"}, LinkRecord{"recurrence", "Day"}));
  EXPECT_TRUE(info.name.empty());
}

TEST(CollectWorkflowActions, ActionKinds) {
  auto info = extract(wrap_actions(R"({
    "eg1": {"type": "Http", "inputs": {"headers": {"aeg-sas-key": 1}}},
    "eg2": {"type": "Http", "inputs": {"headers": {"aeg-sas-key": "k"}}},
    "not_eg": {"type": "Http", "inputs": {"headers": {"Aeg-Sas-Key": "k"}}},
    "plain_http": {"type": "Http", "inputs": {"uri": "https://x"}},
    "send": {"type": "ServiceProvider", "inputs": {"parameters": {"entityName": " orders "},
             "serviceProviderConfiguration": {"operationId": "sendMessage"}}},
    "send_expr": {"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "@{variables('q')}"},
             "serviceProviderConfiguration": {"operationId": "sendMessage"}}},
    "send_body": {"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "triggerBody()?['q']"},
             "serviceProviderConfiguration": {"operationId": "sendMessage"}}},
    "send_batch": {"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "x"},
             "serviceProviderConfiguration": {"operationId": "sendMessages"}}},
    "child": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "child-wf"}}}},
    "fn": {"type": "Function", "inputs": {"function": {"connectionName": "weather"}}},
    "fn_no_conn": {"type": "Function", "inputs": {"function": {}}}
  })")
                          .c_str());
  EXPECT_THAT(info.sends, ElementsAre(LinkRecord{"eventgrid", "EventGrid"}, LinkRecord{"eventgrid", "EventGrid"},
                                      LinkRecord{"queue", " orders "}));
  EXPECT_THAT(info.invokes, ElementsAre(LinkRecord{"invoke", "child-wf"}, LinkRecord{"function", "func:weather"}));
}

TEST(CollectWorkflowActions, NestedActionsElseBranchesButNoSwitch) {
  auto info = extract(wrap_actions(R"({
    "cond": {"type": "If",
      "actions": {"in_true": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "t"}}}}},
      "else": {"actions": {"loop": {"type": "Foreach", "actions": {
          "in_loop": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "f"}}}}}}}},
      "type_after_nested": "ignored"},
    "sw": {"type": "Switch",
      "cases": {"c": {"actions": {"in_case": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "case"}}}}}}},
      "default": {"actions": {"in_default": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "def"}}}}}}},
    "parent": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "p"}}},
      "actions": {"kid": {"type": "Workflow", "inputs": {"host": {"workflow": {"id": "k"}}}}}}
  })")
                          .c_str());
  EXPECT_THAT(info.invokes, ElementsAre(LinkRecord{"invoke", "t"}, LinkRecord{"invoke", "f"}, LinkRecord{"invoke", "p"},
                                        LinkRecord{"invoke", "k"}));
}

TEST(ExtractTriggers, UnexpectedShapesYieldNothing) {
  for (const char* doc : {R"([])", R"("text")", R"({"triggers": [], "actions": 3})",
                          R"({"triggers": {"t": 1}, "actions": {"a": [], "b": {"type": "Http", "inputs": 2}}})"}) {
    auto info = extract(doc);
    EXPECT_THAT(info.triggers, IsEmpty()) << doc;
    EXPECT_THAT(info.sends, IsEmpty()) << doc;
    EXPECT_THAT(info.invokes, IsEmpty()) << doc;
  }
}

TEST(ScanWorkflows, FoldersFilesAndBrokenDefinitions) {
  TempDir dir;
  testing::write_file(dir / "with-definition/workflow.json",
                      R"({"definition": {"triggers": {"t": {"type": "Request"}}}, "kind": "Stateful"})");
  testing::write_file(dir / "bare/workflow.json",
                      R"({"triggers": {"t": {"type": "EventGridTrigger"}}, "actions": {}})");
  testing::write_file(dir / "no-workflow/readme.md", "x");
  testing::write_file(dir / "top-level.json", "{}");
  testing::write_file(dir / "bad-json/workflow.json", "{ nope");
  testing::write_file(dir / "latin1/workflow.json",
                      "{\"triggers\": {\"t\": {\"type\": \"Request\", \"d\": \"caf\xE9\"}}}");
  fs::create_directories(dir / "folder-named/workflow.json");
  testing::write_file(dir / "bad\xFFname/workflow.json", R"({"triggers": {"t": {"type": "Request"}}})");

  ::testing::internal::CaptureStderr();
  auto infos = scan_workflows(dir.path());
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::map<std::string, WorkflowInfo> by_name;
  for (auto& i : infos) by_name[i.name] = i;
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_THAT(by_name["with-definition"].triggers, ElementsAre(LinkRecord{"http", "POST"}));
  EXPECT_THAT(by_name["bare"].triggers, ElementsAre(LinkRecord{"eventgrid", "subscription"}));
  EXPECT_THAT(by_name["unknown"].triggers, ElementsAre(LinkRecord{"http", "POST"}));
  for (const char* bad : {"bad-json", "latin1", "folder-named"}) {
    EXPECT_NE(err.find("  ⚠ Could not parse " + (dir.path() / bad / "workflow.json").string() + "\n"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(err.find("no-workflow"), std::string::npos);
}

TEST(ScanWorkflows, UnlistableFolderGivesNothing) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(scan_workflows(dir / "missing"), IsEmpty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace corvane
