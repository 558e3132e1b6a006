#include <gtest/gtest.h>

#include <boost/asio.hpp>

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

// What the server sends back for one raw request, read until it closes.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::asio::write(s, boost::asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    std::size_t n = s.read_some(boost::asio::buffer(buf), ec);
    out.append(buf, n);
    if (ec) break;
  }
  return out;
}

TEST(MockServerTask, HeadAnswerHasNoBody) {
  auto listener = bind_mock_listener(0);
  ASSERT_TRUE(listener);
  auto port = listener->port();
  auto task = spawn_mock_server(std::move(*listener), std::make_shared<MockContract>(), open_mock_event_channel());
  const std::string get = raw_exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string head = raw_exchange(port, "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto get_end = get.find("\r\n\r\n");
  const auto head_end = head.find("\r\n\r\n");
  ASSERT_NE(get_end, std::string::npos) << get;
  ASSERT_NE(head_end, std::string::npos) << head;
  const std::string get_body = get.substr(get_end + 4);
  ASSERT_FALSE(get_body.empty()) << "the GET answer has a body to leave out";
  EXPECT_EQ(head.substr(head_end + 4), "") << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(get_body.size()) + "\r\n"), std::string::npos) << head;
  testing::UiLoop ui;
  ui.run([&task] { return shut_down_mock_server(task); });
}

}  // namespace
}  // namespace corvane
