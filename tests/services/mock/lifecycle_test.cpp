/*
 * Drives the mock server through whole start and stop cycles on a temporary project folder and
 * checks what they leave behind: the settings file, the contract, console lines, statuses and HTTP
 * answers. A start points the URL settings at the local server and keeps each real value under a
 * "__mock_original__" name; a stop puts the real values back. The fixture's slot carries the
 * running server from start to stop, and its UI loop is turned by the tests themselves, so queued
 * console lines arrive only when a test runs or drains it. Later tests cover overlapping starts, a
 * second window, a killed server and a settings file that cannot be read. The last test checks the
 * project window's sinks on the global runtime's loop instead.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/http.h"
#include "mock_support.h"
#include "services/mock/rewrite.h"
#include "services/project/startup_localize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>


namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A copy of the sample project, so that its settings can be redirected.
void copy_corpus(const fs::path& to) {
  // The target folder already exists, so the recursive copy puts the sample's contents straight
  // into it and not into a subfolder.
  fs::copy(testing::corpus("logicappunit-samples"), to,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Members are destroyed in reverse order, so the fixture lets go of the slot before the loop, the
// console and the folder that a server works with.
struct Lifecycle : ::testing::Test {
  TempDir dir;
  testing::UiLoop ui;
  testing::Console console;
  // Start and stop must be given the same slot, since that is how a stop finds the server to end.
  // One test swaps in a fresh slot to act as a newly started program.
  std::shared_ptr<MockServerSlot> slot = std::make_shared<MockServerSlot>();
  // Holds the reported statuses in order. Tests compare the whole list, so an extra or missing
  // report fails too.
  std::vector<ServiceStatus> statuses;
  MockServerOptions options{0};  // tests take a port the system picks

  MockStatusSink status() {
    // The sink writes into the fixture through this, so it must not be called after the test has
    // ended.
    return [this](ServiceStatus s) { statuses.push_back(s); };
  }
  void start() {
    auto task = [this] {
      return start_mock_server(dir.path().string(), status(), slot, console.sink(), ui.spawner(), options);
    };
    ui.run(task);
    // The start can be over while console lines still wait in the loop; draining delivers them
    // before the test looks at the console.
    ui.drain();
  }
  void stop() {
    auto task = [this] { return stop_mock_server(status(), slot, console.sink()); };
    ui.run(task);
    ui.drain();
  }
  std::optional<std::uint16_t> port() {
    std::optional<std::uint16_t> out;
    // This lambda is itself a coroutine and reaches its captures through the closure object, so it
    // is kept in a variable that outlives the run.
    auto task = [&]() -> rt::awaitable<void> {
      auto g = co_await slot->lock();
      // The slot may be empty or hold an entry without a server; both give no port, which tests
      // read as "not running".
      if (*g && (*g)->server) out = (*g)->server->port;
    };
    ui.run(task);
    return out;
  }
  // Reads the file anew on each call, so a result shows the disk at that moment and can be kept as
  // a before or after picture.
  Json values() { return Json::parse(testing::read_file(dir / "local.settings.json"))["Values"]; }
};

// Sends one request with any method and blocks until the answer or the 20 second limit. The test
// does not turn the UI loop meanwhile, so console lines about the request may need a drain
// afterwards.
HttpResult get(const std::string& method, const std::string& url, const std::string& body = "") {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.body = body;
  r.timeout = std::chrono::seconds(20);
  return HttpClient().send(r);
}

TEST_F(Lifecycle, CorpusProjectIsServedAndRestored) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  copy_corpus(dir.path());
  const auto before = testing::read_file(dir / "local.settings.json");
  const auto original = values();
  start();
  ASSERT_EQ(statuses, (std::vector<ServiceStatus>{ServiceStatus::Running})) << console.dump();
  auto p = port();
  ASSERT_TRUE(p);

  // The contract: the workflows' outbound calls, and no secret's value.
  auto contract_text = testing::read_file(dir / ".vesk-cache/mock-contract.json");
  auto contract = Json::parse(contract_text);
  // A lower bound, so the sample may gain calls without breaking the test.
  EXPECT_GE(contract["endpoints"].size(), 8u);
  for (const char* secret : {"serviceone-auth-apikey", "serviceone-auth-webhook-apikey", "servicetwo-auth-apikey",
                             "any-outlook-connection-key", "any-salesforce-connection-key"})
    EXPECT_EQ(contract_text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(contract["app_settings"]["ServiceOne-Url"]["kind"], "url");

  // The settings point at the live server.
  auto v = values();
  const std::string base = "http://localhost:" + std::to_string(*p) + "/__mock__/";
  EXPECT_EQ(v["ServiceOne-Url"], base + "ServiceOne-Url");
  EXPECT_EQ(v["ServiceTwo-Url"], base + "ServiceTwo-Url");
  EXPECT_EQ(v["__mock_original__ServiceOne-Url"], "https://external-service-one.testing.net/api/v1");
  // This value is no web address, so the redirect must leave it alone.
  EXPECT_EQ(v["AzureWebJobsStorage"], "UseDevelopmentStorage=true");

  // Each redirected setting's address plus an action's path gets the synthesized answer.
  struct Call {
    const char* method;
    const char* setting;
    const char* path;
  };
  // The paths are concrete ones, while the contract holds templates: "/customers/54617" has to
  // match the endpoint ending in "/customers/@{triggerBody()?['customerId']}". One call also
  // carries a query, which must not get in the way of the match.
  const Call calls[] = {
      {"POST", "ServiceOne-Url", "/service"},
      {"GET", "ServiceOne-Url", "/customers/54617"},
      {"GET", "ServiceOne-Url", "/customers"},
      {"GET", "ServiceOne-Url", "/data?page=2"},
      {"PUT", "ServiceTwo-Url", "/membership/customers/54617"},
      {"POST", "ServiceTwo-Url", "/upload"},
      {"POST", "ServiceOne-Url", "/doSomethingInsideUntilLoop"},
      {"POST", "ServiceTwo-Url", "/doSomethingInsideForEachLoop"},
  };
  for (const auto& c : calls) {
    auto r = get(c.method, v[c.setting].get<std::string>() + c.path, "{\"x\":1}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_GE(r->status, 200) << c.method << " " << c.path << " " << r->body;
    EXPECT_LT(r->status, 300) << c.method << " " << c.path << " " << r->body;
    EXPECT_EQ(r->headers.get("Content-Type"), std::optional<std::string_view>("application/json"));
    EXPECT_TRUE(parse_json(r->body)) << r->body;
  }
  // Without this, a server that answers everything with 200 would pass the loop above.
  auto miss = get("GET", v["ServiceOne-Url"].get<std::string>() + "/not-a-call");
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->status, 404);

  // An edit made while the server runs survives the stop.
  auto doc = Json::parse(testing::read_file(dir / "local.settings.json"));
  // The document read here already holds the redirected addresses, so writing it back changes this
  // one setting only. A stop that simply copied the old file back would lose the edit.
  doc["Values"]["ServiceTwo-DefaultAddressType"] = "home";
  testing::write_file(dir / "local.settings.json", doc.dump(2));

  stop();
  EXPECT_EQ(statuses.back(), ServiceStatus::Stopped);
  auto after = values();
  auto expected = original;
  expected["ServiceTwo-DefaultAddressType"] = "home";
  // Comparing the whole object also shows that no "__mock_original__" entry is left over.
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(console.has("🎭 Mock server stopped — local.settings.json restored.", LogLevel::Success))
      << console.dump();
  EXPECT_TRUE(console.has("   Restart func to go back to the real endpoints.", LogLevel::Warning));
  // The pump logged the calls with their paths and query names only.
  EXPECT_TRUE(console.has("🎭 → GET /__mock__/ServiceOne-Url/data?page", LogLevel::Info)) << console.dump();
  EXPECT_TRUE(console.has_prefix("🎭 ← 404 (no match) ", LogLevel::Warning));
  // The server is gone.
  auto gone = get("GET", "http://127.0.0.1:" + std::to_string(*p) + "/__mock__/ServiceOne-Url/data");
  // Another process may have taken the port by now, so a refused connection or any answer other
  // than 200 passes.
  EXPECT_FALSE(gone && gone->status == 200);
  (void)before;
}

TEST_F(Lifecycle, SecondStartStopsTheFirstAndRestoresInBetween) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  copy_corpus(dir.path());
  const auto original = values();
  start();
  auto first = port();
  ASSERT_TRUE(first);
  // No stop in between: this start has to end the first server and restore its settings before it
  // rewrites them.
  start();
  auto second = port();
  ASSERT_TRUE(second);
  EXPECT_TRUE(console.has("🎭 Mock server stopped — local.settings.json restored.", LogLevel::Success))
      << console.dump();
  auto v = values();
  EXPECT_EQ(v["ServiceOne-Url"], "http://localhost:" + std::to_string(*second) + "/__mock__/ServiceOne-Url");
  // If the second start had read the file unrestored, the first server's address would be kept
  // here as the real one and the true address lost.
  EXPECT_EQ(v["__mock_original__ServiceOne-Url"], "https://external-service-one.testing.net/api/v1");
  auto r = get("GET", v["ServiceOne-Url"].get<std::string>() + "/data");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  stop();
  EXPECT_EQ(values(), original);
  // The stop hidden in the second start reports no Stopped of its own; only the explicit stop
  // does.
  EXPECT_EQ(statuses,
            (std::vector<ServiceStatus>{ServiceStatus::Running, ServiceStatus::Running, ServiceStatus::Stopped}));
}

TEST_F(Lifecycle, OverlappingStartsStillLetAStopRestoreTheRealValues) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  copy_corpus(dir.path());
  const auto original = values();
  // Two starts in flight at once (two quick clicks), then one stop.
  auto start_task = [this] {
    return start_mock_server(dir.path().string(), status(), slot, console.sink(), ui.spawner(), options);
  };
  // The spawner only launches the first start and does not wait for it, so it is still under way
  // when the second one runs on the next line.
  ui.spawner()(start_task);
  ui.run(start_task);
  // The two starts may finish in either order, so the loop is turned until both have reported.
  // run_one returns 0 once the loop has run out of work, and it then needs a restart before it
  // will run anything more. The count limits the number of turns.
  for (int i = 0; i < 100000 && statuses.size() < 2; ++i) {
    if (ui.io.run_one() == 0) ui.io.restart();
  }
  ASSERT_EQ(statuses.size(), 2u) << console.dump();
  ui.drain();
  stop();
  const Json after = values();
  EXPECT_EQ(after, original) << console.dump();
  // Equality already covers this; the loop names the leftover entry when it fails.
  for (const auto& [name, value] : after.items()) {
    EXPECT_FALSE(name.starts_with("__mock_original__")) << name;
  }
}

TEST_F(Lifecycle, StartWithoutSettingsFailsAndChangesNothing) {
  // There is a workflow but no settings file, so the start gets as far as the scan and fails
  // there.
  testing::write_file(dir / "flow/workflow.json", R"J({"definition":{"actions":{}}})J");
  start();
  EXPECT_EQ(statuses, (std::vector<ServiceStatus>{ServiceStatus::Stopped}));
  // The direct lines in their order; the pump's line comes whenever the loop gets to it.
  const std::vector<std::pair<std::string, LogLevel>> want = {
      {"🎭 Starting mock server — scanning workspace for outbound HTTP calls…", LogLevel::Info},
      {"❌ Mock server failed to start: local.settings.json missing — is this a Logic Apps workspace?", LogLevel::Error},
      {"   local.settings.json was not modified. Check the folder is a Logic Apps workspace (local.settings.json + "
       "*/workflow.json).",
       LogLevel::Info},
  };
  const std::pair<std::string, LogLevel> pumped{"🎭 scanning workspace: " + dir.path().string(), LogLevel::Info};
  auto direct = console.lines;
  // The pumped line may land anywhere among the direct ones, so it is taken out before their order
  // is compared. The count below, one more than the direct lines, then shows that it came exactly
  // once.
  std::erase(direct, pumped);
  EXPECT_EQ(direct, want);
  EXPECT_EQ(console.lines.size(), want.size() + 1) << console.dump();
  EXPECT_TRUE(console.has(pumped.first, LogLevel::Info)) << console.dump();
  EXPECT_FALSE(fs::exists(dir / ".vesk-cache"));
  EXPECT_FALSE(port());
}

TEST_F(Lifecycle, StopWithNothingRunningAndStopWithNothingToRestore) {
  stop();
  EXPECT_EQ(console.lines,
            (std::vector<std::pair<std::string, LogLevel>>{{"🎭 Mock server was not running.", LogLevel::Info}}));
  // Stopped is reported even though nothing ran, so a window that shows another state is put
  // right.
  EXPECT_EQ(statuses, (std::vector<ServiceStatus>{ServiceStatus::Stopped}));

  console.lines.clear();
  // Only Url holds an address, so the count of rewritten settings is 1. The workflow's own address
  // is written into the action, where no setting can redirect it, hence the warning.
  testing::write_file(dir / "local.settings.json", R"J({"Values":{"Url":"https://a.example.com","Hard":"x"}})J");
  testing::write_file(
      dir / "flow/workflow.json",
      R"J({"definition":{"actions":{"Call":{"type":"Http","inputs":{"uri":"https://h.example.com/x"}}}}})J");
  start();
  ASSERT_TRUE(port()) << console.dump();
  EXPECT_TRUE(console.has("🎭 Rewrote 1 URL setting(s) → mock", LogLevel::Info)) << console.dump();
  EXPECT_TRUE(console.has("🎭 flow/Call: Hardcoded URL: https://h.example.com/x", LogLevel::Warning)) << console.dump();
  EXPECT_TRUE(console.has_prefix("🎭 Mock server running on :", LogLevel::Success));
  // Someone else sets the URL meanwhile: nothing is left to put back but the original entry.
  auto doc = Json::parse(testing::read_file(dir / "local.settings.json"));
  // Url no longer points at the mock and its kept value is gone, so the stop has nothing of its
  // own to undo and must not touch the new address.
  doc["Values"]["Url"] = "https://b.example.com";
  doc["Values"].erase("__mock_original__Url");
  testing::write_file(dir / "local.settings.json", doc.dump());
  stop();
  EXPECT_TRUE(console.has("🎭 Mock server stopped — nothing to restore in local.settings.json.", LogLevel::Success))
      << console.dump();
  EXPECT_EQ(values()["Url"], "https://b.example.com");
}

// Two windows on one workspace: the second window's start is refused, naming the
// program and port of the first, and changes nothing; whichever stops, the settings end
// as they began.
TEST_F(Lifecycle, ASecondWindowsStartOnTheSameWorkspaceIsRefusedNamingTheFirst) {
  testing::write_file(dir / "local.settings.json", R"J({"Values":{"Url":"https://a.example.com","Plain":"x"}})J");
  testing::write_file(
      dir / "flow/workflow.json",
      R"J({"definition":{"actions":{"Call":{"type":"Http","inputs":{"uri":"@{appsetting('Url')}/x"}}}}})J");
  const Json original = values();
  // A slot of its own stands for the second window. The two share nothing but the folder, so the
  // refusal has to come from the workspace and not from the slot.
  auto other = std::make_shared<MockServerSlot>();
  std::vector<ServiceStatus> other_statuses;
  auto start_other = [&] {
    auto task = [&] {
      return start_mock_server(
          dir.path().string(), [&](ServiceStatus s) { other_statuses.push_back(s); }, other, console.sink(),
          ui.spawner(), options);
    };
    ui.run(task);
    ui.drain();
  };
  start();
  const auto first = port();
  ASSERT_TRUE(first) << console.dump();
  const Json redirected = values();
  // Guards the later comparison: if the first start had redirected nothing, unchanged settings
  // would prove nothing about the second.
  ASSERT_NE(redirected, original);
  console.lines.clear();
  start_other();
  EXPECT_EQ(other_statuses, (std::vector<ServiceStatus>{ServiceStatus::Stopped}));
  // Both windows live in this test's process, so the process named in the message is this one, and
  // the port is the first server's. The exact list also shows that the refused start printed no
  // scan lines.
  EXPECT_EQ(console.lines,
            (std::vector<std::pair<std::string, LogLevel>>{
                {fmt::format("⚠ Mock APIs already runs for this workspace in another Corvane window (Corvane process "
                             "{}, port {}) — not started here, so local.settings.json keeps that window's addresses. "
                             "Stop it in that window to run it from this one.",
                             ::getpid(), *first),
                 LogLevel::Warning}}));
  EXPECT_EQ(values(), redirected);
  stop();
  EXPECT_EQ(values(), original) << console.dump();
  // Now the other window's start goes ahead, and its stop puts everything back too.
  start_other();
  EXPECT_EQ(other_statuses.back(), ServiceStatus::Running) << console.dump();
  // The fixture's stop works on its own slot, so the other window's server needs a stop with the
  // other slot.
  auto task = [&] {
    return stop_mock_server([&](ServiceStatus s) { other_statuses.push_back(s); }, other, console.sink());
  };
  ui.run(task);
  ui.drain();
  EXPECT_EQ(values(), original) << console.dump();
}

// A mock server that ended without its stop (its program was killed) left a setting
// pointing at it, its kept value gone: the next start puts back the value from the copy
// of the file it kept, says so, and its stop ends with the real value again.
TEST_F(Lifecycle, AStartPutsBackWhatAStoppedMockLeftAndSaysSo) {
  testing::write_file(dir / "local.settings.json", R"J({"Values":{"Url":"https://a.example.com","Plain":"x"}})J");
  testing::write_file(
      dir / "flow/workflow.json",
      R"J({"definition":{"actions":{"Call":{"type":"Http","inputs":{"uri":"@{appsetting('Url')}/x"}}}}})J");
  // Taken before the first start, this is the state that the last stop has to bring back.
  const Json original = values();
  start();
  ASSERT_TRUE(port());
  // The second start depends on this copy: once the kept entry is erased below, the settings file
  // no longer holds the real address.
  ASSERT_TRUE(fs::exists(dir / ".vesk-cache" / "local.settings.json.original"));
  // What such an end leaves: the address of a server that is gone, no kept value.
  auto doc = Json::parse(testing::read_file(dir / "local.settings.json"));
  doc["Values"]["Url"] = "http://localhost:45999/__mock__/Url";
  doc["Values"].erase("__mock_original__Url");
  slot = std::make_shared<MockServerSlot>();  // the window of a new program
  auto leftover = doc.dump(2);
  // Written after the slot is replaced, so the next start finds exactly this leftover state.
  testing::write_file(dir / "local.settings.json", leftover);
  console.lines.clear();
  start();
  const auto now = port();
  ASSERT_TRUE(now) << console.dump();
  EXPECT_TRUE(
      console.has("🎭 Put back 1 setting(s) left pointing at a mock server that had stopped: Url", LogLevel::Success))
      << console.dump();
  EXPECT_EQ(values()["Url"], "http://localhost:" + std::to_string(*now) + "/__mock__/Url");
  // Shows the order inside the start: first the real value is put back, then it is kept and
  // redirected. The other way round, the dead server's address would be kept as the original.
  EXPECT_EQ(values()["__mock_original__Url"], "https://a.example.com");
  stop();
  EXPECT_EQ(values(), original) << console.dump();
}

TEST_F(Lifecycle, RestoreFailureIsReportedAtErrorLevel) {
  testing::write_file(dir / "local.settings.json", R"J({"Values":{"Url":"https://a.example.com"}})J");
  // A workflow without actions is enough: the start succeeds with nothing to serve.
  testing::write_file(dir / "flow/workflow.json", R"J({"definition":{}})J");
  start();
  ASSERT_TRUE(port());
  // Breaks the file while the server runs, so the stop can no longer parse what it should restore.
  testing::write_file(dir / "local.settings.json", "{broken");
  stop();
  EXPECT_TRUE(console.has_prefix("🎭 Mock server stopped — local.settings.json not restored: JSON parse error: ",
                                 LogLevel::Error))
      << console.dump();
  EXPECT_TRUE(console.has_prefix("🎭 failed to restore settings: JSON parse error: ", LogLevel::Error))
      << console.dump();
  // The server counts as stopped although its settings were not restored; the failure shows in the
  // console only.
  EXPECT_EQ(statuses.back(), ServiceStatus::Stopped);
}

TEST_F(Lifecycle, LaunchSetsStartingFirst) {
  testing::write_file(dir / "local.settings.json", R"J({"Values":{}})J");
  testing::write_file(dir / "flow/workflow.json", R"J({"definition":{}})J");
  launch_mock_server(dir.path().string(), status(), slot, console.sink(), ui.spawner(), options);
  // The loop has not been turned yet, so Starting must come from the launch call itself and not
  // from the task it spawned.
  EXPECT_EQ(statuses, (std::vector<ServiceStatus>{ServiceStatus::Starting}));
  // The second status comes from the spawned start, which needs the loop to be turned.
  while (statuses.size() < 2)
    if (ui.io.run_one() == 0) ui.io.restart();
  EXPECT_EQ(statuses.back(), ServiceStatus::Running);
  ui.drain();
  // Nothing points at the mock, and the console says nothing of the kind.
  EXPECT_TRUE(console.has("🎭 Rewrote 0 URL setting(s) → mock", LogLevel::Info)) << console.dump();
  for (const auto& [text, level] : console.lines) EXPECT_FALSE(text.find("now points") != std::string::npos) << text;
  stop();
}

// The start-up checklist localised the cloud URLs toward the mock (keeping their base
// paths); the mock then serves a call built as the setting plus the action's path.
TEST_F(Lifecycle, SettingsTheChecklistLocalisedAreServedLikeRewrittenCloudUrls) {
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  CORVANE_SKIP_WITHOUT_CORPUS("logicappunit-samples");
  copy_corpus(dir.path());
  // Runs before the mock starts, so the mock finds local addresses where the cloud ones used to
  // be.
  auto localised = stub_settings_and_rewrite(dir.path());
  ASSERT_EQ(localised.redirected,
            (std::vector<std::string>{"ServiceOne-Url", "ServiceTwo-Url", "ServiceTwo-Verison2Url"}));
  const auto checked = values();
  // Only the scheme and host changed; the base path "/api/v1" is still there.
  ASSERT_EQ(checked["ServiceOne-Url"], "http://127.0.0.1:7079/api/v1");
  start();
  ASSERT_EQ(statuses, (std::vector<ServiceStatus>{ServiceStatus::Running})) << console.dump();
  auto p = port();
  ASSERT_TRUE(p);
  auto v = values();
  EXPECT_EQ(v["ServiceOne-Url"], "http://localhost:" + std::to_string(*p) + "/__mock__/ServiceOne-Url");
  // What is kept is the value the file held at the start, here the checklist's address and not the
  // cloud one. The stop therefore has to end at the checked values.
  EXPECT_EQ(v["__mock_original__ServiceOne-Url"], "http://127.0.0.1:7079/api/v1");
  // The three the checklist localised, and the two managed-API runtime URLs it leaves.
  std::size_t pointing = 0;
  // Entries with the kept originals are left out of the count, so it covers live settings only: 3
  // localised plus 2 runtime URLs make 5, the number the console must name.
  for (const auto& [name, value] : v.items())
    if (!name.starts_with("__mock_original__") && value.is_string() &&
        value.get<std::string>().find("/__mock__/") != std::string::npos)
      ++pointing;
  EXPECT_EQ(pointing, 5u);
  EXPECT_TRUE(console.has("🎭 Rewrote 5 URL setting(s) → mock", LogLevel::Info)) << console.dump();
  EXPECT_TRUE(console.has("   local.settings.json now points 5 URL setting(s) at the mock. Restart func so it picks "
                          "them up — settings are read once at startup.",
                          LogLevel::Warning))
      << console.dump();

  auto r = get("GET", v["ServiceOne-Url"].get<std::string>() + "/customers/54617");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200) << r->body;
  auto contract = Json::parse(testing::read_file(dir / ".vesk-cache/mock-contract.json"));
  // Finds the contract entry for this call by its method and the end of its template, then
  // compares its example with the body. A match shows that the answer came from the contract and
  // not from some general reply.
  bool stubbed = false;
  for (const auto& e : contract["endpoints"])
    if (e["method"] == "GET" &&
        e["url_template"].get<std::string>().ends_with("/customers/@{triggerBody()?['customerId']}"))
      stubbed = json_compact(e["response"]["example"]) == r->body;
  EXPECT_TRUE(stubbed) << r->body;
  // The request was logged while the test waited for the answer; draining brings its lines to the
  // console.
  ui.drain();
  EXPECT_TRUE(console.has("🎭 → GET /__mock__/ServiceOne-Url/customers/54617", LogLevel::Info)) << console.dump();
  EXPECT_TRUE(console.has_prefix("🎭 ← 200 (auto-stub) ", LogLevel::Success)) << console.dump();

  stop();
  EXPECT_EQ(values(), checked);
}

// A URL setting named like a token is redirected like any other URL setting.
TEST_F(Lifecycle, TokenNamedUrlSettingsAreRedirected) {
  // The names contain "Token" but the values are plain addresses, one with a path and one without.
  testing::write_file(
      dir / "local.settings.json",
      R"J({"Values":{"TokenUrl":"https://login.example.com/tenant-1/oauth2","AuthTokenEndpointUrl":"https://auth.example.com"}})J");
  testing::write_file(dir / "flow/workflow.json",
                      R"J({"definition":{"actions":{"Token":{"type":"Http","inputs":{"method":"POST",
                          "uri":"@{appsetting('TokenUrl')}/token","body":{"grant_type":"client_credentials"}}},
                          "Auth":{"type":"Http","inputs":{"uri":"@{appsetting('AuthTokenEndpointUrl')}/authorize"}}}}})J");
  start();
  auto p = port();
  ASSERT_TRUE(p) << console.dump();
  auto v = values();
  const std::string base = "http://localhost:" + std::to_string(*p) + "/__mock__/";
  EXPECT_EQ(v["TokenUrl"], base + "TokenUrl");
  EXPECT_EQ(v["AuthTokenEndpointUrl"], base + "AuthTokenEndpointUrl");
  auto token = get("POST", v["TokenUrl"].get<std::string>() + "/token", "{}");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->status, 200) << token->body;
  // The Auth action names no method, and a GET reaches its stub.
  auto auth = get("GET", v["AuthTokenEndpointUrl"].get<std::string>() + "/authorize");
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(auth->status, 200) << auth->body;
  // The path of the real address belongs to the setting's value, which must not be written into
  // the contract.
  EXPECT_EQ(testing::read_file(dir / ".vesk-cache/mock-contract.json").find("tenant-1"), std::string::npos);
  stop();
  EXPECT_EQ(values()["TokenUrl"], "https://login.example.com/tenant-1/oauth2");
}

// Query credentials of a hard-coded address reach the console masked.
TEST_F(Lifecycle, ConsoleLinesCarryNoQueryCredential) {
  testing::write_file(dir / "local.settings.json", R"J({"Values":{}})J");
  // Seven credentials sit under seven different query names, each with a value of its own, so a
  // leak can be traced to its name.
  testing::write_file(dir / "flow/workflow.json",
                      R"J({"definition":{"actions":{"Call":{"type":"Http","inputs":{
          "uri":"https://h.example.com/x?code=C0DEVALUE&key=KEYVALUE&api-key=AP1KEY&subscription-key=SUBKEY&sig=S1G&access_token=ACCESS&token=T0KEN"}}}}})J");
  start();
  ASSERT_TRUE(port()) << console.dump();
  EXPECT_TRUE(console.has("🎭 flow/Call: Hardcoded URL: https://h.example.com/x?code=***&key=***&api-key=***&"
                          "subscription-key=***&sig=***&access_token=***&token=***",
                          LogLevel::Warning))
      << console.dump();
  // Goes through all lines collected so far, since the address could also leak through a scan or
  // progress line and not only through the warning.
  for (const auto& [text, level] : console.lines)
    for (const char* secret : {"C0DEVALUE", "KEYVALUE", "AP1KEY", "SUBKEY", "S1G", "ACCESS", "T0KEN"})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  stop();
}

// The scan reads the project on a blocking worker: while it waits on a file, the window's
// loop goes on and the block shows the start.
TEST_F(Lifecycle, TheScanLeavesTheWindowsLoopFree) {
  testing::write_file(dir / "flow/workflow.json", R"J({"definition":{}})J");
  const auto settings = dir / "local.settings.json";
  // Opening a pipe to read blocks until a writer opens it too, so the scan stops at a point the
  // test controls, with no need for timing.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  launch_mock_server(dir.path().string(), status(), slot, console.sink(), ui.spawner(), options);
  // The writer's end opens once the scan has opened the pipe to read it.
  int fd = -1;
  while (fd < 0) {
    // With O_NONBLOCK this open fails with ENXIO as long as nobody reads the pipe, so its success
    // proves that the scan is now inside the file.
    fd = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      ASSERT_EQ(errno, ENXIO);
      // The launched task still needs turns of the loop to hand the scan to its worker. poll_one
      // does not wait, so the test gets back to trying the pipe.
      if (ui.io.poll_one() == 0) {
        ui.io.restart();
        std::this_thread::yield();
      }
    }
  }
  // The scan now waits for the file's text; a task posted to the loop still runs.
  bool ran = false;
  boost::asio::post(ui.io, [&ran] { ran = true; });
  // If the scan were reading on the loop's own thread, this would hang, because the text is
  // written only further down.
  while (!ran)
    if (ui.io.run_one() == 0) ui.io.restart();
  // Running cannot have come yet, as the scan has been given no text.
  EXPECT_EQ(statuses, (std::vector<ServiceStatus>{ServiceStatus::Starting}));
  const std::string text = R"J({"Values":{"Api":"https://api.example.com"}})J";
  // The text is far smaller than a pipe's buffer, so one write takes it whole. Closing the end
  // afterwards gives the reader its end of file.
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  // The rewrite reads the file again: a plain file from here on.
  fs::remove(settings);
  testing::write_file(settings, R"J({"Values":{"Api":"https://api.example.com"}})J");
  while (statuses.size() < 2)
    if (ui.io.run_one() == 0) ui.io.restart();
  EXPECT_EQ(statuses.back(), ServiceStatus::Running) << console.dump();
  // The redirected address shows that the rewrite worked on the plain file after the scan had used
  // the pipe.
  EXPECT_EQ(values()["Api"].get<std::string>().find("/__mock__/Api") != std::string::npos, true);
  ui.drain();
  stop();
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The sinks of the project window: console lines through push_log, the status signal.
TEST(MockSinks, WriteTheConsoleLogAndTheStatusSignal) {
  ConsoleLog logs;
  // Begins at Running, so that the change to Stopped can be seen.
  ui::Signal<ServiceStatus> status(ServiceStatus::Running);
  auto log = mock_log_sink(logs);
  auto set = mock_status_sink(status);
  log("🎭 Mock server was not running.", LogLevel::Info);
  set(ServiceStatus::Stopped);
  // The sinks deliver through the runtime's UI loop, which the test turns itself.
  auto& ui = rt::Runtime::global().ui_context();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for both effects, as the line and the status are set separately. The deadline turns a
  // lost delivery into a failed check below, and the short wait in each turn lets the clock be
  // looked at again.
  while ((logs.peek().empty() || status.peek() != ServiceStatus::Stopped) &&
         std::chrono::steady_clock::now() < deadline)
    ui.run_one_for(std::chrono::milliseconds(50));
  ASSERT_EQ(logs.peek().size(), 1u);
  EXPECT_EQ(logs.peek()[0].text, "🎭 Mock server was not running.");
  EXPECT_EQ(logs.peek()[0].level, LogLevel::Info);
  EXPECT_EQ(status.peek(), ServiceStatus::Stopped);
}

}  // namespace
}  // namespace corvane
