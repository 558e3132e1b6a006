// The pure parts of running a workflow: trigger kinds, bindings, container references,
// the console's callback URL, run ids, follow limits and the end-of-run report.
#include <gtest/gtest.h>

#include "common/durations.h"
#include "core/text.h"
#include "handlers/workflows/trigger_dispatch.h"
#include "run_launch_support.h"
#include "services/scenario/recorder.h"

namespace corvane {
namespace {

using testing::act;
using testing::TempDir;
using testing::write_file;

TEST(TriggerKinds, CompareTheWholeLowerCasedKind) {
  struct Case {
    const char* kind;
    bool http, schedule;
  };
  for (const Case& c : std::vector<Case>{{"Request", true, false},
                                         {"HTTP", true, false},
                                         {"http", true, false},
                                         {"HttpWebhook", false, false},
                                         {"Recurrence", false, true},
                                         {"SCHEDULE", false, true},
                                         {"ServiceProvider", false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(is_http_trigger_kind(c.kind), c.http) << c.kind;
    EXPECT_EQ(is_schedule_trigger_kind(c.kind), c.schedule) << c.kind;
  }
}

TEST(BlobTriggerContainer, OnlyTheBlobProviderAndOnlyTheContainer) {
  auto wf = [](const std::string& provider, const std::string& params, const std::string& cfg = "") {
    return R"({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"parameters":)" + params +
           R"(,"serviceProviderConfiguration":{"serviceProviderId":")" + provider + "\"" + cfg + "}}}}}}";
  };
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {wf("/serviceProviders/AzureBlob", R"({"path":"orders/{name}.json"})"), "orders"},
      {wf("/serviceProviders/azureblob", R"({"path":"/orders/in/{name}"})"), "orders"},
      {wf("/serviceProviders/AzureBlob", R"({"path":"orders"})"), "orders"},
      {wf("/serviceProviders/AzureBlob", "{}", R"(,"containerName":"inbox")"), "inbox"},
      {wf("/serviceProviders/AzureBlob", R"x({"path":"@parameters('c')"})x"), std::nullopt},
      {wf("/serviceProviders/Sftp", R"({"path":"/upload/{name}"})"), std::nullopt},
      {wf("/serviceProviders/AzureFile", R"({"path":"share/x"})"), std::nullopt},
      {R"({"definition":{"triggers":{}}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(blob_trigger_container(c.text), c.want) << c.text;
}

TEST(BlobTriggerContainer, ServiceProviderKindOnlyAndReadFromTheProject) {
  TempDir ws;
  write_file(ws / "logic_apps" / "inbound" / "workflow.json", testing::blob_workflow("orders/{name}.json"));
  EXPECT_EQ(service_provider_trigger_target(ws.path(), "inbound", "ServiceProvider"), "orders");
  EXPECT_EQ(service_provider_trigger_target(ws.path(), "inbound", "Request"), std::nullopt);
  EXPECT_EQ(service_provider_trigger_target(ws.path(), "missing", "ServiceProvider"), std::nullopt);
  EXPECT_EQ(service_provider_trigger_target(ws.path(), "../logic_apps/inbound", "ServiceProvider"), std::nullopt);
}

TEST(ReferencedContainers, TriggersActionsAndParameterDefaults) {
  const std::string text = R"({"definition":{
    "triggers":{"t":{"inputs":{"parameters":{"path":"orders/{name}"}}},"u":{"inputs":{"parameters":{"path":"@x"}}}},
    "actions":{"Scope":{"actions":{"Write":{"inputs":{"parameters":{"containerName":"orders"}}},
                                   "Each":[{"containerName":"archive"},{"containerName":"@p"},{"containerName":""}]}}},
    "parameters":{"a":{"defaultValue":"out-box-2"},"b":{"defaultValue":"Upper"},"c":{"defaultValue":"ab"},
                  "d":{"defaultValue":"under_score"},"e":{"defaultValue":")" +
                           std::string(64, 'a') + R"("},
                  "f":{"defaultValue":")" +
                           std::string(63, 'b') + R"("},"g":{"defaultValue":3}}}})";
  EXPECT_EQ(referenced_blob_containers(text),
            (std::set<std::string>{"orders", "archive", "out-box-2", std::string(63, 'b')}));
  EXPECT_TRUE(referenced_blob_containers("{").empty());
}

TEST(SbNamespace, LocalForms) {
  for (const char* ns : {"localhost", "  localhost ", "127.0.0.1", "127.anything", "10.0.0.4", "::1", "fe80::1"})
    EXPECT_TRUE(is_local_sb_namespace(ns)) << ns;
  for (const char* ns : {"", "localhost:5672", "orders.servicebus.windows.net", "sb://localhost"})
    EXPECT_FALSE(is_local_sb_namespace(ns)) << ns;
}

TEST(SbNamespace, EmulatorConnectionInTheSettings) {
  TempDir ws;
  EXPECT_FALSE(is_sb_emulator_connection(ws.path()));
  write_file(ws / "logic_apps" / "local.settings.json",
             R"({"Values":{"sb":"Endpoint=sb://x;UseDevelopmentEmulator=false"}})");
  EXPECT_FALSE(is_sb_emulator_connection(ws.path()));
  write_file(ws / "logic_apps" / "local.settings.json",
             R"({"Values":{"n":1,"sb":"Endpoint=sb://localhost;UseDevelopmentEmulator=true;"}})");
  EXPECT_TRUE(is_sb_emulator_connection(ws.path()));
}

TEST(CallbackUrl, SignatureAndCodeAreHidden) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (
      const Case& c : std::vector<Case>{
          {"http://localhost:7071/api/wf/triggers/manual/invoke?api-version=2022-05-01&sp=%2Ftriggers&sv=1.0&sig=AbC123",
           "http://localhost:7071/api/wf/triggers/manual/invoke?api-version=2022-05-01&sp=%2Ftriggers&sv=1.0&sig=***"},
          {"http://h/x?code=secret&SIG=two#frag", "http://h/x?code=***&SIG=***#frag"},
          {"http://h/x?signature=keep&a=b", "http://h/x?signature=keep&a=b"},
          {"http://h/x", "http://h/x"},
      })
    EXPECT_EQ(redact_callback_url(c.url), c.want) << c.url;
}

TEST(RunIdHeader, VisibleAsciiOnly) {
  EXPECT_EQ(run_id_from_header(std::nullopt), "unknown");
  EXPECT_EQ(run_id_from_header(std::string_view("")), "");
  EXPECT_EQ(run_id_from_header(std::string_view("08584\t1")), "08584\t1");
  EXPECT_EQ(run_id_from_header(std::string_view("run\xc3\xa9")), "unknown");
  EXPECT_EQ(run_id_from_header(std::string_view("a\nb")), "unknown");
}

TEST(LastPayloads, KeyedByTheExactWorkspaceText) {
  AppConfig cfg;
  remember_last_payload(cfg, "/ws", "orders", "{\"a\":1}");
  remember_last_payload(cfg, "/ws", "orders", "{\"a\":2}");
  EXPECT_EQ(last_payload_for(cfg, "/ws", "orders"), "{\"a\":2}");
  EXPECT_EQ(last_payload_for(cfg, "/ws/", "orders"), std::nullopt);
  EXPECT_EQ(last_payload_for(cfg, "/WS", "orders"), std::nullopt);
  EXPECT_EQ(last_payload_for(cfg, "/ws", "Orders"), std::nullopt);
}

TEST(Durations, TruncatedTowardZero) {
  using O = std::optional<std::string>;
  EXPECT_EQ(duration_ms_between(O("2026-01-01T00:00:00Z"), O("2026-01-01T00:00:00.0019Z")), 1);
  EXPECT_EQ(duration_ms_between(O("2026-01-01T00:00:00.0015Z"), O("2026-01-01T00:00:00Z")), -1);
  EXPECT_EQ(duration_ms_between(O("2026-01-01T01:00:00+01:00"), O("2026-01-01T00:00:02Z")), 2000);
  EXPECT_EQ(duration_ms_between(std::nullopt, O("2026-01-01T00:00:00Z")), std::nullopt);
  EXPECT_EQ(duration_ms_between(O("2026-01-01T00:00:00"), O("2026-01-01T00:00:00Z")), std::nullopt);
}

TEST(NoRunLimits, ByHowTheRunWasRequested) {
  EXPECT_EQ(no_run_limit_for(false, true), (NoRunLimit{95, 75}));
  EXPECT_EQ(no_run_limit_for(true, true), (NoRunLimit{95, 75}));
  EXPECT_EQ(no_run_limit_for(true, false), (NoRunLimit{50, 40}));
  EXPECT_EQ(no_run_limit_for(false, false), (NoRunLimit{20, 16}));
}

ActionItem action(const std::string& name, const std::string& status, std::optional<std::string> start = std::nullopt,
                  std::optional<std::string> end = std::nullopt, std::optional<ActionError> error = std::nullopt) {
  ActionItem a;
  a.name = name;
  a.properties.status = status;
  a.properties.start_time = std::move(start);
  a.properties.end_time = std::move(end);
  a.properties.error = std::move(error);
  return a;
}

using Lines = std::vector<std::pair<std::string, LogLevel>>;

TEST(RunReport, SucceededRunCountsOnlySucceededActions) {
  auto r = run_report_lines("wf", "Succeeded",
                            {action("A", "Succeeded", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00.250Z"),
                             action("B", "Skipped"),
                             action("C", "Succeeded", "2026-01-01T00:00:01Z", "2026-01-01T00:00:01.460Z")},
                            [](const ActionItem&) { return std::string("unused"); });
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.summary, "2 actions in 1.5s");
  EXPECT_EQ(r.lines, (Lines{{"  [wf] ✅ A  250ms", LogLevel::Info},
                            {"  [wf] ⏭ B  0ms", LogLevel::Info},
                            {"  [wf] ✅ C  460ms", LogLevel::Info},
                            {"Run complete — wf: 2 actions in 1.5s", LogLevel::Success}}));
}

TEST(RunReport, FailedActionsWithTheirDetails) {
  auto r = run_report_lines("wf", "Failed",
                            {action("Own", "Failed", {}, {}, ActionError{.code = "BadRequest", .message = "no"}),
                             action("MessageOnly", "Failed", {}, {}, ActionError{.code = {}, .message = "only text"}),
                             action("Fetched", "failed"), action("Ok", "Succeeded")},
                            [](const ActionItem& a) { return "fetched " + a.name; });
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.summary, "1 ok, 3 failed");
  EXPECT_EQ(r.lines, (Lines{{"  [wf] ❌ Own  0ms", LogLevel::Info},
                            {"  [wf]    ↳ [BadRequest] no", LogLevel::Error},
                            {"  [wf] ❌ MessageOnly  0ms", LogLevel::Info},
                            {"  [wf]    ↳ only text", LogLevel::Error},
                            {"  [wf] ❌ Fetched  0ms", LogLevel::Info},
                            {"  [wf]    ↳ fetched Fetched", LogLevel::Error},
                            {"  [wf] ✅ Ok  0ms", LogLevel::Info},
                            {"Run complete — wf: 1 ok, 3 failed", LogLevel::Error}}));
}

TEST(RunReport, TheRunStatusDecidesWhenNoActionSaysFailed) {
  // Skipped and timed-out actions of a failed run: a failure, not "0 actions in 0.0s".
  auto r = run_report_lines("wf", "Failed", {action("A", "Skipped"), action("B", "TimedOut")},
                            [](const ActionItem&) { return std::string(); });
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.lines.back(), (std::pair<std::string, LogLevel>{"Run complete — wf: run failed — 0 ok, 2 not succeeded",
                                                              LogLevel::Error}));
  EXPECT_EQ(r.lines[1].first, "  [wf] ⏳ B  0ms");

  for (const char* status : {"Cancelled", "TimedOut", "failed"}) {
    auto empty = run_report_lines("wf", status, {}, [](const ActionItem&) { return std::string(); });
    EXPECT_TRUE(empty.failed) << status;
    EXPECT_EQ(empty.lines, (Lines{{"Run complete — wf: " + to_lower_ascii(status), LogLevel::Error}})) << status;
  }
  auto ok = run_report_lines("wf", "Succeeded", {}, [](const ActionItem&) { return std::string(); });
  EXPECT_FALSE(ok.failed);
  EXPECT_EQ(ok.lines, (Lines{{"Run complete — wf: succeeded", LogLevel::Success}}));
}

TEST(Recorder, RunWorkflowStepsAreFollowedByAWait) {
  ui::Signal<RecorderState> rec;
  record_run_workflow_step(rec, "wf", "manual", "{}");
  EXPECT_TRUE(rec.peek().steps.empty());  // not recording

  rec.update([](RecorderState& r) { r.recording = true; });
  record_run_workflow_step(rec, "wf", "manual", "{\"a\":1}");
  record_step(rec, SendMessage{.queue = "q", .body = "b", .content_type = "application/json"});
  ASSERT_EQ(rec.peek().steps.size(), 3u);
  EXPECT_EQ(
      std::get<RunWorkflow>(rec.peek().steps[0]),
      (RunWorkflow{
          .workflow = "wf", .trigger = "manual", .body = "{\"a\":1}", .capture = {}, .expect_trigger_error = false}));
  EXPECT_EQ(std::get<WaitForRun>(rec.peek().steps[1]),
            (WaitForRun{.workflow = "wf", .timeout_ms = 60000, .expect_status = "Succeeded"}));
  EXPECT_EQ(std::get<SendMessage>(rec.peek().steps[2]).queue, "q");
  EXPECT_FALSE(rec.peek().after_run_workflow);

  // A long pause before a step becomes a sleep, capped at 30 s.
  rec.update([](RecorderState& r) { r.last_step_at = std::chrono::steady_clock::now() - std::chrono::seconds(45); });
  record_step(rec, SendMessage{.queue = "q2", .body = "", .content_type = "application/json"});
  ASSERT_EQ(rec.peek().steps.size(), 5u);
  EXPECT_EQ(std::get<Sleep>(rec.peek().steps[3]).ms, 30000u);
}

}  // namespace
}  // namespace corvane
