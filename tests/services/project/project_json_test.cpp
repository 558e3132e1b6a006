#include "services/project/project_json.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::string canonical_of(std::string_view text, std::string_view eol = "\n") {
  auto doc = parse_json(text);
  EXPECT_TRUE(doc) << text;
  return doc ? canonical_json(*doc, eol) : std::string();
}

TEST(CanonicalJson, LayoutOfNestedDocument) {
  EXPECT_EQ(canonical_of(R"~({"a":1,"b":[true,false,null,"x",{}],"c":{"d":[],"e":{"f":"g"}}})~"), "{\n"
                                                                                                  "  \"a\": 1,\n"
                                                                                                  "  \"b\": [\n"
                                                                                                  "    true,\n"
                                                                                                  "    false,\n"
                                                                                                  "    null,\n"
                                                                                                  "    \"x\",\n"
                                                                                                  "    {}\n"
                                                                                                  "  ],\n"
                                                                                                  "  \"c\": {\n"
                                                                                                  "    \"d\": [],\n"
                                                                                                  "    \"e\": {\n"
                                                                                                  "      \"f\": \"g\"\n"
                                                                                                  "    }\n"
                                                                                                  "  }\n"
                                                                                                  "}");
  EXPECT_EQ(canonical_of("{}"), "{}");
  EXPECT_EQ(canonical_of("[]"), "[]");
  EXPECT_EQ(canonical_of(" \"s\" "), "\"s\"");
}

TEST(CanonicalJson, MembersKeepDocumentOrderAndRepeatedNameKeepsFirstPlaceLastValue) {
  EXPECT_EQ(canonical_of(R"~({"z":1,"a":2,"m":3})~"), "{\n  \"z\": 1,\n  \"a\": 2,\n  \"m\": 3\n}");
  EXPECT_EQ(canonical_of(R"~({"a":1,"b":2,"a":3})~"), "{\n  \"a\": 3,\n  \"b\": 2\n}");
}

TEST(CanonicalJson, EscapesOnlyWhatJsonRequires) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"~("q\"b\\s\/")~", R"~("q\"b\\s/")~"},
      {R"~("\b\f\n\r\t")~", R"~("\b\f\n\r\t")~"},
      {R"~("\u0001\u001F\u0000")~", R"~("\u0001\u001f\u0000")~"},
      {R"~("\u007f")~", "\"\x7f\""},
      {R"~("\u00e9 é \u2028 \ud83d\ude00")~", "\"é é \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
      {R"~("<a href='x'>&amp;</a>")~", R"~("<a href='x'>&amp;</a>")~"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_of(c.in), c.out) << c.in;
}

TEST(CanonicalJson, NumbersIntegersExactOthersShortest) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0", "0"},
      {"42", "42"},
      {"-17", "-17"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-2.5", "-2.5"},
      {"0.1", "0.1"},
      {"3.141592653589793", "3.141592653589793"},
      {"123456789.125", "123456789.125"},
      {"0.00001", "0.00001"},
      {"1e-7", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"1.25e300", "1.25e300"},
      {"5e-324", "5e-324"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_of(c.in), c.out) << c.in;
}

TEST(CanonicalJson, LibraryPrettyPrinterDiffersOnlyInNumberLayout) {
  // The library's own writer matches the layout and escapes but writes exponents as
  // "1e+16" and "1.5e-07"; the canonical writer lays numbers out itself.
  auto doc = parse_json(R"~({"s":"é\u0001/","a":[1,{}],"e":[]})~");
  ASSERT_TRUE(doc);
  EXPECT_EQ(canonical_json(*doc), json_pretty(*doc));
  EXPECT_EQ(Json::parse("1e16").dump(2), "1e+16");
  EXPECT_EQ(canonical_of("1e16"), "1e16");
}

TEST(CanonicalJson, LineEndOfFileIsKept) {
  EXPECT_EQ(canonical_of(R"~({"a":[1]})~", "\r\n"), "{\r\n  \"a\": [\r\n    1\r\n  ]\r\n}");
  EXPECT_EQ(line_end_of("{\r\n}"), "\r\n");
  EXPECT_EQ(line_end_of("{\n}\r\n"), "\n");
  EXPECT_EQ(line_end_of("{}"), "\n");
}

}  // namespace
}  // namespace corvane
