// The host restart of a scenario run against the stand-in management API on a free
// port: the storage emulator is stopped, so the start only says so and the tries meet
// whatever the stand-in answers.
#include "handlers/funchost/func_restart.h"

#include <gtest/gtest.h>

#include "funchost_support.h"
#include "support/mgmt_host_peer.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

Json workflows_scenario(const Json& routes) {
  Json wfs = Json::array();
  for (const char* n : {"orders", "reports"})
    wfs.push_back({{"name", n}, {"health", {{"state", "Healthy"}}}, {"triggers", {{"manual", {{"type", "Request"}}}}}});
  // A bare string among the objects must not be counted: the list has three entries, yet the tests
  // expect "2 workflow(s)".
  wfs.push_back("not a workflow");
  return Json{{"workflows", wfs}, {"routes", routes}};
}

class FuncRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    h.slot = std::make_shared<ManagedProcess>();
    h.spawn = testing::spawner_on(io);
  }
  void TearDown() override { set_management_api_base(std::string(MANAGEMENT_API_BASE)); }
  // Runs the coroutine to its end on the calling thread: io.run() returns once no work is left, so
  // the future is ready by then. A second call needs io.restart() first.
  StepOutcome restart(FuncRestartTiming timing) {
    auto done = boost::asio::co_spawn(io, restart_func_and_wait(h, ws.path(), timing), boost::asio::use_future);
    io.run();
    return done.get();
  }
  int workflow_requests(const testing::MgmtHost& host) {
    int n = 0;
    for (const auto& r : host.requests())
      if (r["method"] == "GET" && r["path"].get<std::string>().ends_with("/workflows")) ++n;
    return n;
  }
  testing::TempDir ws;
  boost::asio::io_context io;
  FuncHostHandles h;
  // The failing cases expect exactly four requests, so a change to `tries` changes that count too.
  FuncRestartTiming fast{.tries = 4, .pause = 10ms, .try_limit = 5000ms};
};

TEST_F(FuncRestart, WaitsThroughNotRunningAnswersAndCountsTheWorkflows) {
  testing::MgmtHost host(workflows_scenario(Json::array({{{"method", "GET"},
                                                          {"path", "/workflows"},
                                                          {"status", 503},
                                                          {"body", "Function host is not running."},
                                                          {"times", 2}}})));
  set_management_api_base(host.base());
  auto r = restart(fast);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "func restarted — 2 workflow(s) registered");
  // Two 503 answers use up the route's `times`, then the third request gets the list, within the
  // four tries.
  EXPECT_EQ(workflow_requests(host), 3);
  // The stop ran, and the start refused without the storage emulator.
  EXPECT_TRUE(testing::has_line(h.logs, std::string(kFuncStopped)));
  EXPECT_TRUE(testing::has_line(h.logs, std::string(kFuncStartAzuriteFirst)));
}

TEST_F(FuncRestart, GivesUpAfterTheTriesWithTheLastFailure) {
  struct Case {
    const char* what;
    Json routes;
    std::string last;
  };
  // An empty `last` marks the case that succeeds: an empty list is a valid answer and ends the
  // wait at the first request.
  const std::vector<Case> cases = {
      {"never ready",
       Json::array(
           {{{"method", "GET"}, {"path", "/workflows"}, {"status", 503}, {"body", "Function host is not running."}}}),
       "host-not-ready"},
      {"an error object",
       Json::array(
           {{{"method", "GET"}, {"path", "/workflows"}, {"status", 500}, {"body_json", {{"error", {{"code", "X"}}}}}}}),
       "Unexpected response shape: {\"error\":{\"code\":\"X\"}}"},
      {"an empty list",
       Json::array({{{"method", "GET"}, {"path", "/workflows"}, {"body_json", {{"value", Json::array()}}}}}), ""},
  };
  for (const auto& c : cases) {
    testing::MgmtHost host(workflows_scenario(c.routes));
    set_management_api_base(host.base());
    auto r = restart(fast);
    // The finished run leaves io stopped; without this the next case's run() would return at once
    // and its future would never become ready.
    io.restart();
    if (c.last.empty()) {
      EXPECT_EQ(r.value_or(r.error()), "func restarted — 0 workflow(s) registered") << c.what;
      EXPECT_EQ(workflow_requests(host), 1) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "func restarted but its workflows never came back: " + c.last) << c.what;
    EXPECT_EQ(workflow_requests(host), 4) << c.what;
  }
}

TEST_F(FuncRestart, AnUnreachableHostEndsWithCannotReach) {
  set_management_api_base("http://127.0.0.1:1/runtime/webhooks/workflow/api/management");
  auto r = restart(FuncRestartTiming{.tries = 2, .pause = 10ms, .try_limit = 5000ms});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("func restarted but its workflows never came back: Cannot reach func start: "))
      << r.error();
}

TEST_F(FuncRestart, TheHandleRunsTheRestartOnItsHomeExecutor) {
  testing::MgmtHost host(workflows_scenario(Json::array()));
  set_management_api_base(host.base());
  RestartHandle handle = make_restart_func_handle(h, ws.path(), io.get_executor(), fast);
  // Awaited from another executor, as the step executor does.
  boost::asio::io_context other;
  auto done = boost::asio::co_spawn(other, handle(), boost::asio::use_future);
  std::thread t([&] { other.run(); });
  // The handle's work needs io, which only this thread runs, while `other` runs on its own thread;
  // both must turn for the future to complete.
  testing::run_until(
      io, [&] { return done.wait_for(0s) == std::future_status::ready; }, 30s);
  t.join();
  auto r = done.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "func restarted — 2 workflow(s) registered");
  EXPECT_TRUE(testing::has_line(h.logs, std::string(kFuncStartAzuriteFirst)));
}

}  // namespace
}  // namespace corvane
