#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sb_payload.h"

#include "core/json.h"
#include "core/utf8.h"
#include "runtime/await_on.h"
#include "runtime/timer.h"

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <proton/connection.hpp>
#include <proton/delivery.h>
#include <proton/link.h>
#include <proton/connection_options.hpp>
#include <proton/delivery.hpp>
#include <proton/error_condition.hpp>
#include <proton/io/connection_driver.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/receiver_options.hpp>
#include <proton/sender.hpp>
#include <proton/sender_options.hpp>
#include <proton/session.hpp>
#include <proton/source.hpp>
#include <proton/target.hpp>
#include <proton/timestamp.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.hpp>
#include <proton/type_id.hpp>
#include <proton/types.hpp>
#include <proton/value.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {
namespace {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDrainIdle = 1200ms;
constexpr auto kPeekWait = 1500ms;
constexpr auto kProbeLimit = 800ms;
// Every wait on the broker that names no limit of its own ends after this: a broker that
// accepts the connection and then stays silent ends the operation with an error.
constexpr auto kWaitLimit = 10s;
constexpr std::size_t kDrainMax = 1'000'000;
constexpr int kDrainCredit = 50;
constexpr int kSendAttempts = 5;

using Outcome = enum proton::transfer::state;

std::string describe(const proton::error_condition& c, std::string_view fallback) {
  if (c.empty()) return std::string(fallback);
  if (c.description().empty()) return c.name();
  return c.name() + ": " + c.description();
}

// What the connection's events told us so far.
struct Events : proton::messaging_handler {
  bool connection_open = false;
  bool connection_closed = false;
  bool session_open = false;
  bool session_closed = false;
  bool link_open = false;
  bool link_closed = false;
  bool transport_closed = false;
  std::optional<std::string> transport_error;
  std::optional<std::string> connection_error;
  std::optional<std::string> session_error;
  std::optional<std::string> link_error;
  std::optional<Outcome> outcome;
  struct Received {
    proton::delivery delivery;
    proton::message message;
  };
  std::deque<Received> inbox;

  void on_transport_error(proton::transport& t) override {
    if (!transport_error) transport_error = describe(t.error(), "transport failed");
  }
  void on_transport_close(proton::transport&) override { transport_closed = true; }
  void on_connection_open(proton::connection&) override { connection_open = true; }
  void on_connection_error(proton::connection& c) override {
    if (!connection_error) connection_error = describe(c.error(), "connection closed by the broker");
  }
  void on_connection_close(proton::connection&) override { connection_closed = true; }
  void on_session_open(proton::session&) override { session_open = true; }
  void on_session_error(proton::session& s) override {
    if (!session_error) session_error = describe(s.error(), "session ended by the broker");
  }
  void on_session_close(proton::session&) override { session_closed = true; }
  void on_sender_open(proton::sender&) override { link_open = true; }
  void on_receiver_open(proton::receiver&) override { link_open = true; }
  void on_sender_error(proton::sender& l) override {
    if (!link_error) link_error = describe(l.error(), "link detached by the broker");
  }
  void on_receiver_error(proton::receiver& l) override {
    if (!link_error) link_error = describe(l.error(), "link detached by the broker");
  }
  void on_sender_close(proton::sender&) override { link_closed = true; }
  void on_receiver_close(proton::receiver&) override { link_closed = true; }
  void on_sender_detach(proton::sender&) override { link_closed = true; }
  void on_receiver_detach(proton::receiver&) override { link_closed = true; }
  void on_tracker_settle(proton::tracker& t) override { outcome = t.state(); }
  void on_message(proton::delivery& d, proton::message& m) override { inbox.push_back({d, m}); }
  // Errors are kept above; the default would throw.
  void on_error(const proton::error_condition&) override {}

  // The first failure below the link: transport, connection or session.
  std::optional<std::string> lower_error() const {
    if (transport_error) return transport_error;
    if (connection_error) return connection_error;
    if (connection_closed) return std::string("connection closed by the broker");
    if (session_error) return session_error;
    if (session_closed) return std::string("session ended by the broker");
    return std::nullopt;
  }
  // The first failure of the link or below it.
  std::optional<std::string> any_error() const {
    if (auto e = lower_error()) return e;
    if (link_error) return link_error;
    if (link_closed) return std::string("link detached by the broker");
    return std::nullopt;
  }
};

enum class Pump { Done, TimedOut, Finished };

// Ends the socket's pending operation when `until` passes: cancels it, or closes the
// socket (a connect). Disarmed when it goes out of scope, so a timer that expires just
// as the operation completes touches nothing. Runs on the socket's strand.
class Deadline {
 public:
  Deadline(tcp::socket& socket, std::optional<Clock::time_point> until, bool close) : timer_(socket.get_executor()) {
    if (!until) return;
    timer_.expires_at(*until);
    timer_.async_wait([armed = armed_, fired = fired_, s = &socket, close](boost::system::error_code ec) {
      if (ec || !*armed) return;
      *fired = true;
      boost::system::error_code ignored;
      if (close) {
        s->close(ignored);
      } else {
        s->cancel(ignored);
      }
    });
  }
  ~Deadline() {
    *armed_ = false;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool fired() const { return *fired_; }

 private:
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> fired_ = std::make_shared<bool>(false);
  asio::steady_timer timer_;
};

// One AMQP connection over one TCP socket, driven by the calling coroutine. All of its
// handlers run on the strand of the operation that owns it.
class Wire {
 public:
  Wire(asio::any_io_executor ex, const std::string& container_id) : socket_(ex), driver_(container_id) {}

  // TCP connect to host:port, bounded by `until` when given. An error text on failure.
  // Its callers await it at once, so the host outlives it.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
  asio::awaitable<std::expected<void, std::string>> connect(const std::string& host, std::uint16_t port,
                                                            std::optional<Clock::time_point> until) {
    tcp::resolver resolver(socket_.get_executor());
    auto service = std::to_string(port);
    auto [rec, endpoints] = co_await resolver.async_resolve(host, service, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return std::unexpected(rec.message());
    Deadline deadline(socket_, until.value_or(Clock::now() + kWaitLimit), true);
    auto [ec, ep] = co_await asio::async_connect(socket_, endpoints, asio::as_tuple(asio::use_awaitable));
    if (deadline.fired()) co_return std::unexpected(std::string("no answer in time"));
    if (ec) co_return std::unexpected(ec.message());
    socket_.set_option(tcp::no_delay(true));
    co_return std::expected<void, std::string>{};
  }

  // Starts the AMQP connection: SASL (PLAIN with the emulator's key, else ANONYMOUS),
  // then the open frame with our container id.
  void open(Events& events, const std::string& host) {
    proton::connection_options opts;
    opts.handler(events);
    opts.sasl_enabled(true);
    opts.sasl_allow_insecure_mechs(true);
    opts.sasl_allowed_mechs("PLAIN ANONYMOUS");
    opts.user(std::string(kSbEmulatorKeyName));
    opts.password(std::string(kSbEmulatorKey));
    opts.virtual_host(host);
    driver_.connect(opts);
  }

  proton::connection connection() { return driver_.connection(); }

  // Moves bytes until `done` holds (Done), `until` passes (TimedOut) or the connection is
  // gone (Finished).
  // Callers name `done` before they await: g++ 12 miscompiles a lambda built inside a
  // co_await expression (see await_on.h).
  template <class Done>
  asio::awaitable<Pump> pump(Done done, std::optional<Clock::time_point> until) {
    const bool own_limit = !until;
    if (own_limit) until = Clock::now() + kWaitLimit;
    auto timed_out = [&]() -> Pump {
      // A wait without a limit of its own ran out: the connection is given up, so that
      // the operation reports it and its closing handshake does not wait again.
      if (own_limit) {
        driver_.disconnected(proton::error_condition(
            "amqp:connection:io", fmt::format("no answer within {} s",
                                              std::chrono::duration_cast<std::chrono::seconds>(kWaitLimit).count())));
        (void)driver_.dispatch();
      }
      return Pump::TimedOut;
    };
    for (;;) {
      bool alive = driver_.dispatch();
      if (done()) co_return Pump::Done;
      co_await flush();
      alive = driver_.dispatch() && alive;
      if (done()) co_return Pump::Done;
      if (!alive) co_return Pump::Finished;
      auto buf = driver_.read_buffer();
      if (buf.size == 0) {
        // Nothing more to read, but output may still be owed.
        if (driver_.write_buffer().size == 0) co_return Pump::Finished;
        continue;
      }
      auto wake = until;
      auto tick = driver_.tick(now_ms());
      if (tick.milliseconds() > 0) {
        auto tick_at = Clock::now() + std::chrono::milliseconds(tick.milliseconds() - now_ms().milliseconds());
        if (!wake || tick_at < *wake) wake = tick_at;
      }
      if (until && Clock::now() >= *until) co_return timed_out();
      bool fired = false;
      auto [ec, n] = co_await read_some(asio::buffer(buf.data, buf.size), wake, fired);
      if (fired) {
        if (until && Clock::now() >= *until) co_return timed_out();
        continue;  // a heartbeat is due; tick on the next round
      }
      if (!ec) {
        driver_.read_done(n);
      } else if (ec == asio::error::eof) {
        lost();
      } else {
        driver_.disconnected(proton::error_condition("amqp:connection:io", ec.message()));
      }
    }
  }

  // Set by the operation so that an early end of the stream can be worded.
  void watch(const Events* events) { events_ = events; }

 private:
  static proton::timestamp now_ms() {
    using namespace std::chrono;
    return proton::timestamp(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  }

  bool events_saw_open() const { return events_ && events_->connection_open; }

  // The peer closed its end. Before its open frame that is a failed header exchange,
  // later an unexpected end unless the broker had closed the connection properly.
  void lost() {
    if (events_ && events_->connection_closed) {
      driver_.read_close();
      return;
    }
    if (!events_saw_open()) {
      driver_.disconnected(proton::error_condition("amqp:connection:framing-error",
                                                   "the broker closed the connection during the header exchange"));
    } else {
      driver_.disconnected(
          proton::error_condition("amqp:connection:framing-error", "UnexpectedEof: the broker closed the connection"));
    }
  }

  asio::awaitable<void> flush() {
    for (auto out = driver_.write_buffer(); out.size > 0; out = driver_.write_buffer()) {
      auto [ec, n] =
          co_await socket_.async_write_some(asio::buffer(out.data, out.size), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        driver_.disconnected(proton::error_condition("amqp:connection:io", ec.message()));
        co_return;
      }
      driver_.write_done(n);
    }
  }

  // Awaited at once by the read loop, whose frame holds `fired_out`.
  // NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(asio::mutable_buffer buf,
                                                                                std::optional<Clock::time_point> until,
                                                                                bool& fired_out) {
    // NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
    Deadline deadline(socket_, until, false);
    auto [ec, n] = co_await socket_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    fired_out = deadline.fired() && ec == asio::error::operation_aborted;
    co_return std::tuple{ec, n};
  }

  tcp::socket socket_;
  proton::io::connection_driver driver_;
  const Events* events_ = nullptr;
};

// Runs `op` on a strand of its own, so the socket's and timers' handlers never race
// with the coroutine, whatever executor the caller runs on.
template <class T, class Op>
asio::awaitable<T> on_own_strand(Op op) {
  auto ex = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(ex);
  auto task = op();
  co_return co_await rt::await_on(std::move(strand), std::move(task));
}

struct Target {
  std::string host;
  std::uint16_t port = kSbAmqpPort;
};

// "amqp://host:port" → host and port; the port defaults to 5672.
Target parse_amqp_url(std::string_view url) {
  Target t;
  if (url.starts_with("amqp://")) url.remove_prefix(7);
  if (auto slash = url.find('/'); slash != std::string_view::npos) url = url.substr(0, slash);
  auto colon = url.rfind(':');
  auto bracket = url.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    auto port_text = url.substr(colon + 1);
    unsigned p = 0;
    bool ok = !port_text.empty() && port_text.size() <= 5;
    for (char c : port_text) {
      if (c < '0' || c > '9') ok = false;
      p = p * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok && p <= 65535) {
      t.port = static_cast<std::uint16_t>(p);
      url = url.substr(0, colon);
    }
  }
  if (url.size() >= 2 && url.front() == '[' && url.back() == ']') url = url.substr(1, url.size() - 2);
  t.host = std::string(url);
  return t;
}

std::string outcome_text(Outcome s) {
  switch (s) {
    case proton::transfer::REJECTED: return "Rejected";
    case proton::transfer::RELEASED: return "Released";
    case proton::transfer::MODIFIED: return "Modified";
    case proton::transfer::RECEIVED: return "Received (no terminal outcome)";
    case proton::transfer::NONE: return "None (settled without an outcome)";
    case proton::transfer::ACCEPTED: return "Accepted";
  }
  return "Unknown";
}

// Closes link, session and connection in that order, each awaited; results ignored.
template <class Link>
// Each caller awaits it before its own wire and events go.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
asio::awaitable<void> close_all(Wire& wire, Events& ev, Link link, proton::session session) {
  if (!ev.link_closed && !ev.lower_error()) {
    link.close();
    auto link_closed = [&] { return ev.link_closed || ev.lower_error().has_value(); };
    co_await wire.pump(link_closed, std::nullopt);
  }
  if (!ev.session_closed && !ev.lower_error()) {
    session.close();
    auto session_closed = [&] { return ev.session_closed || ev.lower_error().has_value(); };
    co_await wire.pump(session_closed, std::nullopt);
  }
  if (!ev.connection_closed && !ev.transport_error) {
    wire.connection().close();
    auto connection_closed = [&] { return ev.connection_closed || ev.transport_closed; };
    co_await wire.pump(connection_closed, std::nullopt);
  }
}

// Opens the connection and the session. The error text carries the given prefixes.
asio::awaitable<std::expected<proton::session, std::string>> open_session(Wire& wire, Events& ev, const Target& target,
                                                                          const std::string& connect_prefix) {
  auto tcp_ok = co_await wire.connect(target.host, target.port, std::nullopt);
  if (!tcp_ok) co_return std::unexpected(connect_prefix + tcp_ok.error());
  wire.watch(&ev);
  wire.open(ev, target.host);
  auto connection_open = [&] { return ev.connection_open || ev.lower_error().has_value(); };
  co_await wire.pump(connection_open, std::nullopt);
  if (auto e = ev.lower_error(); e || !ev.connection_open)
    co_return std::unexpected(connect_prefix + e.value_or("connection not opened"));
  auto session = wire.connection().open_session();
  auto session_open = [&] { return ev.session_open || ev.lower_error().has_value(); };
  co_await wire.pump(session_open, std::nullopt);
  if (auto e = ev.lower_error(); e || !ev.session_open)
    co_return std::unexpected("AMQP session: " + e.value_or("session not begun"));
  co_return session;
}

// Waits for the broker's attach. A refusal (an attach without a terminus, then a detach)
// is reported with the detach's error.
template <class Link>
asio::awaitable<std::optional<std::string>> await_attach(Wire& wire, Events& ev, Link& link) {
  auto attached = [&] { return ev.link_open || ev.any_error().has_value(); };
  co_await wire.pump(attached, std::nullopt);
  if (!ev.any_error()) {
    bool refused = false;
    if constexpr (std::is_same_v<Link, proton::sender>) {
      refused = link.target().address().empty() && !link.target().dynamic();
    } else {
      refused = link.source().address().empty() && !link.source().dynamic();
    }
    if (refused) {
      // The detach that explains the refusal follows the empty attach.
      auto detached = [&] { return ev.any_error().has_value(); };
      co_await wire.pump(detached, std::nullopt);
      co_return ev.any_error().value_or("the broker refused the link");
    }
  }
  co_return ev.any_error();
}

// The sender's engine link. The wrapper keeps it protected; a using-declaration in a
// derived class names it.
struct SenderAccess : proton::sender {
  static pn_link_t* raw(const proton::sender& s) {
    pn_link_t* (proton::internal::object<pn_link_t>::*get)() const = &SenderAccess::pn_object;
    const proton::internal::object<pn_link_t>& base = s;
    return (base.*get)();
  }
};
pn_link_t* raw_link(const proton::sender& s) { return SenderAccess::raw(s); }

void put_sized(std::string& out, char small_code, char big_code, std::string_view bytes) {
  if (bytes.size() < 256) {
    out += small_code;
    out += static_cast<char>(bytes.size());
  } else {
    out += big_code;
    auto n = static_cast<std::uint32_t>(bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  out += bytes;
}

// The encoded message: a properties section with only content-type (a symbol), then one
// data section with the body. No header, annotations, application properties or footer.
std::string encode_message(std::string_view content_type, std::string_view body) {
  std::string fields(6, '\x40');  // message-id … reply-to: null
  put_sized(fields, '\xa3', '\xb3', content_type);
  std::string out("\x00\x53\x73", 3);
  if (fields.size() + 1 < 256) {
    out += '\xc0';
    out += static_cast<char>(fields.size() + 1);
    out += '\x07';
  } else {
    out += '\xd0';
    auto n = static_cast<std::uint32_t>(fields.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += std::string("\x00\x00\x00\x07", 4);
  }
  out += fields;
  out += std::string("\x00\x53\x75", 3);
  put_sized(out, '\xa0', '\xb0', body);
  return out;
}

// One unsettled transfer of the encoded bytes.
void send_raw(const proton::sender& sender, std::string_view bytes) {
  pn_link_t* link = raw_link(sender);
  static const char tag[] = "corvane-1";
  pn_delivery(link, pn_dtag(tag, sizeof tag - 1));
  pn_link_send(link, bytes.data(), bytes.size());
  pn_link_advance(link);
}

AmqpBody body_of(const proton::message& m) {
  AmqpBody b;
  const proton::value& v = m.body();
  if (v.empty() || v.type() == proton::NULL_TYPE) return b;
  if (m.inferred() && v.type() == proton::BINARY) {
    b.kind = AmqpBody::Kind::Data;
    auto bin = proton::get<proton::binary>(v);
    b.data.emplace_back(bin.begin(), bin.end());
    return b;
  }
  b.kind = m.inferred() ? AmqpBody::Kind::Sequence : AmqpBody::Kind::Value;
  b.diagnostic = fmt::format("{}: {}", proton::type_name(v.type()), proton::to_string(v));
  return b;
}

asio::awaitable<std::expected<void, std::string>> send_once_impl(std::string url, std::string queue, std::string body,
                                                                 std::string content_type) {
  auto target = parse_amqp_url(url);
  Wire wire(co_await asio::this_coro::executor, "corvane");
  Events ev;
  auto prefix = fmt::format("AMQP connect to {}: ", url);
  auto session = co_await open_session(wire, ev, target, prefix);
  if (!session) co_return std::unexpected(session.error());
  auto sender = session->open_sender(queue, proton::sender_options().name("corvane-sender"));
  if (auto e = co_await await_attach(wire, ev, sender)) {
    co_return std::unexpected(fmt::format("AMQP attach to queue '{}': {}", queue, *e));
  }
  // A sender may only transfer once the broker granted credit.
  auto credit_granted = [&] { return sender.credit() > 0 || ev.any_error().has_value(); };
  co_await wire.pump(credit_granted, std::nullopt);
  if (auto e = ev.any_error()) co_return std::unexpected("AMQP send: " + *e);

  send_raw(sender, encode_message(content_type, body));
  auto settled = [&] { return ev.outcome.has_value() || ev.any_error().has_value(); };
  co_await wire.pump(settled, std::nullopt);
  if (!ev.outcome) co_return std::unexpected("AMQP send: " + ev.any_error().value_or("no outcome"));
  if (*ev.outcome != proton::transfer::ACCEPTED)
    co_return std::unexpected("message not accepted: " + outcome_text(*ev.outcome));
  auto closing = close_all(wire, ev, sender, *session);
  co_await std::move(closing);
  co_return std::expected<void, std::string>{};
}

// The next message on the receiver: none when the wait ran out with nothing, or the
// error that ended the link or connection.
asio::awaitable<std::expected<std::optional<Events::Received>, std::string>> next_received(Wire& wire, Events& ev,
                                                                                           const std::string& queue,
                                                                                           Clock::time_point deadline) {
  auto received = [&] { return !ev.inbox.empty() || ev.any_error().has_value(); };
  auto r = co_await wire.pump(received, deadline);
  if (ev.inbox.empty()) {
    if (r == Pump::TimedOut) co_return std::nullopt;
    co_return std::unexpected(
        fmt::format("AMQP receive from '{}': {}", queue, ev.any_error().value_or("connection lost")));
  }
  std::optional<Events::Received> got(std::move(ev.inbox.front()));
  ev.inbox.pop_front();
  co_return got;
}

asio::awaitable<std::expected<std::size_t, std::string>> drain_impl(std::string host, std::string queue,
                                                                    std::uint16_t port) {
  Wire wire(co_await asio::this_coro::executor, "corvane-drain");
  Events ev;
  Target target{host, port};
  const std::string prefix = "AMQP connect: ";
  auto session = co_await open_session(wire, ev, target, prefix);
  if (!session) co_return std::unexpected(session.error());
  auto receiver = session->open_receiver(
      queue, proton::receiver_options().name("corvane-drain").credit_window(kDrainCredit).auto_accept(false));
  if (auto e = co_await await_attach(wire, ev, receiver)) {
    co_return std::unexpected(fmt::format("AMQP attach receiver on '{}': {}", queue, *e));
  }
  std::size_t count = 0;
  while (count < kDrainMax) {
    auto next = co_await next_received(wire, ev, queue, Clock::now() + kDrainIdle);
    if (!next) co_return std::unexpected(next.error());
    if (!*next) break;
    auto got = std::move(**next);  // NOLINT(bugprone-unchecked-optional-access): checked just above
    got.delivery.accept();
    // The accept is done once its disposition left for the broker.
    auto never = [] { return false; };
    co_await wire.pump(never, Clock::now());
    if (auto e = ev.lower_error()) co_return std::unexpected("AMQP accept: " + *e);
    ++count;
  }
  auto closing = close_all(wire, ev, receiver, *session);
  co_await std::move(closing);
  co_return count;
}

asio::awaitable<std::expected<std::vector<PeekedMessage>, std::string>> peek_impl(std::string host, std::string queue,
                                                                                  std::size_t max_count,
                                                                                  std::uint16_t port) {
  Wire wire(co_await asio::this_coro::executor, "corvane-peek");
  Events ev;
  Target target{host, port};
  const std::string prefix = "AMQP connect: ";
  auto session = co_await open_session(wire, ev, target, prefix);
  if (!session) co_return std::unexpected(session.error());
  auto receiver = session->open_receiver(
      queue, proton::receiver_options().name("corvane-peek").credit_window(0).auto_accept(false));
  if (auto e = co_await await_attach(wire, ev, receiver)) {
    co_return std::unexpected(fmt::format("AMQP attach receiver on '{}': {}", queue, *e));
  }
  auto credit = static_cast<std::uint32_t>(std::min<std::size_t>(max_count, UINT32_MAX));
  if (credit > 0) {
    try {
      receiver.add_credit(static_cast<int>(std::min<std::uint32_t>(credit, INT32_MAX)));
    } catch (const std::exception& e) {
      co_return std::unexpected(std::string("set_credit: ") + e.what());
    }
  }
  std::vector<PeekedMessage> list;
  std::vector<proton::delivery> held;
  for (std::size_t i = 0; i < max_count; ++i) {
    auto next = co_await next_received(wire, ev, queue, Clock::now() + kPeekWait);
    if (!next) co_return std::unexpected(next.error());
    if (!*next) break;
    auto got = std::move(**next);  // NOLINT(bugprone-unchecked-optional-access): checked just above
    list.push_back({message_body_text(body_of(got.message)), got.message.delivery_count()});
    held.push_back(got.delivery);
  }
  // Released only now: a message released at once would come straight back on the
  // credit still open and be read twice.
  for (auto& d : held) d.release();
  auto never = [] { return false; };
  co_await wire.pump(never, Clock::now());
  auto closing = close_all(wire, ev, receiver, *session);
  co_await std::move(closing);
  co_return list;
}

asio::awaitable<bool> probe_impl(std::string host, std::uint16_t port) {
  auto until = Clock::now() + kProbeLimit;
  Wire wire(co_await asio::this_coro::executor, "corvane-probe");
  Events ev;
  auto tcp_ok = co_await wire.connect(host, port, until);
  if (!tcp_ok) co_return false;
  wire.watch(&ev);
  wire.open(ev, host);
  auto connection_open = [&] { return ev.connection_open || ev.lower_error().has_value(); };
  auto r = co_await wire.pump(connection_open, until);
  if (r != Pump::Done || !ev.connection_open || ev.lower_error()) co_return false;
  wire.connection().close();
  auto connection_closed = [&] { return ev.connection_closed || ev.transport_closed; };
  co_await wire.pump(connection_closed, std::nullopt);
  co_return true;
}

}  // namespace

std::string sb_amqp_url(std::string_view host, std::uint16_t port) { return fmt::format("amqp://{}:{}", host, port); }

bool is_transient_amqp_error(std::string_view error) {
  // A refused connection means no broker listens at all: that is said at once. A broker
  // that is starting already has its port (the container's) and drops the connection.
  for (std::string_view mark : {"header exchange", "UnexpectedEof", "reset by peer"}) {
    if (error.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

asio::awaitable<std::expected<void, std::string>> send_queue_message_once(std::string url, std::string queue,
                                                                          std::string body, std::string content_type) {
  auto op = [url = std::move(url), queue = std::move(queue), body = std::move(body),
             content_type = std::move(content_type)]() mutable {
    return send_once_impl(std::move(url), std::move(queue), std::move(body), std::move(content_type));
  };
  co_return co_await on_own_strand<std::expected<void, std::string>>(std::move(op));
}

asio::awaitable<std::expected<void, std::string>> send_queue_message(std::string host, std::string queue,
                                                                     std::string body, std::string content_type,
                                                                     std::uint16_t port) {
  auto url = sb_amqp_url(host, port);
  std::expected<void, std::string> last;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    auto once = send_queue_message_once(url, queue, body, content_type);
    last = co_await std::move(once);
    if (last) co_return last;
    if (!is_transient_amqp_error(last.error()) || attempt == kSendAttempts) co_return last;
    auto wait = std::chrono::milliseconds(800) * (1 << (attempt - 1));
    co_await rt::sleep_for(wait);
  }
  co_return last;
}

asio::awaitable<std::expected<void, std::string>> send_json_message(std::string host, std::string queue,
                                                                    std::string json_body, std::uint16_t port) {
  auto send = send_queue_message(std::move(host), std::move(queue), std::move(json_body), "application/json", port);
  co_return co_await std::move(send);
}

asio::awaitable<std::expected<std::size_t, std::string>> drain_queue(std::string host, std::string queue,
                                                                     std::uint16_t port) {
  auto op = [host = std::move(host), queue = std::move(queue), port]() mutable {
    return drain_impl(std::move(host), std::move(queue), port);
  };
  co_return co_await on_own_strand<std::expected<std::size_t, std::string>>(std::move(op));
}

asio::awaitable<std::expected<std::vector<PeekedMessage>, std::string>> peek_queue(std::string host, std::string queue,
                                                                                   std::size_t max_count,
                                                                                   std::uint16_t port) {
  auto op = [host = std::move(host), queue = std::move(queue), max_count, port]() mutable {
    return peek_impl(std::move(host), std::move(queue), max_count, port);
  };
  co_return co_await on_own_strand<std::expected<std::vector<PeekedMessage>, std::string>>(std::move(op));
}

asio::awaitable<bool> probe_sb_broker(std::string host, std::uint16_t port) {
  auto op = [host = std::move(host), port]() mutable { return probe_impl(std::move(host), port); };
  co_return co_await on_own_strand<bool>(std::move(op));
}

std::string message_body_text(const AmqpBody& body) {
  std::string text;
  switch (body.kind) {
    case AmqpBody::Kind::None: break;
    case AmqpBody::Kind::Data: {
      std::string bytes;
      for (const auto& d : body.data) bytes += d;
      text = decode_utf8_lossy(bytes);
      break;
    }
    case AmqpBody::Kind::Sequence:
    case AmqpBody::Kind::Value: text = body.diagnostic; break;
  }
  // A body nested past the Service Bus tab's limit is shown as it came.
  if (sb_body_too_deep(text)) return text;
  if (auto j = parse_json(text)) return json_pretty(*j);
  return text;
}

namespace {
std::atomic<int> broker_port_override{-1};
}

std::uint16_t local_broker_port() {
  int p = broker_port_override.load();
  return p < 0 ? kSbAmqpPort : static_cast<std::uint16_t>(p);
}

void override_local_broker_port(std::optional<std::uint16_t> port) { broker_port_override = port ? int(*port) : -1; }

}  // namespace corvane
