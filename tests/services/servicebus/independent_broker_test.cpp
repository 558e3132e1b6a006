// The queue client's send, peek, drain and check against a broker written on rhea, an
// AMQP 1.0 library that shares no code with the client's, so that the client is not
// proven only against a peer built on its own library.
#include "sbus_support.h"
#include "services/servicebus/sb_amqp.h"
#include "services/servicebus/sb_testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane {
namespace {

using testing::RheaBroker;
using testing::run_async;

const std::string kUser(kSbEmulatorKeyName);
const std::string kPassword(kSbEmulatorKey);

TEST(IndependentBroker, SendPeekCheckAndDrain) {
  RheaBroker broker("orders", kUser, kPassword);
  for (int i = 0; i < 5; ++i) {
    auto sent = run_async(send_json_message(
        "localhost", "orders", fmt::format(R"({{"n":{},"kind":"{}"}})", i, i % 2 ? "odd" : "even"), broker.port));
    ASSERT_TRUE(sent) << sent.error();
  }
  auto text = run_async(send_queue_message("localhost", "orders", "plain words", "text/plain", broker.port));
  ASSERT_TRUE(text) << text.error();

  // A peek releases what it read: the same messages, in order, twice over.
  for (int round = 0; round < 2; ++round) {
    auto peeked = run_async(peek_queue("localhost", "orders", 3, broker.port));
    ASSERT_TRUE(peeked) << peeked.error();
    ASSERT_EQ(peeked->size(), 3u) << "round " << round;
    EXPECT_EQ((*peeked)[0], (PeekedMessage{"{\n  \"n\": 0,\n  \"kind\": \"even\"\n}", 0}));
    EXPECT_EQ((*peeked)[2].body, "{\n  \"n\": 2,\n  \"kind\": \"even\"\n}");
  }
  auto all = run_async(peek_queue("localhost", "orders", 10, broker.port));
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ(all->back(), (PeekedMessage{"plain words", 0}));

  auto odd = run_async(check_queue_messages("localhost", "orders", "kind", "odd", 2, broker.port));
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(*odd, (QueueCheckOutcome{"2/6 messages with kind = odd (expected >= 2)", 2, 6, true}));
  auto missing = run_async(check_queue_messages("localhost", "orders", "n", "9", 1, broker.port));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, (QueueCheckOutcome{"0/6 messages with n = 9 (expected >= 1)", 0, 6, false}));

  auto drained = run_async(drain_queue("localhost", "orders", broker.port));
  ASSERT_TRUE(drained) << drained.error();
  EXPECT_EQ(*drained, 6u);
  auto again = run_async(drain_queue("localhost", "orders", broker.port));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
  auto empty = run_async(check_queue_messages("localhost", "orders", "", "", 0, broker.port));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (QueueCheckOutcome{"0/0 messages (expected >= 0)", 0, 0, true}));
}

TEST(IndependentBroker, UnknownQueueIsAnError) {
  RheaBroker broker("orders", kUser, kPassword);
  auto sent = run_async(send_json_message("localhost", "nope", "{}", broker.port));
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("amqp:not-found"), std::string::npos) << sent.error();
  auto peeked = run_async(peek_queue("localhost", "nope", 5, broker.port));
  ASSERT_FALSE(peeked);
  EXPECT_NE(peeked.error().find("amqp:not-found"), std::string::npos) << peeked.error();
  auto drained = run_async(drain_queue("localhost", "nope", broker.port));
  ASSERT_FALSE(drained);
  EXPECT_NE(drained.error().find("amqp:not-found"), std::string::npos) << drained.error();
}

// The broker checks the login, so passing the test above means the client offered it.
TEST(IndependentBroker, WrongLoginIsAnError) {
  RheaBroker broker("orders", kUser, "another-key");
  auto sent =
      run_async(send_queue_message_once(sb_amqp_url("localhost", broker.port), "orders", "{}", "application/json"));
  ASSERT_FALSE(sent);
  auto peeked = run_async(peek_queue("localhost", "orders", 5, broker.port));
  EXPECT_FALSE(peeked);
}

}  // namespace
}  // namespace corvane
