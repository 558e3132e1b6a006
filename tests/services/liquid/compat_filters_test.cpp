// The DotLiquid-compatible filters and the JSON conversions behind them.
#include <gtest/gtest.h>

#include "services/liquid/engine.h"
#include "services/maps_check/liquid_compat_filters.h"
#include "services/maps_check/liquid_values.h"

namespace corvane {
namespace {

liquid::Parser compat_parser() {
  liquid::Parser p;
  EXPECT_TRUE(p.register_filter(std::make_shared<JsonFilter>()).has_value());
  EXPECT_TRUE(p.register_filter(std::make_shared<Base64Encode>()).has_value());
  EXPECT_TRUE(p.register_filter(std::make_shared<Base64Decode>()).has_value());
  return p;
}

std::string render(const std::string& tpl, const char* input = "{}") {
  static liquid::Parser p = compat_parser();
  auto t = p.parse(tpl);
  if (!t) return "PARSE ERROR: " + t.error();
  auto globals = json_to_liquid(Json::parse(input));
  auto out = t->render(globals->as_object());
  return out ? *out : "RENDER ERROR: " + out.error();
}

TEST(CompatFilters, RegistrationData) {
  JsonFilter j;
  Base64Encode e;
  Base64Decode d;
  EXPECT_EQ(j.name(), "json");
  EXPECT_EQ(j.description(), "Serialize as JSON string (DotLiquid compat)");
  EXPECT_EQ(e.name(), "Base64Encode");
  EXPECT_EQ(e.description(), "Base64-encode a string (DotLiquid compat)");
  EXPECT_EQ(d.name(), "Base64Decode");
  EXPECT_EQ(d.description(), "Base64-decode a string (DotLiquid compat)");
  for (const liquid::ParseFilter* f : std::initializer_list<const liquid::ParseFilter*>{&j, &e, &d}) {
    EXPECT_TRUE(f->positional_parameters().empty());
    EXPECT_TRUE(f->keyword_parameters().empty());
  }
  EXPECT_EQ(j.parse({})->display(), "json");
  EXPECT_EQ(j.parse({})->debug(), "JsonFilterEval");
  EXPECT_EQ(e.parse({})->display(), "Base64Encode");
  EXPECT_EQ(e.parse({})->debug(), "Base64EncodeEval");
  EXPECT_EQ(d.parse({})->display(), "Base64Decode");
  EXPECT_EQ(d.parse({})->debug(), "Base64DecodeEval");
}

TEST(CompatFilters, Table) {
  static const std::string not_base64 = std::string("[Liquid error: ") + liquid::kNotBase64Message + "]";
  struct Case {
    const char* tpl;
    const char* input;
    const char* expected;
  } cases[] = {
      {"{{ o | json }}", R"({"o":{"a":1,"b":"x"}})", R"({"a":1,"b":"x"})"},
      {"{{ o | json: 'ignored', 2 }}", R"({"o":{"a":1,"b":"x"}})", R"({"a":1,"b":"x"})"},
      {"{{ a | json }}", R"({"a":["1","two","3.5"]})", R"([1,"two",3.5])"},
      {"{{ nothing | json }} {{ t | json }} {{ f | json }}", R"({"t":true,"f":false})", "null true false"},
      {"{{ s | json }}", R"({"s":"00042"})", "42"},
      {"{{ s | json }}", R"({"s":"7.50"})", "7.5"},
      {"{{ s | json }}", R"({"s":"true"})", R"("true")"},
      {"{{ s | json }}", R"({"s":"+12"})", "12"},
      {"{{ s | json }}", R"({"s":"1e400"})", "null"},
      {"{{ s | json }}", R"({"s":"NaN"})", "null"},
      {"{{ s | json }}", R"({"s":"1e3"})", "1000.0"},
      {"{{ n | json }} {{ i | json }}", R"({"n":3.0,"i":3})", "3.0 3"},
      {"{{ s | json }}", R"({"s":"q\"b\\/é\t\n\u0001"})", R"("q\"b\\/é\t\n\u0001")"},
      {"{{ '' | json }}", "{}", R"("")"},
      {"{{ 'hello' | Base64Encode }}", "{}", "aGVsbG8="},
      {"{{ 'hé' | Base64Encode }}", "{}", "aMOp"},
      {"[{{ '' | Base64Encode }}][{{ nothing | Base64Encode }}]", "{}", "[][]"},
      {"{{ 42 | Base64Encode }}", "{}", "NDI="},
      {"{{ 'aGVsbG8=' | Base64Decode }}", "{}", "hello"},
      // text that is not canonical Base64 fails as DotLiquid fails on it
      {"[{{ 'aGVsbG8' | Base64Decode }}]", "{}", not_base64.c_str()},
      {"[{{ s | Base64Decode }}]", R"({"s":"aGVsbG8=\n"})", not_base64.c_str()},
      {"[{{ 'aGV-bG8=' | Base64Decode }}]", "{}", not_base64.c_str()},
      {"[{{ 'aGVsbG9=' | Base64Decode }}]", "{}", not_base64.c_str()},  // stray bits in the last character
      {"[{{ '/w==' | Base64Decode }}]", "{}", "[]"},                    // the byte 0xFF is not UTF-8
      {"{{ 'Grüße, 世界!' | Base64Encode | Base64Decode }}", "{}", "Grüße, 世界!"},
      {"{{ 'x' | Base64Encode: 'arg' }}", "{}", "eA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.tpl, c.input), c.expected) << c.tpl;
}

TEST(CompatFilters, NamesAreCaseSensitive) {
  EXPECT_NE(render("{{ 'x' | base64encode }}").find("unknown filter 'base64encode'"), std::string::npos);
}

TEST(LiquidValues, JsonToLiquidNumbers) {
  auto big = json_to_liquid(Json::parse("18446744073709551615"));
  ASSERT_TRUE(big->is_float());
  EXPECT_DOUBLE_EQ(big->as_float(), 18446744073709551615.0);
  auto neg = json_to_liquid(Json::parse("-5"));
  ASSERT_TRUE(neg->is_int());
  EXPECT_EQ(neg->as_int(), -5);
  auto max = json_to_liquid(Json::parse("9223372036854775807"));
  ASSERT_TRUE(max->is_int());
  auto frac = json_to_liquid(Json::parse("2.5e0"));
  EXPECT_TRUE(frac->is_float());
}

TEST(LiquidValues, LiquidToJsonRoundTripsStructures) {
  auto v = json_to_liquid(Json::parse(R"({"a":[1,{"b":null}],"c":"x"})"));
  EXPECT_EQ(liquid_to_json(*v).dump(), R"({"a":[1,{"b":null}],"c":"x"})");
  EXPECT_TRUE(liquid_to_json(liquid::Value(liquid::State::Empty)).is_null());
  EXPECT_TRUE(liquid_to_json(liquid::Value(liquid::State::Blank)).is_null());
  EXPECT_EQ(liquid_to_json(liquid::Value("-9223372036854775808")).get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(liquid_to_json(liquid::Value("9223372036854775808")).is_number_float());
}

}  // namespace
}  // namespace corvane
