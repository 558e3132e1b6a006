// The readiness watcher against the stand-in management API on a free port, and the file
// readers behind its reports.
#include "handlers/funchost/func_readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "funchost_support.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "support/process_helpers.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Lines;
using testing::TempDir;
using testing::write_file;

WorkflowItem named(const std::string& name) {
  WorkflowItem w;
  w.name = name;
  return w;
}

Json healthy(const std::string& name) {
  return {{"name", name}, {"health", {{"state", "Healthy"}}}, {"triggers", {{"manual", {{"type", "Request"}}}}}};
}

class Readiness : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "tmp"); }
  void TearDown() override { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
  FuncWatchRequest request(FuncReadinessTiming timing = {}) {
    return {ws.path(), ws.path(), log, workflows, marks, cutoffs, timing};
  }
  // Runs one watcher to its end; false when it did not end within the limit.
  bool watch(FuncWatchRequest req, std::chrono::milliseconds limit = 30s) {
    bool done = false;
    auto task = [&, req]() -> rt::awaitable<void> {
      co_await watch_func_readiness(req);
      done = true;
    };
    boost::asio::co_spawn(ctx, std::move(task), boost::asio::detached);
    return testing::run_until(
        ctx, [&] { return done; }, limit);
  }

  TempDir dir;
  TempDir ws;
  testing::ScopedEnv temp{"TMPDIR", (dir / "tmp").string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  boost::asio::io_context ctx;
  ConsoleLog log;
  ui::Signal<std::vector<WorkflowItem>> workflows;
  ui::Signal<std::unordered_set<std::string>> marks;
  ui::Signal<std::unordered_map<std::string, std::string>> cutoffs;
};

TEST_F(Readiness, EmptyListWhileTheProjectHasTwo) {
  write_file(ws / "a" / "workflow.json", testing::workflow_json());
  write_file(ws / "b" / "workflow.json", testing::workflow_json());
  testing::MgmtHost host(Json{{"workflows", Json::array()}});
  set_management_api_base(host.base());
  workflows.set({named("stale")});
  ASSERT_TRUE(watch(request()));
  EXPECT_EQ(testing::lines_of(log),
            (Lines{{"Loaded 0 workflow(s) — ⚠ 2 local workflow(s) not registered", LogLevel::Warning},
                   {"⚠ 'a' not registered by func — a connection likely failed to initialise. Open Connections and "
                    "check for missing or unreachable endpoints, then restart func.",
                    LogLevel::Warning},
                   {"⚠ 'b' not registered by func — a connection likely failed to initialise. Open Connections and "
                    "check for missing or unreachable endpoints, then restart func.",
                    LogLevel::Warning}}));
  EXPECT_TRUE(workflows.peek().empty());
}

TEST_F(Readiness, TheUnhealthyAdviceFollowsTheReportedError) {
  write_file(ws / "defn" / "workflow.json", testing::workflow_json());
  write_file(ws / "conn" / "workflow.json", testing::workflow_json());
  Json list = Json::array();
  list.push_back({{"name", "conn"}, {"health", {{"state", "Unhealthy"}, {"error", {{"message", "bad endpoint"}}}}}});
  list.push_back(
      {{"name", "defn"},
       {"health", {{"state", "Unhealthy"}, {"error", {{"message", "The workflow definition is not valid."}}}}}});
  testing::MgmtHost host(Json{{"workflows", list}});
  set_management_api_base(host.base());
  // Both have their runtime state, so the readiness says nothing else about them.
  write_file(dir / "data" / "Corvane" / "azurite" / "__azurite_db_table__.json",
             R"({"collections":[{"data":[{"properties":{"FlowName":"conn"}},{"properties":{"FlowName":"defn"}}]}]})");
  ASSERT_TRUE(watch(request()));
  EXPECT_EQ(
      testing::lines_of(log),
      (Lines{{"Loaded 2 workflow(s)", LogLevel::Success},
             {"⚠ 'conn' loaded but unhealthy: bad endpoint — Open Connections and check endpoints, then restart func.",
              LogLevel::Warning},
             {"⚠ 'defn' loaded but unhealthy: The workflow definition is not valid. — Open its workflow.json and fix "
              "what the error names, then restart func.",
              LogLevel::Warning}}));
}

TEST_F(Readiness, ReadyReportsUnhealthyAndMissingRuntimeStateThenMarksRuns) {
  write_file(ws / "connections.json", R"({"managedApiConnections":{"office365":{},"sql":{}}})");
  // 'mail' references a managed connection; 'broken' references one that isn't listed.
  write_file(ws / "mail" / "workflow.json",
             R"({"definition":{"actions":{"Send":{"inputs":{"host":{"connection":{"referenceName":"office365"}}}}}}})");
  write_file(ws / "broken" / "workflow.json",
             R"({"definition":{"actions":{"X":{"inputs":{"host":{"connection":{"referenceName":"teams"}}}}}}})");
  write_file(ws / "queue" / "workflow.json",
             R"({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":)"
             R"({"serviceProviderId":"/serviceProviders/serviceBus"}}}}}})");
  Json list = Json::array();
  list.push_back({{"name", "mail"}, {"health", {{"state", "Unhealthy"}}}});
  list.push_back({{"name", "broken"}, {"health", {{"state", "Unhealthy"}}}});
  list.push_back({{"name", "queue"}, {"health", {{"state", "Unhealthy"}, {"error", {{"message", "bad endpoint"}}}}}});
  for (const char* n : {"w4", "w5", "w6", "w7"}) list.push_back(healthy(n));
  Json runs = {{"w4", Json::array({{{"name", "r1"}, {"properties", {{"status", "Succeeded"}}}}})},
               {"w5", Json::array({{{"name", "r2"}, {"properties", {{"status", "Succeeded"}}}}})}};
  testing::MgmtHost host(Json{{"workflows", list}, {"runs", runs}});
  set_management_api_base(host.base());
  // The table store knows only 'queue': six of seven have no runtime state.
  write_file(
      dir / "data" / "Corvane" / "azurite" / "__azurite_db_table__.json",
      R"({"collections":[{"data":[{"properties":{"FlowName":"queue"}},{"properties":{"Other":1}}]},{"data":3}]})");
  cutoffs.set({{"w5", "2999-01-01T00:00:00Z"}});

  ASSERT_TRUE(watch(request()));
  const Lines want = {
      {"Loaded 7 workflow(s)", LogLevel::Success},
      {"⚠ 'broken' loaded but unhealthy: connection failed to initialise — Open Connections and check endpoints, then "
       "restart func.",
       LogLevel::Warning},
      {"'mail' unhealthy offline — uses managed API connection(s): office365. No local emulator exists for these; "
       "expected outside Azure.",
       LogLevel::Info},
      {"⚠ 'queue' loaded but unhealthy: bad endpoint — Open Connections and check endpoints, then restart func.",
       LogLevel::Warning},
      {"⚠ 6 of 7 workflow(s) are registered but have no runtime state in Azurite — they cannot run. Click ⟳ Reset next "
       "to Azurite in the toolbar — it stops func and Azurite, wipes the storage, and restarts both.",
       LogLevel::Error},
      {"   not provisioned: broken, mail, w4, w5, w6, … (+1 more)", LogLevel::Error},
  };
  EXPECT_EQ(testing::lines_of(log), want);
  ASSERT_EQ(workflows.peek().size(), 7u);
  // The host's list gives 'queue' no provider id; the local scan does.
  const auto& queue = *std::find_if(workflows.peek().begin(), workflows.peek().end(),
                                    [](const WorkflowItem& w) { return w.name == "queue"; });
  EXPECT_EQ(queue.service_provider_id, "/serviceProviders/serviceBus");
  // w5 has a run but a cut-off: only w4 is marked.
  EXPECT_EQ(marks.peek(), (std::unordered_set<std::string>{"w4"}));
}

TEST_F(Readiness, NeverReadyLooksForBrokenFiles) {
  write_file(ws / "good" / "workflow.json", "{}");
  write_file(ws / "bad" / "workflow.json", "{\n  \"a\": 1,\n  oops\n}");
  fs::create_directories(ws / "dir" / "workflow.json");
  fs::create_directories(ws / "empty");
  set_management_api_base("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/x");
  workflows.set({named("kept")});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(watch(request({200ms, 50ms})));
  // Four polls, each followed by its pause.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  const auto lines = testing::lines_of(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (std::pair<std::string, LogLevel>{
                          "Host did not become ready — scanning for broken workflow.json files…", LogLevel::Warning}));
  EXPECT_THAT(lines[1].first, ::testing::StartsWith("❌ bad/workflow.json — JSON error at line 3: "));
  EXPECT_EQ(lines[2],
            (std::pair<std::string, LogLevel>{"❌ dir/workflow.json — cannot read: Is a directory", LogLevel::Error}));
  EXPECT_EQ(workflows.peek().size(), 1u);
}

TEST_F(Readiness, NeverReadyWithCleanFiles) {
  write_file(ws / "good" / "workflow.json", "{}");
  set_management_api_base("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/x");
  ASSERT_TRUE(watch(request({10ms, 50ms})));  // a budget below one pause still polls once
  EXPECT_EQ(testing::lines_of(log),
            (Lines{{"Host did not become ready — scanning for broken workflow.json files…", LogLevel::Warning},
                   {"No JSON errors found in workflow files. Check func start output above for errors.",
                    LogLevel::Warning}}));
}

TEST_F(Readiness, AStoppedHostEndsItsWatchWithoutReports) {
  // The host was stopped before it ever answered: the watch ends at its next poll, long
  // before its budget, and reports nothing about a host that is gone.
  write_file(ws / "good" / "workflow.json", "{}");
  set_management_api_base("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/x");
  auto slot = std::make_shared<ManagedProcess>();
  FuncWatchRequest req = request({120'000ms, 50ms});
  req.slot = slot;
  req.generation = slot->generation;
  workflows.set({named("kept")});
  bool done = false;
  auto task = [&, req]() -> rt::awaitable<void> {
    co_await watch_func_readiness(req);
    done = true;
  };
  boost::asio::co_spawn(ctx, std::move(task), boost::asio::detached);
  testing::run_until(
      ctx, [] { return false; }, 200ms);
  EXPECT_FALSE(done);
  ASSERT_TRUE(stop_managed_process(*slot));
  ASSERT_TRUE(testing::run_until(
      ctx, [&] { return done; }, 10s));
  EXPECT_TRUE(testing::lines_of(log).empty());
  EXPECT_EQ(workflows.peek().size(), 1u);
}

TEST_F(Readiness, HostThatNeverAnswersEndsWithTheTimeOutLine) {
  // The host accepts the connection and never answers: each poll ends at the request's
  // limit, and no poll starts once the budget is spent.
  write_file(ws / "good" / "workflow.json", "{}");
  testing::Listener silent("127.0.0.1");
  set_management_api_base("http://127.0.0.1:" + std::to_string(silent.port) + "/x");
  ASSERT_TRUE(watch(request({300ms, 50ms})));
  EXPECT_EQ(testing::lines_of(log),
            (Lines{{"Host did not become ready — scanning for broken workflow.json files…", LogLevel::Warning},
                   {"No JSON errors found in workflow files. Check func start output above for errors.",
                    LogLevel::Warning}}));
}

TEST_F(Readiness, AListTooLargeEndsTheWatchAtOnceAndSaysSo) {
  // 20 MB of healthy workflows: not read, not asked for again, and the view is told why.
  testing::MgmtHost host(Json{
      {"workflows", Json::array()},
      {"routes", Json::array({Json{{"method", "GET"}, {"path", "/workflows"}, {"flood_bytes", 20 * 1024 * 1024}}})}});
  set_management_api_base(host.base());
  FuncWatchRequest req = request({120'000ms, 50ms});
  workflows.set({named("kept")});
  ASSERT_TRUE(watch(req));
  const std::string said =
      "Answer too large: the host's workflow list is over 8 MB — not read. Corvane shows no workflows from this host.";
  EXPECT_EQ(testing::lines_of(log), (Lines{{"❌ " + said, LogLevel::Error}}));
  EXPECT_EQ(req.workflows_problem.peek(),
            std::optional<std::string>("❌ Answer too large: the host's workflow list is over 8 MB — not read."));
  EXPECT_EQ(workflows.peek().size(), 1u);
  std::size_t lists = 0;
  for (const auto& r : host.control("GET", "requests"))
    if (r["path"] == "/runtime/webhooks/workflow/api/management/workflows") ++lists;
  EXPECT_EQ(lists, 1u);
}

TEST_F(Readiness, AHostThatNeverAnswersIsNamedAsSuchThenGivenUp) {
  // Two polls of 5 s each fit the budget: the reason is shown between them.
  testing::Listener silent("127.0.0.1");
  set_management_api_base("http://127.0.0.1:" + std::to_string(silent.port) + "/x");
  FuncWatchRequest req = request({7'000ms, 50ms});
  bool done = false;
  auto task = [&, req]() -> rt::awaitable<void> {
    co_await watch_func_readiness(req);
    done = true;
  };
  boost::asio::co_spawn(ctx, std::move(task), boost::asio::detached);
  // Every change of the reason, as the task leaves it between its waits.
  std::vector<std::optional<std::string>> shown;
  ASSERT_TRUE(testing::run_until(
      ctx,
      [&] {
        const auto now = req.workflows_problem.peek();
        if (shown.empty() || shown.back() != now) shown.push_back(now);
        return done;
      },
      30s));
  EXPECT_EQ(
      shown,
      (std::vector<std::optional<std::string>>{
          std::nullopt,
          "⚠ The Functions host accepts connections but has not answered within 5 s — still trying for up to 7 s.",
          "❌ The Functions host did not list its workflows within 7 s — see the console for its output, then "
          "stop and start func."}));
}

TEST_F(Readiness, RequestsToAHostThatNeverAnswersLeaveTheBlockingPoolFree) {
  // More hanging requests than the blocking pool has threads; a file job queued after
  // them still runs before any of them ends.
  testing::Listener silent("127.0.0.1");
  set_management_api_base("http://127.0.0.1:" + std::to_string(silent.port) + "/x");
  constexpr int kRequests = 24;
  int ended = 0;
  std::vector<std::string> errors;
  for (int i = 0; i < kRequests; ++i) {
    auto call = [&]() -> rt::awaitable<void> {
      auto r = co_await list_workflows();
      errors.push_back(r ? std::string("answered") : r.error());
      ++ended;
    };
    boost::asio::co_spawn(ctx, std::move(call), boost::asio::detached);
  }
  std::optional<int> ended_before_file_job;
  auto file_job = [&]() -> rt::awaitable<void> {
    auto job = [] { return 1; };
    (void)co_await rt::spawn_blocking(std::move(job));
    ended_before_file_job = ended;
  };
  boost::asio::co_spawn(ctx, std::move(file_job), boost::asio::detached);
  ASSERT_TRUE(testing::run_until(
      ctx, [&] { return ended == kRequests && ended_before_file_job; }, 60s));
  EXPECT_EQ(*ended_before_file_job, 0);
  for (const auto& e : errors) EXPECT_TRUE(e.starts_with("Cannot reach func start: ")) << e;
}

TEST_F(Readiness, AnswerOnALaterPollCountsAsReady) {
  write_file(ws / "a" / "workflow.json", testing::workflow_json());
  testing::MgmtHost host(Json{{"workflows", Json::array({healthy("a")})}});
  host.add_route({{"method", "GET"},
                  {"path", "/workflows"},
                  {"status", 503},
                  {"content_type", "text/plain"},
                  {"body", "Function host is not running."},
                  {"times", 3}});
  set_management_api_base(host.base());
  // The budget only has to outlast four round trips on a slow machine: the watch ends at the answer.
  ASSERT_TRUE(watch(request({20'000ms, 50ms})));
  EXPECT_EQ(testing::lines_of(log), (Lines{{"Loaded 1 workflow(s)", LogLevel::Success}}));
}

TEST(ReadinessFiles, ManagedApiReferences) {
  TempDir p;
  write_file(p / "connections.json", R"({"managedApiConnections":{"b":{},"a":{}}})");
  write_file(
      p / "w" / "workflow.json",
      R"({"x":[{"referenceName":"b"},{"referenceName":"a","y":{"referenceName":"b"}},{"referenceName":"c"},{"referenceName":1}]})");
  const auto managed = read_managed_api_connection_names(p.path());
  EXPECT_EQ(managed, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(workflow_managed_api_refs(p.path(), "w", managed), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(workflow_managed_api_refs(p.path(), "w", {}).empty());
  EXPECT_TRUE(workflow_managed_api_refs(p.path(), "missing", managed).empty());
  // A name from the host that would leave the project folder reads nothing.
  write_file(p / "outside.json", R"({"referenceName":"a"})");
  fs::create_directories(p / "sub");
  write_file(p / "sub" / "workflow.json", R"({"referenceName":"a"})");
  EXPECT_TRUE(workflow_managed_api_refs(p / "w", "..", managed).empty());
  EXPECT_TRUE(workflow_managed_api_refs(p.path(), "sub/../w", managed).empty());

  write_file(p / "connections.json", R"({"managedApiConnections":[]})");
  EXPECT_TRUE(read_managed_api_connection_names(p.path()).empty());
  write_file(p / "connections.json", "not json");
  EXPECT_TRUE(read_managed_api_connection_names(p.path()).empty());
}

TEST(ReadinessFiles, RuntimeState) {
  TempDir a;
  EXPECT_FALSE(workflows_missing_runtime_state(a.path(), {"x"}));  // no table store
  write_file(a / "__azurite_db_table__.json", R"({"collections":[{"data":[{"properties":{"Other":"x"}}]}]})");
  EXPECT_FALSE(workflows_missing_runtime_state(a.path(), {"x"}));  // no FlowName at all
  write_file(a / "__azurite_db_table__.json",
             R"({"collections":[{"data":[{"properties":{"FlowName":"a"}},{"properties":{"FlowName":"b"}}]}]})");
  EXPECT_EQ(read_azurite_flow_names(a.path()), (std::set<std::string>{"a", "b"}));
  EXPECT_FALSE(workflows_missing_runtime_state(a.path(), {}));
  EXPECT_FALSE(workflows_missing_runtime_state(a.path(), {"a", "b"}));
  auto missing = workflows_missing_runtime_state(a.path(), {"c", "a", "A", "d", "e", "f", "g"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->missing, (std::vector<std::string>{"c", "A", "d", "e", "f", "g"}));
  EXPECT_EQ(missing->registered, 7u);
}

TEST(ReadinessFiles, BrokenFilesSortedByName) {
  TempDir ws;
  write_file(ws / "logic_apps" / "zz" / "workflow.json", "[");
  write_file(ws / "logic_apps" / "aa" / "workflow.json", "{\"a\":}");
  write_file(ws / "logic_apps" / "ok" / "workflow.json", "[]");
  const auto broken = find_broken_workflow_files(ws.path());
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0].first, "aa");
  EXPECT_EQ(broken[1].first, "zz");
  EXPECT_THAT(broken[0].second, ::testing::StartsWith("JSON error at line 1: "));
}

}  // namespace
}  // namespace corvane
