// The HTTP server behind MockListener and serve_mock_router, on Boost.Beast. Beast stays
// in this file; the rest of the mock server sees only the small interface of server.h.
#include "services/mock/server.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "runtime/await_on.h"
#include "runtime/signal_stack.h"

namespace corvane {

rt::awaitable<MockServerSlot::Guard> MockServerSlot::lock() {
  namespace asio = boost::asio;
  auto take = [this](auto handler) {
    std::lock_guard lk(m_);
    auto resume = [h = std::move(handler)]() mutable {
      auto ex = asio::get_associated_executor(h);
      asio::post(ex, std::move(h));
    };
    if (!held_) {
      held_ = true;
      resume();
    } else {
      waiters_.emplace_back(std::move(resume));
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(take), asio::use_awaitable);
  co_return Guard(this);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

void MockRouter::route(std::string method, std::string path, MockHttpHandler handler) {
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void MockRouter::fallback(MockHttpHandler handler) { fallback_ = std::move(handler); }

MockHttpResponse MockRouter::dispatch(const MockHttpRequest& request) const {
  std::string_view path = request.target;
  path = path.substr(0, path.find('?'));
  for (const auto& r : routes_)
    if (r.method == request.method && r.path == path) return r.handler(request);
  if (fallback_) return fallback_(request);
  return MockHttpResponse{404, "text/plain", "not found"};
}

struct MockListener::Impl {
  explicit Impl(asio::any_io_executor ex) : strand(asio::make_strand(ex)), acceptor(strand) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

MockListener::MockListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MockListener::MockListener(MockListener&&) noexcept = default;
MockListener& MockListener::operator=(MockListener&&) noexcept = default;
MockListener::~MockListener() = default;
std::uint16_t MockListener::port() const { return impl_ ? impl_->port : 0; }

std::expected<MockListener, std::string> bind_loopback_listener(std::uint16_t port) {
  auto impl = std::make_unique<MockListener::Impl>(rt::Runtime::global().worker_executor());
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(ec.message());
  return MockListener(std::move(impl));
}

namespace {

// The connections' own loops: each a thread that reads a request, answers it and writes
// the answer without handing the connection to another thread in between. On the shared
// worker pool every read and write completion woke a further thread (and a strand's
// post one more), and on a busy machine each such wake-up waits for a core: that wait,
// not the answer's work, was most of a request's latency. A few loops, the connections
// dealt out in turn, so that one busy loop doesn't hold up every caller.
class ConnectionLoops {
 public:
  explicit ConnectionLoops(unsigned count) {
    for (unsigned i = 0; i < std::max(1u, count); ++i) loops_.push_back(std::make_unique<Loop>());
  }
  ConnectionLoops(const ConnectionLoops&) = delete;
  ConnectionLoops& operator=(const ConnectionLoops&) = delete;

  // The loop the next connection goes to.
  asio::io_context& next() { return loops_[next_++ % loops_.size()]->io; }

 private:
  struct Loop {
    Loop() : io(1), guard(asio::make_work_guard(io)) {
      thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "corvane-mock");
        rt::ensure_thread_signal_stack();
        io.run();
      });
    }
    // The sessions are gone or closed by now; what is still queued is dropped with the loop.
    ~Loop() {
      guard.reset();
      io.stop();
      if (thread.joinable()) thread.join();
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_ = 0;
};

// Half the cores, at most four: a loop answers thousands of requests a second.
unsigned connection_loop_count() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

// The open connections, so that a stop can close the idle ones and wait for the rest.
// A connection's stream and its "waiting for a request" flag live in its session and are
// touched only on its strand, where the stop's close runs too: a request takes no lock.
struct Sessions {
  struct Entry {
    asio::any_io_executor ex;
    beast::tcp_stream* stream = nullptr;
    const bool* reading = nullptr;
  };
  std::mutex m;
  std::map<std::uint64_t, Entry> live;
  std::uint64_t next_id = 0;
  std::atomic<bool> stopping = false;  // written under `m`
  std::function<void()> on_empty;      // set by the stop; called once the last one is gone

  bool is_stopping() const { return stopping.load(); }
  void remove(std::uint64_t id) {
    std::function<void()> notify;
    {
      std::lock_guard lk(m);
      live.erase(id);
      if (live.empty() && stopping) notify = std::exchange(on_empty, nullptr);
    }
    if (notify) notify();
  }
};

// Cancels the read of every connection that waits for a request, or with `all` closes
// every connection; each on its own strand.
void close_connections(const std::shared_ptr<Sessions>& s, bool all) {
  std::lock_guard lk(s->m);
  for (auto& [id, e] : s->live) {
    asio::post(e.ex, [s, id = id, all] {
      std::lock_guard inner(s->m);
      auto it = s->live.find(id);
      if (it == s->live.end() || !it->second.stream) return;
      if (all || *it->second.reading) {
        boost::system::error_code ignored;
        it->second.stream->socket().cancel(ignored);
        if (all) it->second.stream->socket().close(ignored);
      }
    });
  }
}

MockHttpRequest to_request(const http::request<http::string_body>& req) {
  MockHttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  return r;
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const MockRouter> router,
                              std::shared_ptr<Sessions> sessions, std::uint64_t id) {
  beast::tcp_stream stream(std::move(socket));
  bool reading = false;
  {
    std::lock_guard lk(sessions->m);
    sessions->live[id].stream = &stream;
    sessions->live[id].reading = &reading;
  }
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    reading = true;
    if (sessions->is_stopping()) break;
    auto [rec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    reading = false;
    if (rec) break;
    const auto& req = parser.get();
    MockHttpResponse answer = router->dispatch(to_request(req));
    http::response<http::string_body> res;
    res.version(req.version());
    res.result(answer.status);
    res.set(http::field::content_type, answer.content_type);
    res.keep_alive(req.keep_alive());
    // A HEAD answer tells the length of what GET would send, and sends none of it.
    const bool head = req.method() == http::verb::head;
    const std::size_t length = answer.body.size();
    if (!head) res.body() = std::move(answer.body);
    res.prepare_payload();
    if (head) res.content_length(length);
    bool keep = res.keep_alive();
    auto [wec, m] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)m;
    if (wec || !keep) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  {
    std::lock_guard lk(sessions->m);
    if (auto it = sessions->live.find(id); it != sessions->live.end()) it->second = {it->second.ex, nullptr, nullptr};
  }
  sessions->remove(id);
}

// Awaited only by serve_on_strand, whose frame holds the listener and the loops until it
// has ended (the || of its stop waits for both sides).
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
asio::awaitable<void> accept_loop(MockListener::Impl& l, std::shared_ptr<const MockRouter> router,
                                  std::shared_ptr<Sessions> sessions, ConnectionLoops& loops) {
  // NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
  for (;;) {
    auto [ec, socket] = co_await l.acceptor.async_accept(loops.next(), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !l.acceptor.is_open()) co_return;
      continue;  // a failed accept (the peer gave up, no descriptors left) ends no server
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::uint64_t id = 0;
    {
      std::lock_guard lk(sessions->m);
      if (sessions->stopping) continue;
      id = ++sessions->next_id;
      sessions->live[id] = Sessions::Entry{socket.get_executor(), nullptr, nullptr};
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(std::move(socket), router, sessions, id), asio::detached);
  }
}

asio::awaitable<void> serve_on_strand(MockListener listener, MockRouter router, rt::Receiver<bool> shutdown) {
  using namespace asio::experimental::awaitable_operators;
  auto& l = *listener.impl();
  auto shared_router = std::make_shared<const MockRouter>(std::move(router));
  auto sessions = std::make_shared<Sessions>();
  // Made before the sessions it runs and dropped after them, when this task ends.
  auto loops = std::make_unique<ConnectionLoops>(connection_loop_count());
  // The shutdown wait and the accept loop race; either ending stops the other.
  auto stop_signal = shutdown.recv();
  auto accepting = accept_loop(l, shared_router, sessions, *loops);
  auto either = std::move(stop_signal) || std::move(accepting);
  co_await std::move(either);

  boost::system::error_code ignored;
  l.acceptor.close(ignored);
  auto all_gone = std::make_shared<asio::steady_timer>(l.strand, std::chrono::seconds(5));
  bool wait = false;
  {
    std::lock_guard lk(sessions->m);
    sessions->stopping = true;
    if (!sessions->live.empty()) {
      wait = true;
      sessions->on_empty = [all_gone, strand = l.strand] { asio::post(strand, [all_gone] { all_gone->cancel(); }); };
    }
  }
  if (!wait) co_return;
  close_connections(sessions, false);
  auto [ec] = co_await all_gone->async_wait(asio::as_tuple(asio::use_awaitable));
  if (!ec) {
    // A peer that neither reads its answer nor goes away doesn't hold the stop up.
    {
      std::lock_guard lk(sessions->m);
      sessions->on_empty = nullptr;
    }
    close_connections(sessions, true);
  }
}

}  // namespace

asio::awaitable<void> serve_mock_router(MockListener listener, MockRouter router, rt::Receiver<bool> shutdown) {
  auto strand = listener.impl()->strand;
  auto task = serve_on_strand(std::move(listener), std::move(router), std::move(shutdown));
  co_await rt::await_on(std::move(strand), std::move(task));
}

}  // namespace corvane
