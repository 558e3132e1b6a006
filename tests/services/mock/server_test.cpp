/*
 * Starts a mock server on a loopback port, sends it requests through HttpClient or plain sockets,
 * and shuts it down again. The contracts are empty, so the expected answer to /health is a 404.
 * Each test keeps the same order: bind, read the port, move the listener into the server, exchange
 * requests, then run the shutdown in a UiLoop.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <future>
#include <latch>
#include <thread>

#include "core/http.h"
#include "mock_support.h"
#include "services/mock/runtime.h"

namespace corvane {
namespace {

TEST(MockServerTask, ServesAndStops) {
  // Port 0 lets the system pick a free port, so tests running side by side do not collide.
  auto listener = bind_mock_listener(0);
  ASSERT_TRUE(listener);
  // Read before the listener is moved into the server below.
  auto port = listener->port();
  auto contract = std::make_shared<MockContract>();
  auto task = spawn_mock_server(std::move(*listener), contract, open_mock_event_channel());
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  auto answer = HttpClient().send(r);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
  testing::UiLoop ui;
  // The request after this has to fail, so the run must not return before the shutdown is done.
  // The lambda holds task by reference.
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
    // With an error code passed in, the end of the stream arrives as an error, so the bytes are
    // appended first and the code is looked at afterwards.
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
  // The Connection: close header is what ends raw_exchange: it reads until the server closes and
  // would otherwise wait on a connection kept alive.
  const std::string get = raw_exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string head = raw_exchange(port, "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto get_end = get.find("\r\n\r\n");
  const auto head_end = head.find("\r\n\r\n");
  ASSERT_NE(get_end, std::string::npos) << get;
  ASSERT_NE(head_end, std::string::npos) << head;
  const std::string get_body = get.substr(get_end + 4);
  ASSERT_FALSE(get_body.empty()) << "the GET answer has a body to leave out";
  EXPECT_EQ(head.substr(head_end + 4), "") << head;
  // A HEAD answer states the length its GET twin would have, though no body follows the blank
  // line.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(get_body.size()) + "\r\n"), std::string::npos) << head;
  testing::UiLoop ui;
  ui.run([&task] { return shut_down_mock_server(task); });
}

// A connection's requests are read, answered and written on the server's own loops: with
// every thread of the runtime's worker pool busy, open keep-alive connections still get
// their answers, several requests each.
TEST(MockServerTask, OpenConnectionsAreAnsweredWhileTheWorkersAreBusy) {
  namespace asio = boost::asio;
  auto listener = bind_mock_listener(0);
  ASSERT_TRUE(listener);
  auto port = listener->port();
  auto task = spawn_mock_server(std::move(*listener), std::make_shared<MockContract>(), open_mock_event_channel());
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> conns;
  auto exchange = [](asio::ip::tcp::socket& s) {
    const std::string get = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(s, asio::buffer(get));
    asio::streambuf in;
    asio::read_until(s, in, "\r\n\r\n");
    std::string head(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
    const auto at = head.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits.
    const std::size_t body = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    const std::size_t head_len = head.find("\r\n\r\n") + 4;
    // read_until may take in part of the body along with the head. With a head of 80 bytes, a body
    // of 20 and 90 already read, 10 are left. They must be consumed here, or the next exchange on
    // this socket would start inside the old body.
    if (in.size() < head_len + body) asio::read(s, in, asio::transfer_exactly(head_len + body - in.size()));
    return head.substr(0, head.find("\r\n"));
  };
  // Connected and answered once first: the accept itself runs on the workers.
  for (int i = 0; i < 6; ++i) {
    conns.emplace_back(io);
    conns.back().connect({asio::ip::make_address("127.0.0.1"), port});
    ASSERT_EQ(exchange(conns.back()), "HTTP/1.1 404 Not Found");
  }
  // Every worker thread waits until the answers are in.
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch all_busy(workers);
  for (unsigned i = 0; i < workers; ++i)
    asio::post(rt::Runtime::global().worker_executor(), [&all_busy, released] {
      all_busy.count_down();
      released.wait();
    });
  all_busy.wait();
  for (int round = 0; round < 3; ++round)
    for (auto& c : conns) EXPECT_EQ(exchange(c), "HTTP/1.1 404 Not Found");
  // The workers are let go before the shutdown, so that none of them is still blocked while it
  // runs.
  release.set_value();
  for (auto& c : conns) c.close();
  testing::UiLoop ui;
  ui.run([&task] { return shut_down_mock_server(task); });
}

}  // namespace
}  // namespace corvane
