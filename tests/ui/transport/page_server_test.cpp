#include "ui/transport/assets.h"
#include "ui/transport/page_server.h"
#include "ui/transport/png.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/json.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::ui {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Records what the page sent, from the UI thread, and answers "hello" with "full".
struct Record {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> messages;
  std::vector<std::thread::id> threads;
  int destroyed = 0;

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return pred(); });
  }
};

class StubSession : public PageSession {
 public:
  StubSession(std::shared_ptr<Record> rec, int index) : rec_(std::move(rec)), index_(index) {}
  ~StubSession() override {
    std::lock_guard lock(rec_->mu);
    ++rec_->destroyed;
    rec_->cv.notify_all();
  }
  void on_message(std::string_view json) override {
    {
      std::lock_guard lock(rec_->mu);
      rec_->messages.emplace_back(json);
      rec_->threads.push_back(std::this_thread::get_id());
      rec_->cv.notify_all();
    }
    if (json == R"({"t":"hello"})")
      send(R"({"t":"full","html":"<p>window )" + std::to_string(index_) + R"(</p>","head":"","title":"T"})");
    if (json == R"({"t":"open"})")
      host()->open_window([rec = rec_](int i) { return std::make_unique<StubSession>(rec, i); });
  }
  using PageSession::send;

 private:
  std::shared_ptr<Record> rec_;
  int index_;
};

// A PageServer on an io_context run by a thread of its own, standing in for the UI thread.
class PageServerTest : public ::testing::Test {
 protected:
  template <class F>
  auto on_ui(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto fut = task.get_future();
    asio::post(io, [&task] { task(); });
    return fut.get();
  }

  void start(PageServerOptions opts = {}) {
    opts.icon_rgba.assign(4 * 4 * 4, 0x80);
    opts.icon_width = opts.icon_height = 4;
    opts.on_open = [this](int i, const std::string& url) {
      std::lock_guard lock(rec->mu);
      opened.emplace_back(i, url);
    };
    opts.on_close = [this](int i) {
      std::lock_guard lock(rec->mu);
      closed.push_back(i);
      rec->cv.notify_all();
    };
    server = std::make_unique<PageServer>(io, std::move(opts));
    ASSERT_TRUE(server->start().has_value());
    ui = std::thread([this] { io.run(); });
    ui_id = ui.get_id();
    on_ui([this] {
      server->open_window([this](int i) {
        auto s = std::make_unique<StubSession>(rec, i);
        first = s.get();
        return s;
      });
    });
  }

  void TearDown() override {
    if (server) on_ui([this] { server->stop(); });
    work.reset();
    io.stop();
    if (ui.joinable()) ui.join();
  }

  struct Reply {
    unsigned status = 0;
    std::string body, type, csp;
  };

  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  Reply get(const std::string& target, const std::string& origin = {}, std::optional<std::string> host_header = {}) {
    asio::io_context cio;
    beast::tcp_stream s(cio);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host_header.value_or(host()));
    if (!origin.empty()) req.set(http::field::origin, origin);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return {res.result_int(), res.body(), std::string(res[http::field::content_type]),
            std::string(res["Content-Security-Policy"])};
  }

  // Opens the WebSocket of a window; the handshake's status on failure.
  struct Client {
    asio::io_context cio;
    websocket::stream<beast::tcp_stream> ws{cio};
    unsigned refused = 0;
    void send(const std::string& text) { ws.write(asio::buffer(text)); }
    std::string read() {
      beast::flat_buffer b;
      ws.read(b);
      return beast::buffers_to_string(b.data());
    }
  };

  std::unique_ptr<Client> connect(const std::string& target, std::string origin = "default") {
    auto c = std::make_unique<Client>();
    beast::get_lowest_layer(c->ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    if (origin == "default") origin = server->origin();
    c->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    c->ws.handshake(res, host(), target, ec);
    if (ec) c->refused = res.result_int();
    return c;
  }

  std::string tok() const { return "/" + server->token(); }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread ui;
  std::thread::id ui_id;
  std::unique_ptr<PageServer> server;
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  StubSession* first = nullptr;
  std::vector<std::pair<int, std::string>> opened;
  std::vector<int> closed;
};

TEST_F(PageServerTest, TokenIs256RandomBitsInHexAndInThePageUrl) {
  start();
  EXPECT_EQ(server->token().size(), 64u);
  EXPECT_EQ(server->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  PageServer other(io, {});
  EXPECT_NE(other.token(), server->token());
  EXPECT_EQ(server->page_url(0), server->origin() + tok() + "/w/0");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].second, server->page_url(0));
}

// A start prints its first address before the first page's session is made and renders.
TEST_F(PageServerTest, AWindowsAddressGoesOutBeforeItsSessionIsMade) {
  std::vector<std::string> order;
  PageServerOptions o;
  o.on_open = [&](int, const std::string& url) { order.push_back("address " + url); };
  PageServer s(io, std::move(o));
  ASSERT_TRUE(s.start().has_value());
  s.open_window([&](int i) {
    order.push_back("session");
    return std::make_unique<StubSession>(rec, i);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"address " + s.page_url(0), "session"}));
  s.stop();
}

TEST_F(PageServerTest, ServesTheShellAndEmbeddedAssetsWithTheToken) {
  start();
  auto page = get(tok() + "/w/0");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(page.body.find("<base href=\"" + tok() + "/\">"), std::string::npos);
  EXPECT_NE(page.body.find("src=\"a/bootstrap.js\""), std::string::npos);
  // Scripts of our own origin only; inline ones only with the nonce of this page load.
  auto nonce_at = page.csp.find("'nonce-");
  ASSERT_NE(nonce_at, std::string::npos) << page.csp;
  std::string nonce = page.csp.substr(nonce_at + 7, 32);
  EXPECT_NE(page.csp.find("default-src 'none'; script-src 'self' 'nonce-" + nonce + "';"), std::string::npos)
      << page.csp;
  EXPECT_EQ(page.csp.find("unsafe-eval"), std::string::npos);
  EXPECT_NE(page.csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(server->port())), std::string::npos);
  EXPECT_NE(page.body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_EQ(get(tok() + "/w/0").csp.find(nonce), std::string::npos) << "each load draws its own nonce";
  EXPECT_NE(page.body.find("rel=\"icon\" type=\"image/png\" href=\"a/icon.png\""), std::string::npos);

  auto boot = get(tok() + "/a/bootstrap.js");
  EXPECT_EQ(boot.status, 200u);
  EXPECT_EQ(boot.type, "text/javascript; charset=utf-8");
  EXPECT_EQ(boot.body, std::string(find_page_asset("bootstrap.js")->data));
  auto morph = get(tok() + "/a/morphdom.js");
  EXPECT_EQ(morph.status, 200u);
  EXPECT_NE(morph.body.find("morphdom"), std::string::npos);

  auto icon = get(tok() + "/a/icon.png");
  EXPECT_EQ(icon.status, 200u);
  EXPECT_EQ(icon.type, "image/png");
  EXPECT_EQ(icon.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  EXPECT_EQ(get(tok() + "/a/nothing.js").status, 404u);
  EXPECT_EQ(get(tok() + "/w/7").status, 404u);
}

TEST_F(PageServerTest, RefusesRequestsWithoutTheTokenOrFromAnotherOrigin) {
  start();
  std::string wrong = server->token();
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string target, origin;
  } cases[] = {
      {"/w/0", ""},
      {"/", ""},
      {"/favicon.ico", ""},
      {"/" + wrong + "/w/0", ""},
      {"/" + server->token().substr(0, 63) + "/w/0", ""},
      {"/" + wrong + "/a/bootstrap.js", ""},
      {"/w/0?t=" + server->token(), ""},
      {tok() + "/w/0", "http://evil.example"},
      {tok() + "/a/bootstrap.js", "null"},
      {tok() + "/w/0", "http://127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.origin);
    EXPECT_EQ(r.status, 403u) << c.target << " from " << c.origin;
    EXPECT_EQ(r.body.find("app"), std::string::npos);
  }
  EXPECT_EQ(get(tok() + "/w/0", server->origin()).status, 200u);
}

TEST_F(PageServerTest, RefusesTheUpgradeWithoutTheTokenOrFromAnotherOrigin) {
  start();
  EXPECT_EQ(connect("/ws/0")->refused, 403u);
  EXPECT_EQ(connect("/" + std::string(64, '0') + "/ws/0")->refused, 403u);
  EXPECT_EQ(connect(tok() + "/ws/0", "http://evil.example")->refused, 403u);
  EXPECT_EQ(connect(tok() + "/ws/0", "http://localhost:" + std::to_string(server->port()))->refused, 403u);
  EXPECT_EQ(connect(tok() + "/ws/9")->refused, 404u);
  EXPECT_EQ(rec->messages.size(), 0u);
  auto ok = connect(tok() + "/ws/0");
  EXPECT_EQ(ok->refused, 0u);
}

TEST_F(PageServerTest, RefusesAHostOtherThanTheLoopbackAddressAndPortItServes) {
  start();
  const std::string port = std::to_string(server->port());
  // A name rebound to 127.0.0.1 reaches the port with its own name in Host.
  for (const std::string& host : {"localhost:" + port, "evil.example:" + port, std::string("127.0.0.1"),
                                  std::string("127.0.0.1:1"), "127.0.0.2:" + port, "[::1]:" + port, std::string()}) {
    EXPECT_EQ(get(tok() + "/w/0", {}, host).status, 403u) << "Host: " << host;
  }
  EXPECT_EQ(get(tok() + "/w/0", {}, host()).status, 200u);
}

// A connection to the page port, made and held from the test's side.
struct Idle {
  asio::io_context cio;
  tcp::socket s{cio};
  explicit Idle(std::uint16_t port) { s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)); }
  // Blocks until the server ends the connection; false when it is still open after `limit`.
  bool ended_within(std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = ::recv(s.native_handle(), &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
};

TEST_F(PageServerTest, AConnectionThatShowsNoTokenIsEndedAfterTheTokenTime) {
  PageServerOptions opts;
  opts.token_time = 300ms;
  start(std::move(opts));
  Idle silent(server->port());
  Idle partial(server->port());
  const std::string head = "GET " + tok() + "/w/0 HTTP/1.1\r\n";
  partial.s.write_some(asio::buffer(head));
  EXPECT_TRUE(silent.ended_within(20s));
  EXPECT_TRUE(partial.ended_within(20s)) << "a request that never ends shows no token either";
  EXPECT_EQ(get(tok() + "/w/0").status, 200u);
}

TEST_F(PageServerTest, PastTheCapTheOldestWaitingConnectionIsDroppedAndANewPageStillLoads) {
  PageServerOptions opts;
  opts.max_waiting = 4;
  opts.token_time = 60s;
  start(std::move(opts));
  std::vector<std::unique_ptr<Idle>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Idle>(server->port()));
  // The page's own request comes behind them, and a further one after it.
  EXPECT_EQ(get(tok() + "/w/0").status, 200u);
  EXPECT_EQ(get(tok() + "/a/bootstrap.js").status, 200u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(idle[i]->ended_within(20s)) << "connection " << i;
}

TEST_F(PageServerTest, ARefusedRequestEndsItsConnection) {
  start();
  asio::io_context cio;
  beast::tcp_stream s(cio);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  http::request<http::empty_body> req(http::verb::get, "/w/0", 11);
  req.set(http::field::host, host());
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 403u);
  beast::error_code ec;
  http::read(s, buf, res, ec);
  EXPECT_EQ(ec, http::error::end_of_stream);
}

TEST_F(PageServerTest, CarriesMessagesBothWaysOnTheUiThreadAndDropsJunk) {
  start();
  auto c = connect(tok() + "/ws/0");
  ASSERT_EQ(c->refused, 0u);
  c->send("not json {");
  c->ws.binary(true);
  c->send("\x01\x02");
  c->ws.text(true);
  c->send(R"({"t":"ev","h":"no-such-handler","e":{}})");
  c->send(R"({"t":"hello"})");
  EXPECT_EQ(c->read(), R"({"t":"full","html":"<p>window 0</p>","head":"","title":"T"})");
  std::lock_guard lock(rec->mu);
  // Text reaches the session as sent (the session drops what it cannot use); binary does not.
  ASSERT_EQ(rec->messages.size(), 3u);
  EXPECT_EQ(rec->messages[0], "not json {");
  for (auto id : rec->threads) EXPECT_EQ(id, ui_id);
}

TEST_F(PageServerTest, SessionThatThrowsOnAMessageKeepsItsConnection) {
  struct Throwing : PageSession {
    void on_message(std::string_view json) override {
      if (json != R"({"t":"hello"})") throw std::runtime_error("bad message");
      send(R"({"t":"full","html":"","head":"","title":""})");
    }
  };
  start();
  on_ui([this] { return server->open_window([](int) { return std::make_unique<Throwing>(); }); });
  auto c = connect(tok() + "/ws/1");
  c->send("{");
  c->send(R"({"t":"hello"})");
  EXPECT_EQ(c->read(), R"({"t":"full","html":"","head":"","title":""})");
}

TEST_F(PageServerTest, EvalsWaitForThePageOtherMessagesDoNot) {
  start();
  StubSession* s = nullptr;
  on_ui([&] {
    server->open_window([&](int i) {
      auto p = std::make_unique<StubSession>(rec, i);
      s = p.get();
      return p;
    });
    s->send(R"({"t":"patch","p":[]})");
    s->send(R"({"t":"eval","id":1,"js":"document.body.className = 'light';"})");
  });
  auto c = connect(tok() + "/ws/1");
  EXPECT_EQ(c->read(), R"({"t":"eval","id":1,"js":"document.body.className = 'light';"})");
  c->send(R"({"t":"hello"})");
  EXPECT_EQ(c->read().substr(0, 10), R"({"t":"full)");
}

TEST_F(PageServerTest, ASendFromAnotherThreadIsCarriedByTheUiThread) {
  start();
  auto c = connect(tok() + "/ws/0");
  c->send(R"({"t":"hello"})");
  c->read();
  std::thread([this] { first->send(R"({"t":"title","v":"from a worker"})"); }).join();
  EXPECT_EQ(c->read(), R"({"t":"title","v":"from a worker"})");
}

TEST_F(PageServerTest, AFurtherWindowGetsItsOwnUrlAndTheOpenerIsAskedToOpenIt) {
  PageServerOptions o;
  o.open_in_new_tab = true;
  start(o);
  auto c = connect(tok() + "/ws/0");
  c->send(R"({"t":"open"})");
  EXPECT_EQ(c->read(), R"({"t":"open","url":")" + server->page_url(1) + R"("})");
  ASSERT_TRUE(rec->wait([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[1].first, 1);
  auto c1 = connect(tok() + "/ws/1");
  c1->send(R"({"t":"hello"})");
  EXPECT_EQ(c1->read(), R"({"t":"full","html":"<p>window 1</p>","head":"","title":"T"})");
}

TEST_F(PageServerTest, AReloadWithinTheGraceReachesTheSameSession) {
  PageServerOptions o;
  o.grace = 2s;
  start(o);
  for (int round = 0; round < 3; ++round) {
    auto c = connect(tok() + "/ws/0");
    c->send(R"({"t":"hello"})");
    EXPECT_EQ(c->read(), R"({"t":"full","html":"<p>window 0</p>","head":"","title":"T"})");
    c->ws.close(websocket::close_code::going_away);
  }
  std::lock_guard lock(rec->mu);
  EXPECT_EQ(rec->destroyed, 0);
  EXPECT_TRUE(closed.empty());
}

TEST_F(PageServerTest, AWindowWhosePageIsGoneForTheGraceIsClosedAndItsSessionDestroyed) {
  PageServerOptions o;
  o.grace = 150ms;
  start(o);
  // Not yet connected: the first window waits for its page however long it takes.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(on_ui([this] { return server->has_window(0); }));
  {
    auto c = connect(tok() + "/ws/0");
    c->send(R"({"t":"hello"})");
    c->read();
  }  // the connection drops here
  ASSERT_TRUE(rec->wait([&] { return rec->destroyed == 1; }));
  EXPECT_EQ(closed, std::vector<int>{0});
  EXPECT_FALSE(on_ui([this] { return server->has_window(0); }));
  EXPECT_EQ(get(tok() + "/w/0").status, 404u);
  EXPECT_EQ(connect(tok() + "/ws/0")->refused, 404u);
}

TEST_F(PageServerTest, ClosingAWindowEndsItsPageConnection) {
  start();
  auto c = connect(tok() + "/ws/0");
  c->send(R"({"t":"hello"})");
  c->read();
  on_ui([this] { server->close_window(0); });
  beast::flat_buffer b;
  beast::error_code ec;
  c->ws.read(b, ec);
  EXPECT_TRUE(ec);
  ASSERT_TRUE(rec->wait([&] { return rec->destroyed == 1; }));
}

TEST(PagePng, EncodesRgbaThatZlibReadsBack) {
  std::vector<std::uint8_t> px(3 * 2 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  std::string png = encode_png_rgba(px, 3, 2);
  ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x03\0\0\0\x02", 8));
  std::uint32_t idat_len = 0;
  for (int i = 0; i < 4; ++i) idat_len = (idat_len << 8) | static_cast<unsigned char>(png[33 + i]);
  EXPECT_EQ(png.substr(37, 4), "IDAT");
  std::string raw(2 * (1 + 12), '\0');
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len, reinterpret_cast<const Bytef*>(png.data() + 41),
                       idat_len),
            Z_OK);
  EXPECT_EQ(raw[0], '\0');
  EXPECT_EQ(static_cast<unsigned char>(raw[1 + 4]), px[4]);
  EXPECT_EQ(static_cast<unsigned char>(raw[13 + 1]), px[12]);
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  EXPECT_EQ(encode_png_rgba(px, 4, 2), "");
  EXPECT_EQ(encode_png_rgba({}, 0, 0), "");
}

TEST_F(PageServerTest, TheFolderChooserListsFoldersOfTheAskedWindowAndAnswersWithThePick) {
  start();
  auto dir = std::filesystem::temp_directory_path() / ("corvane-pick-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  for (const char* d : {"b-folder", "A-folder", ".hidden", "c-folder/inner"})
    std::filesystem::create_directories(dir / d);
  { std::ofstream(dir / "file.txt") << "x"; }
  auto c = connect(tok() + "/ws/0");
  ASSERT_EQ(c->refused, 0u);
  c->send(R"({"t":"hello"})");
  c->read();
  std::promise<std::optional<std::filesystem::path>> picked;
  on_ui([&] {
    server->pick_folder("Select VESK Platform folder", dir, [&](auto p) { picked.set_value(std::move(p)); });
  });
  auto ask = Json::parse(c->read());
  EXPECT_EQ(ask["t"], "pick");
  EXPECT_EQ(ask["title"], "Select VESK Platform folder");
  EXPECT_EQ(ask["start"], dir.string());
  auto id = ask["id"].get<std::int64_t>();
  auto list = [&](const std::string& path, bool hidden) {
    c->send(Json{{"t", "pick.list"}, {"id", id}, {"path", path}, {"hidden", hidden}}.dump());
    return Json::parse(c->read());
  };
  auto names = [](const Json& entries) {
    std::vector<std::string> out;
    for (auto& d : entries["dirs"]) out.push_back(d["name"]);
    return out;
  };
  auto shown = list("", false);
  EXPECT_EQ(shown["t"], "pick.entries");
  EXPECT_EQ(shown["path"], dir.string());
  EXPECT_EQ(shown["parent"], dir.parent_path().string());
  EXPECT_EQ(names(shown), (std::vector<std::string>{"A-folder", "b-folder", "c-folder"})) << "folders only, by name";
  EXPECT_EQ(names(list(dir.string(), true)), (std::vector<std::string>{".hidden", "A-folder", "b-folder", "c-folder"}));
  EXPECT_EQ(list((dir / "c-folder" / "..").string(), false)["path"], dir.string());
  EXPECT_FALSE(list("relative/path", false)["error"].is_null());
  EXPECT_FALSE(list((dir / "file.txt").string(), false)["error"].is_null());
  // Another pick id is not listed.
  c->send(Json{{"t", "pick.list"}, {"id", id + 1}, {"path", "/"}}.dump());
  c->send(Json{{"t", "pick.done"}, {"id", id}, {"path", (dir / "c-folder").string()}}.dump());
  EXPECT_EQ(Json::parse(c->read()), (Json{{"t", "pick.close"}, {"id", id}}));
  auto fut = picked.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), dir / "c-folder");
  {
    std::lock_guard lock(rec->mu);
    for (auto& m : rec->messages) EXPECT_EQ(m.find("pick."), std::string::npos) << "the session never sees the chooser";
  }

  // A pick that the window's closing ends has no folder; one with no page at all neither.
  std::promise<std::optional<std::filesystem::path>> second;
  on_ui([&] { server->pick_folder("", std::nullopt, [&](auto p) { second.set_value(std::move(p)); }); });
  auto ask2 = Json::parse(c->read());
  EXPECT_EQ(ask2["title"], "Select folder");
  EXPECT_EQ(ask2["start"], "");
  on_ui([&] { server->close_window(0); });
  auto f2 = second.get_future();
  ASSERT_EQ(f2.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f2.get(), std::nullopt);
  std::promise<std::optional<std::filesystem::path>> third;
  on_ui([&] { server->pick_folder("", std::nullopt, [&](auto p) { third.set_value(std::move(p)); }); });
  EXPECT_EQ(third.get_future().get(), std::nullopt);
  std::filesystem::remove_all(dir);
}


// One request with any method, headers and body; the whole response.
http::response<http::string_body> send_request(std::uint16_t port, http::verb verb, const std::string& target,
                                               const std::vector<std::pair<std::string, std::string>>& headers,
                                               const std::string& body = {}) {
  asio::io_context cio;
  beast::tcp_stream s(cio);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(verb, target, 11);
  for (const auto& [k, v] : headers) req.set(k, v);
  if (verb == http::verb::post) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(s, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, buf, res, ec);
  return res;
}

std::string binary_bytes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  return out;
}

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PageFileName, KeepsTheLastPartAndRefusesWhatCannotNameAFile) {
  struct Case {
    std::string raw;
    std::optional<std::string> kept;
  };
  for (const auto& c : std::vector<Case>{{"orders.sql", "orders.sql"},
                                         {"../../etc/passwd", "passwd"},
                                         {"C:\\Users\\me\\b.csv", "b.csv"},
                                         {"Bestellung ü.json", "Bestellung ü.json"},
                                         {"", std::nullopt},
                                         {"..", std::nullopt},
                                         {"a/.", std::nullopt},
                                         {"dir/", std::nullopt},
                                         {"bad\nname", std::nullopt},
                                         {"\xff\xfe.bin", std::nullopt},
                                         {std::string(256, 'x'), std::nullopt}}) {
    EXPECT_EQ(page_file_name(c.raw), c.kept) << c.raw;
  }
}

TEST_F(PageServerTest, AFileIsTakenOnlyFromTheAskedPageUnderItsOwnNameAndWithinTheLimit) {
  PageServerOptions opts;
  opts.max_upload = 3000;
  start(std::move(opts));
  auto c = connect(tok() + "/ws/0");
  ASSERT_EQ(c->refused, 0u);
  c->send(R"({"t":"hello"})");
  c->read();
  std::promise<std::optional<std::filesystem::path>> picked;
  on_ui([&] { server->pick_file("Import .sql", {".sql"}, [&](auto p) { picked.set_value(std::move(p)); }); });
  auto ask = Json::parse(c->read());
  EXPECT_EQ(ask["t"], "file.pick");
  EXPECT_EQ(ask["title"], "Import .sql");
  EXPECT_EQ(ask["accept"], Json::array({".sql"}));
  EXPECT_EQ(ask["limit"], 3000);
  const std::string url = ask["url"];
  ASSERT_TRUE(url.starts_with("u/") && url.size() == 34) << url;
  const std::string at = tok() + "/" + url;

  const std::string bytes = binary_bytes(2500);
  const std::string own = server->origin();
  auto post = [&](const std::string& target, std::vector<std::pair<std::string, std::string>> headers,
                  const std::string& body) {
    return send_request(server->port(), http::verb::post, target, headers, body);
  };
  struct Refusal {
    std::string what, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned status;
    std::string says;
  };
  const std::vector<Refusal> refusals{
      {"no token",
       "/" + std::string(64, 'a') + "/" + url + "?name=a.sql",
       {{"Host", host()}, {"Origin", own}},
       bytes,
       403,
       "Forbidden\n"},
      {"another origin",
       at + "?name=a.sql",
       {{"Host", host()}, {"Origin", "http://evil.example"}},
       bytes,
       403,
       "Forbidden\n"},
      {"no origin", at + "?name=a.sql", {{"Host", host()}}, bytes, 403, "Forbidden\n"},
      {"another host",
       at + "?name=a.sql",
       {{"Host", "attacker.example:80"}, {"Origin", own}},
       bytes,
       403,
       "Forbidden\n"},
      {"another key",
       tok() + "/u/" + std::string(32, '0') + "?name=a.sql",
       {{"Host", host()}, {"Origin", own}},
       bytes,
       404,
       "This file is no longer asked for.\n"},
      {"no name", at, {{"Host", host()}, {"Origin", own}}, bytes, 400, "The file's name cannot be used.\n"},
      {"a name that is no file",
       at + "?name=%2E%2E",
       {{"Host", host()}, {"Origin", own}},
       bytes,
       400,
       "The file's name cannot be used.\n"},
      {"a broken escape",
       at + "?name=a%2",
       {{"Host", host()}, {"Origin", own}},
       bytes,
       400,
       "The file's name cannot be used.\n"},
      {"past the limit",
       at + "?name=a.sql",
       {{"Host", host()}, {"Origin", own}},
       std::string(4001, 'x'),
       413,
       "The file is 3.9 KB; files up to 2.9 KB can be sent.\n"},
  };
  for (const auto& r : refusals) {
    auto res = post(r.target, r.headers, r.body);
    EXPECT_EQ(res.result_int(), r.status) << r.what;
    EXPECT_EQ(res.body(), r.says) << r.what;
  }
  auto early = picked.get_future();
  EXPECT_EQ(early.wait_for(0s), std::future_status::timeout) << "no refusal ends the pick";

  // A name with folders in it keeps only its last part, inside the server's own folder.
  auto res = post(at + "?name=..%2F..%2Forders%20%C3%BC.sql", {{"Host", host()}, {"Origin", own}}, bytes);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "Received\n");
  EXPECT_EQ(Json::parse(c->read()), (Json{{"t", "file.close"}, {"id", ask["id"]}}));
  ASSERT_EQ(early.wait_for(10s), std::future_status::ready);
  auto path = early.get();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "orders ü.sql");
  EXPECT_TRUE(path->parent_path().parent_path().filename().string().starts_with("corvane-files-")) << *path;
  EXPECT_EQ(read_bytes(*path), bytes);
  EXPECT_EQ((std::filesystem::status(path->parent_path().parent_path()).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_all);
  // The key served once.
  EXPECT_EQ(post(at + "?name=b.sql", {{"Host", host()}, {"Origin", own}}, bytes).result_int(), 404u);

  // The page cancels; a window that closes ends its pick without a file.
  std::promise<std::optional<std::filesystem::path>> cancelled;
  on_ui([&] { server->pick_file("", {}, [&](auto p) { cancelled.set_value(std::move(p)); }); });
  auto ask2 = Json::parse(c->read());
  EXPECT_EQ(ask2["title"], "Choose a file");
  EXPECT_EQ(ask2["accept"], Json::array());
  c->send(Json{{"t", "file.cancel"}, {"id", ask2["id"]}}.dump());
  EXPECT_EQ(Json::parse(c->read()), (Json{{"t", "file.close"}, {"id", ask2["id"]}}));
  EXPECT_EQ(cancelled.get_future().get(), std::nullopt);

  // The received files go with the server.
  on_ui([&] { server->stop(); });
  EXPECT_FALSE(std::filesystem::exists(*path));
}

// A request written by hand, and the whole answer as text once the server ends the connection.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  asio::io_context cio;
  tcp::socket s(cio);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(s, asio::buffer(request));
  std::string answer;
  std::array<char, 4096> chunk;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(chunk), ec);
    answer.append(chunk.data(), n);
    if (ec) break;
  }
  return answer;
}

TEST_F(PageServerTest, AFileOverAMegabyteArrivesWholeAndOneOverTheLimitIsAnswered413) {
  start();
  auto c = connect(tok() + "/ws/0");
  ASSERT_EQ(c->refused, 0u);
  c->send(R"({"t":"hello"})");
  c->read();
  const std::string own = server->origin();
  // Each ask's answer lands in a promise the callback owns a share of: the refused file's
  // ask is still open when the test ends, and the server's stop answers it then.
  using Picked = std::promise<std::optional<std::filesystem::path>>;
  auto ask_for_file = [&](const std::shared_ptr<Picked>& picked) {
    on_ui([&] { server->pick_file("", {}, [picked](auto p) { picked->set_value(std::move(p)); }); });
    auto ask = Json::parse(c->read());
    EXPECT_EQ(ask["limit"], 100 * 1024 * 1024);
    return tok() + "/" + ask["url"].get<std::string>();
  };

  auto picked = std::make_shared<Picked>();
  const std::string at = ask_for_file(picked);
  const std::string bytes = binary_bytes(3 * 1024 * 1024 + 7);
  auto res =
      send_request(server->port(), http::verb::post, at + "?name=big.bin", {{"Host", host()}, {"Origin", own}}, bytes);
  EXPECT_EQ(res.result_int(), 200u);
  c->read();  // file.close
  auto path = picked->get_future().get();
  ASSERT_TRUE(path);
  EXPECT_EQ(read_bytes(*path), bytes);

  // Past the limit: the size line, answered from the head alone.
  auto second = std::make_shared<Picked>();
  const std::string at2 = ask_for_file(second);
  const std::string answer =
      raw_exchange(server->port(), "POST " + at2 + "?name=huge.bin HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + own +
                                       "\r\nContent-Length: " + std::to_string(200ull * 1024 * 1024) + "\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nThe file is 200.0 MB; files up to 100.0 MB can be sent.\n")) << answer;
}

TEST_F(PageServerTest, ARequestNamingItsHostTwiceOrCarryingALargeBodyElsewhereIsRefused) {
  start();
  struct Case {
    std::string what, request, status;
  };
  const std::string h = "Host: " + host() + "\r\n";
  const std::vector<Case> cases{
      {"two Host lines, page", "GET " + tok() + "/w/0 HTTP/1.1\r\n" + h + h + "\r\n", "400"},
      {"two Host lines, upload",
       "POST " + tok() + "/u/00 HTTP/1.1\r\n" + h + "Host: evil.example\r\nContent-Length: 0\r\n\r\n", "400"},
      {"a body past the small limit", "POST " + tok() + "/w/0 HTTP/1.1\r\n" + h + "Content-Length: 70000\r\n\r\n",
       "413"},
      {"one Host line", "GET " + tok() + "/w/0 HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n", "200"},
  };
  for (const auto& c : cases) {
    const std::string answer = raw_exchange(server->port(), c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << c.what << ": " << answer.substr(0, 80);
  }
}

TEST_F(PageServerTest, AnOfferedFileIsFetchedOnceWithTheTokenAsAnAttachment) {
  start();
  auto c = connect(tok() + "/ws/0");
  c->send(R"({"t":"hello"})");
  c->read();
  auto path = on_ui([&] { return server->download_path("../report \"ü\".csv"); });
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "report \"ü\".csv");
  EXPECT_TRUE(path->parent_path().parent_path().filename().string().starts_with("corvane-files-"));
  const std::string bytes = binary_bytes(70000);
  { std::ofstream(*path, std::ios::binary) << bytes; }
  EXPECT_FALSE(on_ui([&] { return server->offer_download("/etc/hostname"); })) << "only paths it handed out";
  ASSERT_TRUE(on_ui([&] { return server->offer_download(*path); }));
  auto offer = Json::parse(c->read());
  EXPECT_EQ(offer["t"], "download");
  EXPECT_EQ(offer["name"], "report \"ü\".csv");
  const std::string url = offer["url"];
  ASSERT_TRUE(url.starts_with("d/") && url.size() == 34) << url;

  auto fetch = [&](const std::string& target, const std::string& host_header) {
    return send_request(server->port(), http::verb::get, target, {{"Host", host_header}});
  };
  EXPECT_EQ(fetch("/" + std::string(64, 'a') + "/" + url, host()).result_int(), 403u);
  EXPECT_EQ(fetch(tok() + "/" + url, "attacker.example:80").result_int(), 403u);
  EXPECT_EQ(fetch(tok() + "/d/" + std::string(32, '0'), host()).result_int(), 404u);
  auto res = fetch(tok() + "/" + url, host());
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_type], "application/octet-stream");
  EXPECT_EQ(res[http::field::content_disposition],
            "attachment; filename=\"report ____.csv\"; filename*=UTF-8''report%20%22%C3%BC%22.csv");
  EXPECT_EQ(res[http::field::cache_control], "no-store");
  EXPECT_EQ(res.body(), bytes);
  // Once only; the file is gone with it.
  auto again = fetch(tok() + "/" + url, host());
  EXPECT_EQ(again.result_int(), 404u);
  EXPECT_EQ(again.body(), "This download is no longer offered.\n");
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(PageServerTest, AnOfferNotFetchedInTimeIsWithdrawn) {
  PageServerOptions opts;
  opts.download_time = 0ms;
  start(std::move(opts));
  auto c = connect(tok() + "/ws/0");
  c->send(R"({"t":"hello"})");
  c->read();
  auto path = on_ui([&] { return server->download_path(""); });
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "download");
  { std::ofstream(*path) << "x"; }
  ASSERT_TRUE(on_ui([&] { return server->offer_download(*path); }));
  const std::string url = Json::parse(c->read())["url"];
  EXPECT_EQ(send_request(server->port(), http::verb::get, tok() + "/" + url, {{"Host", host()}}).result_int(), 404u);
  EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace corvane::ui
