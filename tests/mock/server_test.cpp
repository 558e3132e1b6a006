#include <gtest/gtest.h>

#include "core/http.h"
#include "mock_support.h"
#include "services/mock/runtime.h"

namespace corvane {
namespace {

TEST(MockServerTask, ServesAndStops) {
  auto listener = bind_mock_listener(0);
  ASSERT_TRUE(listener);
  auto port = listener->port();
  auto contract = std::make_shared<MockContract>();
  auto task = spawn_mock_server(std::move(*listener), contract, open_mock_event_channel());
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  auto answer = HttpClient().send(r);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
  testing::UiLoop ui;
  ui.run([&task] { return shut_down_mock_server(task); });
  EXPECT_FALSE(HttpClient().send(r));
}

}  // namespace
}  // namespace corvane
