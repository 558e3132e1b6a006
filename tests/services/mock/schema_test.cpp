/*
 * Runs two opposite conversions over tables of JSON text: a sample value becomes a schema, and a
 * schema becomes a sample value. In the tables both the result and the expected text pass through
 * Json and dump, so spacing in a row does not matter. A failing row prints its input text.
 */
#include <gtest/gtest.h>

#include "services/mock/scanner.h"
#include "services/mock/schema_infer.h"

namespace corvane {
namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(InferSchema, KeepsMemberOrderAndLooksAtFirstElementOnly) {
  struct Case {
    const char* value;
    const char* schema;
  };
  // An array's items come from its first element, so [1,"a","b"] gives number and the later
  // strings have no effect. An empty array has nothing to look at and gives an empty items schema.
  const Case cases[] = {
      {R"J({"id":1,"tags":["a"],"meta":{}})J",
       R"J({"type":"object","properties":{"id":{"type":"number"},"tags":{"type":"array","items":{"type":"string"}},"meta":{"type":"object","properties":{}}}})J"},
      {"[]", R"J({"type":"array","items":{}})J"},
      {R"J([1,"a","b"])J", R"J({"type":"array","items":{"type":"number"}})J"},
      {"null", R"J({"type":"null"})J"},
      {"2.5", R"J({"type":"number"})J"},
      {"true", R"J({"type":"boolean"})J"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_schema_from_value(j(c.value)).dump(), j(c.schema).dump()) << c.value;
}

TEST(ExampleFromSchema, Table) {
  struct Case {
    const char* schema;
    const char* example;
  };
  // In a list of types null is passed over, so ["null","integer"] gives 0. Type names match by
  // exact case, and properties without a type do not make an object: both give null.
  const Case cases[] = {
      {R"J({"type":"object","properties":{"a":{"type":"string","format":"date-time"},"b":{"type":"integer"}}})J",
       R"J({"a":"1970-01-01T00:00:00Z","b":0})J"},
      {R"J({"type":"array"})J", "[null]"},
      {R"J({"type":["null","integer"]})J", "0"},
      {R"J({"type":["null"]})J", "null"},
      {R"J({"type":[]})J", "null"},
      {R"J({"type":["null",5]})J", "null"},
      {R"J({"properties":{"a":{"type":"string"}}})J", "null"},
      {R"J({"type":"Object"})J", "null"},
      {R"J({"type":"STRING"})J", "null"},
      {R"J({"type":"string","format":"date"})J", R"J("")J"},
      {R"J({"type":"string","format":"uuid"})J", R"J("00000000-0000-0000-0000-000000000000")J"},
      {R"J({"type":"boolean"})J", "false"},
      {R"J({"type":"number"})J", "0"},
      {R"J({"type":"object","properties":[]})J", "{}"},
      {R"J({"type":"whatever"})J", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(mock_example_from_schema(j(c.schema)).dump(), j(c.example).dump()) << c.schema;
  // Checked for an @ alone, so the sample address itself can change.
  auto email = mock_example_from_schema(j(R"J({"type":"string","format":"email"})J"));
  ASSERT_TRUE(email.is_string());
  EXPECT_NE(email.get<std::string>().find('@'), std::string::npos);
}

}  // namespace
}  // namespace corvane
