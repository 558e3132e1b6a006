// Matching message bodies against a dot path and an expected value.
#include "services/servicebus/sb_testing.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Pins down how a queue check picks a value out of a message body and compares it with the
// expected text. The first test covers the dot path alone, the second the comparison built on such
// a path, each as a table of cases.
TEST(QueueCheck, DotPathSelects) {
  auto doc = *parse_json(R"({"items":[{"sku":"A1"},{"sku":"B2"}],"order":{"id":7},"s":"x"})");
  struct Case {
    const char* path;
    const char* want;  // compact JSON, or null for nothing
  };
  // Empty segments are skipped, so "order..id" equals "order.id". An array index may carry a plus
  // sign, but not a minus, trailing letters or a number too large to hold.
  std::vector<Case> cases = {
      {"items.0.sku", R"("A1")"},
      {"items.+1.sku", R"("B2")"},
      {"items.-1", nullptr},
      {"items.+", nullptr},
      {"items.2", nullptr},
      {"items.1x", nullptr},
      {"order..id", "7"},
      {".order.id.", "7"},
      {"s.length", nullptr},
      {"missing", nullptr},
      {"items.99999999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    auto got = json_value_at_dot_path(doc, c.path);
    if (!c.want) {
      EXPECT_FALSE(got) << c.path;
    } else {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(json_compact(*got), c.want) << c.path;
    }
  }
  // With no segment left, the path selects the whole document.
  EXPECT_EQ(json_value_at_dot_path(doc, "."), doc);
}

TEST(QueueCheck, FieldEquals) {
  struct Case {
    const char* body;
    const char* path;
    const char* expected;
    bool want;
  };
  // Strings compare by their raw text, other values by their compact JSON, so spaces in the
  // expected text matter. An empty path matches even a body that is not JSON.
  std::vector<Case> cases = {
      {R"({"v":"42"})", "v", "42", true},
      {R"({"v":42})", "v", "42", true},
      {R"({"v":true})", "v", "true", true},
      {R"({"v":true})", "v", "True", false},
      {R"({"v":null})", "v", "null", true},
      {R"({"v":{"b":1,"a":[1,2]}})", "v", R"({"b":1,"a":[1,2]})", true},
      {R"({"v":{"b":1}})", "v", R"({ "b": 1 })", false},
      {"not json", "", "", true},
      {"not json", "v", "x", false},
      {R"({"v":"x"})", "", "anything", true},
      {R"({"v":"x"})", "w", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(message_field_equals(c.body, c.path, c.expected), c.want) << c.body;
}

}  // namespace
}  // namespace corvane
