#include <gtest/gtest.h>

#include "core/http.h"
#include "mock_support.h"
#include "services/mock/runtime.h"
#include "support/process_helpers.h"

namespace corvane {
namespace {

using testing::TempDir;

struct MockRun {
  testing::MachineLock port_lock{"ports-7079"};  // other test runs on this machine use the port too
  TempDir dir;
  testing::UiLoop ui;
  testing::Console console;
  std::shared_ptr<MockServerSlot> slot = std::make_shared<MockServerSlot>();
  MockStatusSink status = [](ServiceStatus) {};

  void start() {
    auto task = [this] { return start_mock_server(dir.path().string(), status, slot, console.sink(), ui.spawner()); };
    ui.run(task);
    ui.drain();
  }
  void stop() {
    auto task = [this] { return stop_mock_server(status, slot, console.sink()); };
    ui.run(task);
    ui.drain();
  }
  Json values() { return Json::parse(testing::read_file(dir / "local.settings.json"))["Values"]; }
};

void write_project(const TempDir& dir) {
  testing::write_project(
      dir.path(),
      {{"local.settings.json",
        R"J({"Values":{"Api":"https://api.example.com/v1","Hook_triggerUrl":"http://127.0.0.1:7079/__mock__/Hook_triggerUrl"}})J"},
       {"flow/workflow.json",
        R"J({"definition":{"actions":{"Call":{"type":"Http","inputs":{"uri":"@{appsetting('Api')}/orders"}},
            "Hook":{"type":"Http","inputs":{"uri":"@{appsetting('Hook_triggerUrl')}/fire","method":"POST"}}}}})J"}});
}

TEST(MockPort, TakesTheFixedPortWhenFree) {
  MockRun run;
  write_project(run.dir);
  run.start();
  auto v = run.values();
  EXPECT_EQ(v["Api"], "http://localhost:7079/__mock__/Api");
  EXPECT_EQ(v["Hook_triggerUrl"], "http://127.0.0.1:7079/__mock__/Hook_triggerUrl");
  HttpRequest r;
  r.method = "POST";
  r.url = "http://127.0.0.1:7079/__mock__/Hook_triggerUrl/fire";
  auto answer = HttpClient().send(r);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200) << answer->body;
  run.stop();
  EXPECT_EQ(run.values()["Api"], "https://api.example.com/v1");
}

TEST(MockPort, FixedPortTakenGivesAnotherPortAndEveryMockAddressFollows) {
  auto blocker = bind_loopback_listener(7079);
  ASSERT_TRUE(blocker) << blocker.error();
  MockRun run;
  write_project(run.dir);
  run.start();
  std::uint16_t port = 0;
  auto read_port = [&]() -> rt::awaitable<void> {
    auto g = co_await run.slot->lock();
    if (*g) port = (*g)->server->port;
  };
  run.ui.run(read_port);
  ASSERT_NE(port, 0) << run.console.dump();
  ASSERT_NE(port, 7079);
  auto v = run.values();
  EXPECT_EQ(v["Api"], "http://localhost:" + std::to_string(port) + "/__mock__/Api");
  EXPECT_EQ(v["Hook_triggerUrl"], "http://127.0.0.1:" + std::to_string(port) + "/__mock__/Hook_triggerUrl");
  HttpRequest r;
  r.method = "POST";
  r.url = v["Hook_triggerUrl"].get<std::string>() + "/fire";
  auto answer = HttpClient().send(r);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200) << answer->body;
  run.stop();
  v = run.values();
  EXPECT_EQ(v["Api"], "https://api.example.com/v1");
  EXPECT_EQ(v["Hook_triggerUrl"], "http://127.0.0.1:7079/__mock__/Hook_triggerUrl");
}

}  // namespace
}  // namespace corvane
