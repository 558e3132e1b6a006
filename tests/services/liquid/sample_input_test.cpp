// The sample input built from a map's output tags.
#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) EXPECT_EQ(build_sample_input(c.tpl), c.expected) << c.tpl;
}

}  // namespace
}  // namespace corvane
