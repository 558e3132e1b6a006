#include "core/json.h"
#include "core/json_quiet.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(Json, ParseKeepsMemberOrder) {
  auto v = parse_json(" {\"b\": 1, \"a\": [true, null], \"c\": \"x\"} \n");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_compact(*v), R"({"b":1,"a":[true,null],"c":"x"})");
  EXPECT_EQ(parse_json("42").value(), Json(42));
}

TEST(Json, ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    std::size_t line, column;
  } cases[] = {
      {"", 1, 1},
      {"{", 1, 2},
      {"{\n  \"a\": 1,\n}", 3, 1},
      {"{} x", 1, 4},
      {"[1, 2]\n\n  nope", 3, 4},  // where the reader gave up inside the word
      {"\xEF\xBB\xBF{}", 1, 1},    // a byte-order mark makes the text not JSON
      {"\"a\xFF\"", 1, 3},         // strings must be UTF-8
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text << ": " << r.error().message;
    EXPECT_EQ(r.error().column, c.column) << c.text << ": " << r.error().message;
    EXPECT_EQ(r.error().message, "parse error at line " + std::to_string(c.line) + ", column " +
                                     std::to_string(c.column) + ": " + r.error().reason);
    EXPECT_EQ(r.error().reason.find("json.exception"), std::string::npos) << r.error().reason;
  }
}

TEST(Json, QuietParseTakesWhatParseTakes) {
  const std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  const std::string texts[] = {"",
                               "   ",
                               "{",
                               "{} x",
                               "\xEF\xBB\xBF{}",
                               "\"a\xFF\"",
                               deep,
                               "x=1&y=2",
                               " {\"b\": 1, \"a\": [true, null]} \n",
                               "42",
                               "\"\u00e9\"",
                               "null"};
  for (const auto& text : texts) {
    auto loud = parse_json(text);
    auto quiet = parse_json_quiet(text);
    ASSERT_EQ(quiet.has_value(), loud.has_value()) << text.substr(0, 40);
    if (loud) {
      EXPECT_EQ(json_compact(*quiet), json_compact(*loud));
    }
  }
}

TEST(Json, ErrorsNeverQuoteTheTextRead) {
  const std::string key = "Zm9vYmFyc2VjcmV0a2V5";
  const std::string cases[] = {
      "{\"c\": Endpoint=sb://x/;SharedAccessKey=" + key + "}",
      "{\"c\": \"SharedAccessKey=" + key + "\x01\"}",
      "{\"c\": \"SharedAccessKey=" + key + "\xFF\"}",
      "[tSharedAccessKey=" + key + "]",
  };
  for (const auto& text : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message.find(key), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("last read"), std::string::npos) << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("parse error at line 1, column ")) << r.error().message;
  }
  // The fixed name of what was expected stays.
  auto r = parse_json("{\"Password=" + key + "\x01\": 1}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().reason.find(key), std::string::npos) << r.error().reason;
  EXPECT_TRUE(r.error().reason.ends_with("; expected string literal")) << r.error().reason;
}

TEST(Json, PrettyPrintUsesTwoSpacesAndMinimalEscapes) {
  Json v = Json::object();
  v["name"] = "é/\x01\"";
  v["list"] = {1, 2.5};
  v["empty"] = Json::object();
  EXPECT_EQ(json_pretty(v),
            "{\n  \"name\": \"é/\\u0001\\\"\",\n  \"list\": [\n    1,\n    2.5\n  ],\n  \"empty\": {}\n}");
}

std::string nested(std::string_view open, std::string_view close, std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += open;
  for (std::size_t i = 0; i < levels; ++i) out += close;
  return out;
}

TEST(Json, NestingIsLimited) {
  // At the limit the document reads and writes back; one level more is refused where it
  // goes past the limit, and so is a document of the shape that overflowed the stack.
  auto at_limit = parse_json(nested("[", "]", kJsonMaxDepth));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
  EXPECT_EQ(json_compact(*at_limit), nested("[", "]", kJsonMaxDepth));
  struct Case {
    std::string text;
    std::size_t line, column;
  } cases[] = {
      {nested("[", "]", kJsonMaxDepth + 1), 1, kJsonMaxDepth + 1},
      {nested("{\"a\":", "}", kJsonMaxDepth + 1), 1, 5 * kJsonMaxDepth + 1},
      {"{\n  \"deep\": " + nested("[", "]", 50'000), 2, 11 + kJsonMaxDepth - 1},
      {nested("[", "", 500'000), 1, kJsonMaxDepth + 1},  // never closed: still refused for its depth
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(r.error().reason, "nested deeper than 256 levels");
    EXPECT_EQ(r.error().line, c.line) << r.error().message;
    EXPECT_EQ(r.error().column, c.column) << r.error().message;
    EXPECT_EQ(json_depth_error(c.text).value().message, r.error().message);
  }
  // brackets inside strings do not nest
  const std::string quoted = "[\"" + nested("[", "", 1'000) + "\\\"{\"]";
  EXPECT_TRUE(parse_json(quoted).has_value());
  EXPECT_FALSE(json_depth_error(quoted).has_value());
}

TEST(Json, WritersReplaceInvalidUtf8) {
  Json v = std::string("a\xFF");
  EXPECT_EQ(json_compact(v), "\"a\uFFFD\"");
}

TEST(Json, MemberLookups) {
  const Json doc = Json::parse(R"({"o":{"t":"x","n":1,"inner":{"deep":true}},"s":"text"})");
  EXPECT_EQ(json_find(doc, "o"), &doc["o"]);
  EXPECT_EQ(json_find(doc, "missing"), nullptr);
  EXPECT_EQ(json_find(doc["s"], "s"), nullptr);  // not an object
  EXPECT_EQ(json_find_object(doc, "o"), &doc["o"]);
  EXPECT_EQ(json_find_object(doc, "s"), nullptr);
  ASSERT_NE(json_find_text(doc["o"], "t"), nullptr);
  EXPECT_EQ(*json_find_text(doc["o"], "t"), "x");
  EXPECT_EQ(json_find_text(doc["o"], "n"), nullptr);
  EXPECT_EQ(json_member(doc, "s"), "text");
  EXPECT_TRUE(json_member(doc, "missing").is_null());
  EXPECT_EQ(json_member_at(doc, {"o", "inner", "deep"}), true);
  EXPECT_TRUE(json_member_at(doc, {"o", "t", "deeper"}).is_null());
  EXPECT_EQ(json_member_at(doc, {}), doc);
}

TEST(Json, OrNullReaders) {
  EXPECT_EQ(parse_json_or_null(R"({"a":1})"), Json::parse(R"({"a":1})"));
  EXPECT_TRUE(parse_json_or_null("{").is_null());
  EXPECT_TRUE(parse_json_or_null("").is_null());
  testing::TempDir dir;
  testing::write_file(dir / "good.json", "[1]");
  testing::write_file(dir / "bad.json", "[1");
  testing::write_file(dir / "bytes.json", "\"\xFF\"");
  EXPECT_EQ(read_json_or_null(dir / "good.json"), Json::parse("[1]"));
  EXPECT_TRUE(read_json_or_null(dir / "bad.json").is_null());
  EXPECT_TRUE(read_json_or_null(dir / "bytes.json").is_null());
  EXPECT_TRUE(read_json_or_null(dir / "missing.json").is_null());
}

}  // namespace corvane
