// The sample input built from a map's output tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/maps_check/sample_input.h"

namespace corvane {
namespace {

TEST(SampleInput, NestedPathsKeepFirstCreatedOrder) {
  EXPECT_EQ(build_sample_input("{{ order.customer.name }} {{ order.id }}"),
            "{\n  \"order\": {\n    \"customer\": {\n      \"name\": \"Sample Name\"\n    },\n"
            "    \"id\": \"00000000-0000-0000-0000-000000000001\"\n  }\n}");
}

TEST(SampleInput, FieldRules) {
  struct Case {
    const char* name;
    Json value;
  } cases[] = {
      {"correlationId", "3fa85f64-5717-4562-b3fc-2c963f66afa6"},
      {"x-request-id", "3fa85f64-5717-4562-b3fc-2c963f66afa6"},
      {"orderId", "00000000-0000-0000-0000-000000000001"},
      {"id", "00000000-0000-0000-0000-000000000001"},
      {"customerId", "00000000-0000-0000-0000-000000000001"},
      {"valid", true},
      {"Enabled", true},
      {"createdOn", "2026-01-15T10:00:00Z"},
      {"timestamp", "2026-01-15T10:00:00Z"},
      {"runTime", "2026-01-15T10:00:00Z"},
      {"isActive", true},
      {"issuer", true},
      {"hasItems", true},
      {"count", 0},
      {"Version", 0},
      {"itemCount", ""},
      {"callbackUrl", "https://example.com/api"},
      {"securityKey", "https://example.com/api"},
      {"contactEmail", "user@example.com"},
      {"env", "DEV"},
      {"type", "Event"},
      {"source", "LogicApp"},
      {"status", "active"},
      {"module", "Companies"},
      {"method", "POST"},
      {"protocol", "https"},
      {"name", "Sample Name"},
      {"jobTitle", "Sample JobTitle"},
      {"straßeName", "Sample StraßeName"},
      {"ßname", "Sample SSname"},
      {"contentType", "Sample contentType value"},
      {"message", "Sample message value"},
      {"zip", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_value_for_field(c.name), c.value) << c.name;
}

TEST(SampleInput, CapitalizeFirst) {
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(capitalize_first("abc"), "Abc");
  EXPECT_EQ(capitalize_first("ßx"), "SSx");
  EXPECT_EQ(capitalize_first("éA"), "ÉA");
}

TEST(SampleInput, WhatIsReadAndWhatIsSkipped) {
  struct Case {
    const char* tpl;
    const char* expected;
  } cases[] = {
      {"{{ name | upcase }}", "{\n  \"name\": \"Sample Name\"\n}"},
      {"{{ name | default: 'x' }}", "{\n  \"name\": \"Sample Name\"\n}"},
      {"{{-  count  -}}", "{\n  \"count\": 0\n}"},
      {"{{ 'literal' }}{{ items.size() }}{{ @trigger }}{{ for x in y }}{{ if a }}{{ \"q\" }}", "{}"},
      {"{{ }}{{-}}", "{}"},
      {"{{ a.\nb }}", "{}"},
      {"{{\n valid \n}}", "{\n  \"valid\": true\n}"},
      {"{% if x %}{% endif %} no tags", "{}"},
      {"{{ a }}{{ a }}", "{\n  \"a\": \"\"\n}"},
      {"{{ a }}{{ a.b }}", "{\n  \"a\": \"\"\n}"},
      {"{{ a.b }}{{ a }}", "{\n  \"a\": {\n    \"b\": \"\"\n  }\n}"},
      {"{{ a..b }}", "{\n  \"a\": {\n    \"\": {\n      \"b\": \"\"\n    }\n  }\n}"},
      // the loops' own objects are the template's, not input fields
      {"{% for d in xs %}{{ forloop.index }}{{ forloop.Last }}{% endfor %}{{ tablerowloop.col }}", "{}"},
      {"{{ forloop.index }}{{ order.id }}",
       "{\n  \"order\": {\n    \"id\": \"00000000-0000-0000-0000-000000000001\"\n  }\n}"},
      {"{{ forloops.index }}", "{\n  \"forloops\": {\n    \"index\": \"\"\n  }\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_sample_input(c.tpl), c.expected) << c.tpl;
}

// Many distinct variables, read in one pass: the sample is what setting each path in a
// JSON object one after another makes, printed as the program prints JSON.
TEST(SampleInput, ManyVariablesGiveTheSameSampleAsPathByPath) {
  std::string tpl;
  std::vector<std::vector<std::string>> paths;
  for (int i = 0; i < 20'000; ++i) {
    const std::string name = "v" + std::to_string(i % 10'000);
    const std::string leaf = i % 3 == 0 ? "orderId" : i % 3 == 1 ? "ünïcode" : "name";
    tpl += "{{ " + name + "." + leaf + " }} {{ " + name + " }}\n";
    paths.push_back({name, leaf});
    paths.push_back({name});
  }
  tpl += "{{ x }}{{ x.y }}{{ a..b }}";
  paths.push_back({"x"});
  paths.push_back({"x", "y"});
  paths.push_back({"a", "", "b"});
  Json expected = Json::object();
  for (const auto& p : paths) set_sample_path(expected, p);
  const std::string sample = build_sample_input(tpl);
  EXPECT_EQ(sample, json_pretty(expected));
  auto back = parse_json(sample);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 10'002u);
}

}  // namespace
}  // namespace corvane
