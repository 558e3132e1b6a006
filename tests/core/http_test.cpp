#include "core/http.h"
#include "runtime/http_async.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <thread>

namespace corvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A small HTTP/1.1 server on 127.0.0.1 with fixed routes, on its own thread.
class Peer {
 public:
  Peer() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Peer() {
    ioc_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }

 private:
  using Request = bhttp::request<bhttp::string_body>;
  using Response = bhttp::response<bhttp::string_body>;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(ioc_, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(asio::ip::tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      Request req;
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (req.target() == "/stall") {
        // Never answers; the server's stop ends the wait. The limit only bounds a stray run.
        asio::steady_timer t(ioc_, 60s);
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      Response res = route(req);
      // Without a declared length: the client learns the size only by reading.
      if (req.target() == "/big-chunked") res.chunked(true);
      else res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !req.keep_alive()) co_return;
    }
  }

  static Response route(const Request& req) {
    Response res{bhttp::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    const std::string target(req.target());
    auto text = [&](std::string ct, std::string body) {
      res.set(bhttp::field::content_type, ct);
      res.body() = std::move(body);
    };
    if (target == "/hello") {
      text("text/plain", "hello");
      res.insert("X-Multi", "one");
      res.insert("X-Multi", "two");
    } else if (target == "/latin1") {
      text("text/plain; charset=ISO-8859-1", "caf\xE9 \x80");
    } else if (target == "/utf16") {
      text("text/plain; charset=\"UTF-16\"", "\xFF\xFEh\0\xE9\0"s);
    } else if (target == "/bom-over-label") {
      text("text/plain; charset=iso-8859-1", "\xFE\xFF\0h\0\xE9"s);
    } else if (target == "/invalid") {
      text("application/json", "\"a\xFF"
                               "b\"");
    } else if (target == "/missing") {
      res.result(bhttp::status::not_found);
      text("text/plain", "nope");
    } else if (target == "/big" || target == "/big-chunked") {
      text("application/json", std::string(100000, 'x'));
    } else if (target == "/redirect") {
      res.result(bhttp::status::found);
      res.set(bhttp::field::location, "/hello");
    } else if (target.starts_with("/echo")) {
      res.set("X-Method", std::string(req.method_string()));
      res.set("X-Got-Test", std::string(req["X-Test"]));
      res.set("X-Got-Content-Type", std::string(req[bhttp::field::content_type]));
      res.set("X-Had-Content-Type", req.count(bhttp::field::content_type) ? "yes" : "no");
      text("application/octet-stream", req.body());
    } else {
      res.result(bhttp::status::not_found);
    }
    return res;
  }

  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = 20s;
  return r;
}

}  // namespace

TEST(HttpClient, StatusHeadersAndBody) {
  Peer peer;
  HttpClient client;
  auto r = client.send(get(peer.url("/hello")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->headers.get("content-type"), "text/plain");
  EXPECT_EQ(r->headers.get_all("x-multi"), (std::vector<std::string_view>{"one", "two"}));
  EXPECT_FALSE(r->headers.contains("X-Absent"));

  auto missing = client.send(get(peer.url("/missing")));
  ASSERT_TRUE(missing.has_value()) << missing.error();  // an error status is still a response
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_EQ(missing->text(), "nope");
}

TEST(HttpClient, AnAnswerBeyondItsLimitIsCutOffWithOneError) {
  Peer peer;
  HttpClient client;
  for (const char* path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    HttpRequest small = get(peer.url(path));
    small.max_body_bytes = 1000;
    auto cut = client.send(small);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), "answer too large (" + peer.url(path) + "): more than 1000 bytes");
    HttpRequest exact = get(peer.url(path));
    exact.max_body_bytes = 100000;
    auto whole = client.send(exact);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->body.size(), 100000u);
  }
}

TEST(HttpClient, TextIsDecodedByTheContentTypeCharset) {
  Peer peer;
  HttpClient client;
  struct Case {
    const char* path;
    std::string text;
  } cases[] = {
      {"/latin1", "café €"},
      {"/utf16", "hé"},
      {"/bom-over-label", "hé"},
      {"/invalid", "\"a\uFFFDb\""},
  };
  for (const auto& c : cases) {
    auto r = client.send(get(peer.url(c.path)));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->text(), c.text) << c.path;
  }
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  Peer peer;
  HttpClient client;
  HttpRequest post = get(peer.url("/echo"));
  post.method = "POST";
  post.headers.add("X-Test", "42");
  post.headers.add("Content-Type", "application/json");
  post.body = R"({"a":1})";
  auto r = client.send(post);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->headers.get("X-Method"), "POST");
  EXPECT_EQ(r->headers.get("X-Got-Test"), "42");
  EXPECT_EQ(r->headers.get("X-Got-Content-Type"), "application/json");
  EXPECT_EQ(r->body, R"({"a":1})");

  // No content type of the client's own on a body that was sent without one.
  HttpRequest put = get(peer.url("/echo"));
  put.method = "PUT";
  put.body = std::string(100000, 'x');
  r = client.send(put);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->headers.get("X-Method"), "PUT");
  EXPECT_EQ(r->headers.get("X-Had-Content-Type"), "no");
  EXPECT_EQ(r->body.size(), 100000u);

  HttpRequest del = get(peer.url("/echo"));
  del.method = "DELETE";
  r = client.send(del);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->headers.get("X-Method"), "DELETE");
}

TEST(HttpClient, FollowsRedirectsUnlessTold) {
  Peer peer;
  HttpClient client;
  auto r = client.send(get(peer.url("/redirect")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->headers.get_all("X-Multi").size(), 2u);  // only the final response's headers

  HttpRequest stay = get(peer.url("/redirect"));
  stay.follow_redirects = false;
  r = client.send(stay);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->headers.get("Location"), "/hello");
}

TEST(HttpClient, WholeRequestTimeoutAgainstAStallingServer) {
  Peer peer;
  HttpClient client;
  HttpRequest req = get(peer.url("/stall"));
  req.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = client.send(req);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_LT(took, 15s);
}

TEST(HttpClient, ConnectionRefusedOnAClosedPort) {
  unsigned short port;
  {
    asio::io_context ioc;
    asio::ip::tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  HttpClient client;
  auto r = client.send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("connection refused")) << r.error();
}

TEST(HttpClient, RefusesWhatIsNotAnHttpUrl) {
  HttpClient client;
  for (const char* url : {"", "not a url", "file:///etc/passwd"}) {
    auto r = client.send(get(url));
    EXPECT_FALSE(r.has_value()) << url;
  }
}

TEST(HttpClient, OneClientFromManyThreads) {
  Peer peer;
  HttpClient client;
  std::vector<std::future<int>> done;
  for (int t = 0; t < 6; ++t) {
    done.push_back(std::async(std::launch::async, [&] {
      int ok = 0;
      for (int i = 0; i < 20; ++i) {
        auto r = client.send(get(peer.url("/hello")));
        ok += r && r->body == "hello";
      }
      return ok;
    }));
  }
  for (auto& f : done) EXPECT_EQ(f.get(), 20);
}

TEST(HttpClient, AwaitableSendResumesOnTheCallersExecutor) {
  Peer peer;
  HttpClient client;
  rt::Runtime::global().start_ui_thread();
  std::promise<std::pair<HttpResult, bool>> done;
  asio::co_spawn(
      rt::Runtime::global().ui_executor(),
      [&]() -> rt::awaitable<void> {
        HttpRequest req = get(peer.url("/latin1"));
        auto r = co_await send_async(client, std::move(req));
        done.set_value({std::move(r), rt::Runtime::global().on_ui_thread()});
      },
      asio::detached);
  auto [r, on_ui] = done.get_future().get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->text(), "café €");
  EXPECT_TRUE(on_ui);
}

TEST(HttpStatusText, RegisteredPhrasesAndUnknownCodes) {
  const std::pair<int, std::string> cases[] = {
      {200, "200 OK"},
      {207, "207 Multi-Status"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      // Codes only some servers send, and codes nobody registered.
      {444, "444 <unknown status code>"},
      {449, "449 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(http_status_text(status), want) << status;
}

}  // namespace corvane
