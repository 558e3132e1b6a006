#include "services/scenario/step.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/json.h"
#include "services/scenario/scenario_store.h"
#include "support/test_support.h"

namespace corvane {
namespace {

std::string all_tags_listed() {
  std::string s;
  for (auto t : kStepTags) s += (s.empty() ? "`" : ", `") + std::string(t) + "`";
  return s;
}

Step parsed(std::string_view text) {
  auto s = parse_step_text(text);
  EXPECT_TRUE(s.has_value()) << text << " -> " << (s ? "" : s.error());
  return s ? *s : Step{};
}

// Every kind as the fixture scenario holds it, written with all its fields.
TEST(StepJson, EveryKindRoundTripsByteForByte) {
  const std::string text = testing::read_file(testing::fixture("scenarios/every-step.json"));
  const Json doc = Json::parse(text);
  ASSERT_EQ(doc["steps"].size(), kStepKindCount);
  for (std::size_t k = 0; k < kStepKindCount; ++k) {
    const std::string one = doc["steps"][k].dump(2, ' ', false);
    SCOPED_TRACE(one);
    const Step step = parsed(one);
    EXPECT_EQ(step.index(), k);
    EXPECT_EQ(step_tag(step), kStepTags[k]);
    EXPECT_EQ(serialize_step(step), one);
    EXPECT_EQ(step_from_json(step_to_json(step)), step);
  }
}

// What makes a kind a step kind: a record the compiler checks part by part.
struct Whole {
  static constexpr StepKind kKind{"whole", "Whole", StepGroup::kLocal};
  static void each_field(auto&, auto&&) {}
  std::string summary() const { return "whole"; }
  static StepRun execute(Whole step, const ScenarioContext& env, ScenarioRunState& state);
};
struct NoExecutor {
  static constexpr StepKind kKind{"no_executor", "NoExecutor", StepGroup::kLocal};
  static void each_field(auto&, auto&&) {}
  std::string summary() const { return ""; }
};
struct NoSummary {
  static constexpr StepKind kKind{"no_summary", "NoSummary", StepGroup::kLocal};
  static void each_field(auto&, auto&&) {}
  static StepRun execute(NoSummary step, const ScenarioContext& env, ScenarioRunState& state);
};
struct NoFields {
  static constexpr StepKind kKind{"no_fields", "NoFields", StepGroup::kLocal};
  std::string summary() const { return ""; }
  static StepRun execute(NoFields step, const ScenarioContext& env, ScenarioRunState& state);
};
struct NoKind {
  static void each_field(auto&, auto&&) {}
  std::string summary() const { return ""; }
  static StepRun execute(NoKind step, const ScenarioContext& env, ScenarioRunState& state);
};
static_assert(StepRecord<Whole>);
static_assert(!StepRecord<NoExecutor> && !StepRecord<NoSummary> && !StepRecord<NoFields> && !StepRecord<NoKind>);
// A kind's head names its pre-check group; there is no head without one.
static_assert(!std::is_constructible_v<StepKind, std::string_view, std::string_view>);
static_assert(std::is_constructible_v<StepKind, std::string_view, std::string_view, StepGroup>);

TEST(StepRecords, TagsNamesAndGroupsComeFromTheRecords) {
  EXPECT_EQ(kStepKindCount, std::variant_size_v<Step>);
  EXPECT_EQ(step_tag(Step(RunSql{})), "run_sql");
  EXPECT_EQ(kStepKinds[Step(RunSql{}).index()].name, "RunSql");
  EXPECT_EQ(step_group(Step(ExpectAction{})), StepGroup::kWorkflow);
  EXPECT_EQ(step_group(Step(Sleep{})), StepGroup::kLocal);
  for (std::size_t k = 0; k < kStepKindCount; ++k) EXPECT_EQ(kStepTags[k], kStepKinds[k].tag);
}

TEST(StepJson, RunProcessWithOnlyItsCommandIsWrittenWithEveryField) {
  EXPECT_EQ(serialize_step(parsed(R"({"action": "run_process", "command": "func"})")),
            "{\n"
            "  \"action\": \"run_process\",\n"
            "  \"command\": \"func\",\n"
            "  \"args\": [],\n"
            "  \"workdir\": null,\n"
            "  \"env\": {},\n"
            "  \"wait_for_port\": null,\n"
            "  \"wait_timeout_ms\": 15000,\n"
            "  \"stop_at_end\": true\n"
            "}");
}

TEST(StepJson, DefaultsAndOrderOfMembers) {
  EXPECT_EQ(parsed(R"({"ms": 500, "action": "sleep"})"), Step(Sleep{500}));
  EXPECT_EQ(parsed(R"({"action": "sleep", "ms": 500})"), Step(Sleep{500}));
  EXPECT_EQ(parsed(R"({"action": "restore_settings", "values": 3, "x": [1]})"), Step(RestoreSettings{}));

  const Step commented = parsed(R"({"comment": "gone", "action": "create_queue", "queue": "q"})");
  EXPECT_EQ(serialize_step(commented), "{\n  \"action\": \"create_queue\",\n  \"queue\": \"q\"\n}");

  EXPECT_EQ(serialize_step(parsed(R"({"action":"check_blob_exists","container":"c","blob_name":"b"})")),
            "{\n  \"action\": \"check_blob_exists\",\n  \"container\": \"c\",\n  \"blob_name\": \"b\",\n"
            "  \"exists\": true\n}");
  EXPECT_EQ(serialize_step(parsed(R"({"action":"run_workflow","workflow":"orders"})")),
            "{\n  \"action\": \"run_workflow\",\n  \"workflow\": \"orders\",\n  \"trigger\": \"manual\",\n"
            "  \"body\": \"\",\n  \"capture\": null,\n  \"expect_trigger_error\": false\n}");
  EXPECT_EQ(parsed(R"({"action":"run_sql","database":"d","sql":"s","capture":null})"),
            parsed(R"({"action":"run_sql","database":"d","sql":"s"})"));

  const Step settings = parsed(R"({"action":"set_settings","values":{"B":"2","A":"1","B":"3"}})");
  EXPECT_EQ(step_to_json(settings)["values"].dump(), R"({"A":"1","B":"3"})");

  EXPECT_EQ(
      std::get<RunProcess>(parsed(R"({"action":"run_process","command":"x","wait_for_port":null})")).wait_for_port,
      std::nullopt);
  EXPECT_EQ(
      std::get<RunProcess>(parsed(R"({"action":"run_process","command":"x","wait_for_port":65535})")).wait_for_port,
      65535);

  const auto doc = std::get<UpsertCosmosDocument>(
      parsed(R"({"action":"upsert_cosmos_document","database":"d","container":"c","document":null})"));
  EXPECT_TRUE(doc.document.is_null());
  EXPECT_EQ(std::get<WaitForRun>(parsed(R"({"action":"wait_for_run","workflow":"w"})")),
            (WaitForRun{"w", 30000, "Succeeded"}));
  EXPECT_EQ(std::get<RestartFunc>(parsed(R"({"action":"restart_func"})")).timeout_ms, 180000u);
  EXPECT_EQ(std::get<Expect>(parsed(R"({"action":"expect","queue":"q","expected":""})")), (Expect{"q", "", "", 1}));
}

TEST(StepJson, ArrayForm) {
  EXPECT_EQ(parsed(R"(["sleep", 500])"), Step(Sleep{500}));
  EXPECT_EQ(parsed(R"(["restart_func"])"), Step(RestartFunc{}));
  EXPECT_EQ(parsed(R"(["run_sql", "db", "SELECT 1"])"), Step(RunSql{"db", "SELECT 1", std::nullopt}));
  EXPECT_EQ(parsed(R"(["restore_settings"])"), Step(RestoreSettings{}));
}

struct ErrorCase {
  const char* text;
  std::string error;
};

TEST(StepJson, ErrorTexts) {
  const std::string doc_prefix = R"({"action":"upsert_cosmos_document","database":"d","container":"c","document":)";
  auto nested = [&](int n) { return doc_prefix + std::string(n, '[') + std::string(n, ']') + "}"; };
  const std::string deep_ok = nested(126), deep_bad = nested(127);
  const ErrorCase cases[] = {
      {R"({"action":"sleep"})", "missing field `ms`"},
      {R"({"action":"sleep","ms":"500"})", R"(invalid type: string "500", expected u64)"},
      {R"({"action":"sleep","ms":"{{ delay }}"})", R"(invalid type: string "{{ delay }}", expected u64)"},
      {R"({"action":"sleep","ms":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"action":"sleep","ms":5e2})", "invalid type: floating point `5e2`, expected u64"},
      {R"({"action":"sleep","ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":"sleep","ms":null})", "invalid type: null, expected u64"},
      {R"({"action":"sleep","ms":1,"ms":2})", "duplicate field `ms`"},
      {R"({"action":"Sleep","ms":1})",
       "unknown variant `Sleep`, expected one of " + all_tags_listed() + " at line 1 column 17"},
      {R"({"action":24})", "invalid type: integer `24`, expected variant identifier at line 1 column 12"},
      {R"({"action":"sleep","action":"sleep","ms":1})", "duplicate field `action` at line 1 column 27"},
      {R"({"ms":1})", "missing field `action` at line 1 column 8"},
      {R"("sleep")", R"(invalid type: string "sleep", expected internally tagged enum Step at line 1 column 7)"},
      {"42", "invalid type: integer `42`, expected internally tagged enum Step at line 1 column 2"},
      {R"({"action":"set_settings","values":{"A":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"action":"set_settings","values":["A"]})", "invalid type: sequence, expected a map"},
      {R"({"action":"run_process","command":"x","wait_for_port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"action":"run_process","command":"x","args":"a b"})", R"(invalid type: string "a b", expected a sequence)"},
      {R"({"action":"run_process","command":"x","args":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"action":"run_process","command":"x","stop_at_end":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"action":"create_container","container":null})", "invalid type: null, expected a string"},
      {R"({"action":"upsert_cosmos_document","database":"d","container":"c"})", "missing field `document`"},
      {R"({"action":"expect","queue":"q"})", "missing field `expected`"},
      {R"({"action":"restore_settings"} {})", "trailing characters at line 1 column 31"},
      {R"({"action":"restore_settings"}{"action":"restore_settings"})", "trailing characters at line 1 column 30"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"(["sleep"])", "invalid length 0, expected struct variant Step::Sleep with 1 element"},
      {R"(["run_sql","db"])", "invalid length 1, expected struct variant Step::RunSql with 3 elements"},
      {R"(["run_sql","db","q",null,"x"])", "invalid length 4, expected struct variant Step::RunSql with 3 elements"},
      {R"(["restore_settings",1])", "invalid length 1, expected struct variant Step::RestoreSettings with 0 elements"},
      {"[]", "missing field `action` at line 1 column 2"},
      {"[24]", "invalid type: integer `24`, expected variant identifier at line 1 column 3"},
      {R"({"action":"sleep","ms":1,})", "trailing comma at line 1 column 26"},
      {R"({"action":"sleep" "ms":1})", "expected `,` or `}` at line 1 column 19"},
      {R"({"action":"sleep","ms":1)", "EOF while parsing an object at line 1 column 24"},
      {R"({"action":"sleep","ms":tru})", "expected ident at line 1 column 27"},
      {R"({"action":"s\x"})", "invalid escape at line 1 column 14"},
      {deep_bad.c_str(), "recursion limit exceeded at line 1 column " + std::to_string(doc_prefix.size() + 127)},
  };
  for (const auto& c : cases) {
    auto s = parse_step_text(c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
  EXPECT_TRUE(parse_step_text(deep_ok).has_value());
}

// Inside a scenario file the errors about a kind's fields carry the position too.
TEST(StepJson, FieldErrorsInAFileCarryThePosition) {
  auto sc = parse_scenario_text("{\"name\": \"n\", \"steps\": [\n  {\"action\": \"sleep\"}\n]}");
  ASSERT_FALSE(sc.has_value());
  EXPECT_EQ(sc.error(), "missing field `ms` at line 2 column 21");
  auto tag = parse_scenario_text("{\"name\": \"n\", \"steps\": [\n  {\"action\": \"nap\", \"ms\": 1}\n]}");
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error(), "unknown variant `nap`, expected one of " + all_tags_listed() + " at line 2 column 18");
  auto bytes = parse_step_text("{\"action\": \"create_queue\", \"queue\": \"caf\xe9\"}");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "invalid unicode code point at line 1 column 41");
}

TEST(StepJson, SubstitutedFormReadsWithoutPositions) {
  Json bad = {{"action", "sleep"}, {"ms", "500"}};
  EXPECT_EQ(step_from_json(bad).error(), R"(invalid type: string "500", expected u64)");
  EXPECT_EQ(step_from_json(Json::array({"sleep", 5})).value(), Step(Sleep{5}));
  EXPECT_EQ(step_from_json(Json{{"action", "nope"}}).error(),
            "unknown variant `nope`, expected one of " + all_tags_listed());
}

}  // namespace
}  // namespace corvane
