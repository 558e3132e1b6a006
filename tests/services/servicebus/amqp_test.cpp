// The AMQP operations and the queue message check against the test broker on loopback.
#include "sbus_support.h"
#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sb_testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

namespace corvane {
namespace {

using testing::AmqpBroker;
using testing::run_async;
using namespace std::chrono_literals;

// Runs the send, peek, check, drain and probe coroutines over loopback connections, either to a
// broker the test starts for its own queues or to a port where no broker answers. run_async drives
// one operation to its result; tests that must act halfway or bring their own listener spawn the
// coroutine on their own io_context. Messages stay in the broker between calls, so the order of
// calls within a test matters: peeks and checks come before the drain that empties the queue. The
// splitter here cuts the broker's record file into one entry per message, and the last two tests
// need no network.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Text after the last newline is dropped, so a record counts once its line is complete.
  return out;
}

TEST(AmqpClient, SendCarriesContentTypeAndOneDataSectionOnly) {
  testing::TempDir tmp;
  AmqpBroker broker("orders", "", tmp / "record.jsonl");
  auto sent = run_async(send_queue_message("localhost", "orders", R"({"id":7})", "application/json", broker.port));
  ASSERT_TRUE(sent) << sent.error();
  // An empty body goes through the same path, to show that it still produces a message with a data
  // section.
  auto empty = run_async(send_queue_message("localhost", "orders", "", "application/octet-stream", broker.port));
  ASSERT_TRUE(empty) << empty.error();

  auto rec = lines_of(testing::read_file(tmp / "record.jsonl"));
  ASSERT_EQ(rec.size(), 2u);
  auto first = *parse_json(rec[0]);
  // Comparing the whole list also proves what is absent: a header or an application-properties
  // section would add an entry and fail the test.
  EXPECT_EQ(first["sections"], Json::parse(R"(["properties","data"])"));
  EXPECT_EQ(first["properties"], Json::parse(R"({"content-type":"application/json"})"));
  // One array element means one data section, and its text is the body byte for byte, without
  // reformatting.
  EXPECT_EQ(first["data"], Json::parse(R"(["{\"id\":7}"])"));
  auto second = *parse_json(rec[1]);
  EXPECT_EQ(second["sections"], Json::parse(R"(["properties","data"])"));
  // The section is present and holds an empty string; an empty body does not turn into a missing
  // section.
  EXPECT_EQ(second["data"], Json::parse(R"([""])"));

  // The receiver sees no header: delivery count 0, and the JSON body pretty-printed.
  auto peeked = run_async(peek_queue("localhost", "orders", 10, broker.port));
  ASSERT_TRUE(peeked) << peeked.error();
  ASSERT_EQ(peeked->size(), 2u);
  EXPECT_EQ((*peeked)[0], (PeekedMessage{"{\n  \"id\": 7\n}", 0}));
  EXPECT_EQ((*peeked)[1], (PeekedMessage{"", 0}));
}

TEST(AmqpClient, QueueOf120Messages) {
  AmqpBroker broker("bulk");
  for (int i = 0; i < 120; ++i) {
    // The sends run one after the other, so queue order equals n. The doubled braces are fmt
    // escapes: i = 3 gives {"n":3,"kind":"odd"}.
    auto sent = run_async(send_json_message(
        "localhost", "bulk", fmt::format(R"({{"n":{},"kind":"{}"}})", i, i % 2 ? "odd" : "even"), broker.port));
    ASSERT_TRUE(sent) << sent.error();
  }
  // A peek reads in queue order and leaves every message in place.
  auto peeked = run_async(peek_queue("localhost", "bulk", 10, broker.port));
  ASSERT_TRUE(peeked) << peeked.error();
  ASSERT_EQ(peeked->size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // The body holds n as a JSON number, while the expected value is text; the match compares the
    // number's JSON form, so 7 equals "7".
    EXPECT_TRUE(message_field_equals((*peeked)[i].body, "n", std::to_string(i))) << (*peeked)[i].body;
  }
  // The check judges the first 64 only.
  auto odd = run_async(check_queue_messages("localhost", "bulk", "kind", "odd", 30, broker.port));
  // The judged messages have n from 0 to 63, half of them odd, which gives 32 of 64 and passes the
  // minimum of 30.
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(*odd, (QueueCheckOutcome{"32/64 messages with kind = odd (expected >= 30)", 32, 64, true}));
  // A message with n = 100 is in the queue, but it lies behind the first 64, so the count is 0 and
  // the check fails without being an error.
  auto late = run_async(check_queue_messages("localhost", "bulk", "n", "100", 1, broker.port));
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(*late, (QueueCheckOutcome{"0/64 messages with n = 100 (expected >= 1)", 0, 64, false}));
  // An empty path matches every message, which turns the check into a plain count and shortens the
  // summary.
  auto all = run_async(check_queue_messages("localhost", "bulk", "", "", 64, broker.port));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->summary, "64/64 messages (expected >= 64)");

  auto drained = run_async(drain_queue("localhost", "bulk", broker.port));
  ASSERT_TRUE(drained) << drained.error();
  // All 120 are still there, which proves that the peek and the three checks before it removed
  // nothing.
  EXPECT_EQ(*drained, 120u);
  auto t0 = std::chrono::steady_clock::now();
  auto again = run_async(drain_queue("localhost", "bulk", broker.port));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
  // A drain cannot know at once that a queue is empty: it waits for a further message first, and
  // that wait takes at least 1200 ms here.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1200ms);
  auto empty = run_async(check_queue_messages("localhost", "bulk", "", "", 0, broker.port));
  ASSERT_TRUE(empty) << empty.error();
  // An empty queue satisfies a minimum of 0, since 0 >= 0; having no messages is a normal outcome
  // and not an error.
  EXPECT_EQ(*empty, (QueueCheckOutcome{"0/0 messages (expected >= 0)", 0, 0, true}));
}

TEST(AmqpClient, PeekWithZeroMaximumReadsNothing) {
  AmqpBroker broker("orders");
  ASSERT_TRUE(run_async(send_json_message("localhost", "orders", "{}", broker.port)));
  auto peeked = run_async(peek_queue("localhost", "orders", 0, broker.port));
  ASSERT_TRUE(peeked) << peeked.error();
  // A maximum of 0 is a success with an empty list. The drain below then finds the one message
  // untouched.
  EXPECT_TRUE(peeked->empty());
  auto drained = run_async(drain_queue("localhost", "orders", broker.port));
  ASSERT_TRUE(drained);
  EXPECT_EQ(*drained, 1u);
}

TEST(AmqpClient, UnknownQueueIsAnErrorEverywhere) {
  AmqpBroker broker("orders");
  auto t0 = std::chrono::steady_clock::now();
  auto sent = run_async(send_json_message("localhost", "nope", "{}", broker.port));
  ASSERT_FALSE(sent);
  // Only the start is compared, because the broker's own description may follow the condition.
  // Senders report "attach to queue" and receivers "attach receiver on", so the text tells which
  // side failed.
  EXPECT_TRUE(sent.error().starts_with("AMQP attach to queue 'nope': amqp:not-found")) << sent.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);  // not retried

  auto drained = run_async(drain_queue("localhost", "nope", broker.port));
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().starts_with("AMQP attach receiver on 'nope': amqp:not-found")) << drained.error();
  auto peeked = run_async(peek_queue("localhost", "nope", 10, broker.port));
  ASSERT_FALSE(peeked);
  EXPECT_TRUE(peeked.error().starts_with("AMQP attach receiver on 'nope': amqp:not-found")) << peeked.error();
  auto checked = run_async(check_queue_messages("localhost", "nope", "", "", 0, broker.port));
  ASSERT_FALSE(checked);
  // The check passes the receive error on unchanged, and a minimum of 0 does not turn an unknown
  // queue into a pass.
  EXPECT_EQ(checked.error(), peeked.error());
}

TEST(AmqpClient, RejectedMessageIsNotRetried) {
  // The queue "strict" lets the sender attach and then refuses the message, so the error comes
  // from the delivery and not from the attach.
  AmqpBroker broker("orders", "strict");
  auto t0 = std::chrono::steady_clock::now();
  auto sent = run_async(send_json_message("localhost", "strict", "{}", broker.port));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("message not accepted: Rejected")) << sent.error();
  // The first retry would wait 800 ms, so finishing below 700 ms shows that there was none.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);
}

TEST(AmqpClient, LostConnectionDuringReceiveIsAnError) {
  // Held by pointer so that the broker can be destroyed while the drain is still running.
  auto broker = std::make_unique<AmqpBroker>("orders");
  auto port = broker->port;
  asio::io_context ctx;
  auto fut = asio::co_spawn(ctx, drain_queue("localhost", "orders", port), asio::use_future);
  // Let the drain attach and wait, then take the broker away.
  ctx.run_for(400ms);
  // An empty drain waits at least 1200 ms, so after 400 ms it is still in its receive and the loss
  // hits it there.
  broker.reset();
  // run_for ended on its time limit with work left, so the context is not stopped and run()
  // continues the same coroutine without a restart().
  ctx.run();
  auto drained = fut.get();
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().starts_with("AMQP receive from 'orders': ")) << drained.error();
}

TEST(AmqpClient, ProbeAnswersWithinItsBound) {
  AmqpBroker broker("orders");
  EXPECT_TRUE(run_async(probe_sb_broker("localhost", broker.port)));
  // A listener that never speaks AMQP: false after about 800 ms.
  asio::io_context ctx;
  // Port 0 lets the system pick a free port. Nothing calls accept, yet the kernel completes the
  // TCP handshake from the listen backlog, so the probe connects and then waits for bytes that
  // never come.
  asio::ip::tcp::acceptor silent(ctx, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = silent.local_endpoint().port();
  auto t0 = std::chrono::steady_clock::now();
  auto fut = asio::co_spawn(ctx, probe_sb_broker("127.0.0.1", port), asio::use_future);
  ctx.run();
  EXPECT_FALSE(fut.get());
  auto took = std::chrono::steady_clock::now() - t0;
  // The floor shows that the probe really waited for an answer; the ceiling is wide so that a slow
  // machine does not fail the test.
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 3s);
}

TEST(AmqpClient, RefusedConnectionIsReportedAtOnce) {
  asio::io_context ctx;
  std::uint16_t port;
  {
    // The acceptor closes at the end of the inner block, which leaves a port number without a
    // listener, so a connection to it is refused.
    asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto t0 = std::chrono::steady_clock::now();
  auto sent = run_async(send_queue_message("127.0.0.1", "orders", "{}", "application/json", port));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), fmt::format("AMQP connect to amqp://127.0.0.1:{}: Connection refused", port));
  // No broker listens: no retries (the first would wait 800 ms).
  EXPECT_LT(took, 800ms);
  EXPECT_FALSE(run_async(probe_sb_broker("127.0.0.1", port)));
}

TEST(AmqpClient, TransientMarkersAreCaseSensitive) {
  // A refusal means that nobody listens, so it is not worth a retry; a connection that breaks
  // after it was made is.
  EXPECT_FALSE(is_transient_amqp_error("AMQP connect to x: Connection refused"));
  EXPECT_TRUE(is_transient_amqp_error("AMQP send: Connection reset by peer"));
  EXPECT_TRUE(is_transient_amqp_error("AMQP connect to x: UnexpectedEof: the broker closed the connection"));
  EXPECT_TRUE(is_transient_amqp_error("AMQP connect to x: closed during the header exchange"));
  EXPECT_FALSE(is_transient_amqp_error("AMQP connect to x: connection refused"));
  EXPECT_FALSE(is_transient_amqp_error("AMQP attach to queue 'q': amqp:not-found"));
}

TEST(AmqpClient, BodyDisplayText) {
  struct Case {
    AmqpBody body;
    std::string want;
  };
  // Sections are joined before anything else: the two halves of the z/a object parse only
  // together, and key order is kept. The byte 0xff is not valid UTF-8 and becomes U+FFFD, EF BF BD
  // in bytes. That literal is split before "c" because c is a hex digit and would be read into the
  // escape. A Value body shows its ready-made description.
  std::vector<Case> cases = {
      {{AmqpBody::Kind::Data, {R"({"a":{"b":[1,2]}})"}, ""},
       "{\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  }\n}"},
      {{AmqpBody::Kind::Data, {"hello"}, ""}, "hello"},
      {{AmqpBody::Kind::Data, {"ab\xff", "c"}, ""},
       "ab\xEF\xBF\xBD"
       "c"},
      {{AmqpBody::Kind::Data, {"  {\"z\":1,", "\"a\":2} "}, ""}, "{\n  \"z\": 1,\n  \"a\": 2\n}"},
      {{AmqpBody::Kind::None, {}, ""}, ""},
      {{AmqpBody::Kind::Value, {}, "string: \"x\""}, "string: \"x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_body_text(c.body), c.want);
}

}  // namespace
}  // namespace corvane
