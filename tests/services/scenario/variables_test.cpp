/*
 * Covers the path from variables to a step that is ready to run: building the built-in values for
 * a moment in time, replacing markers in text and in step fields, and resolving the resulting file
 * paths against the workspace. Time-dependent checks pass in a fixed instant, so they don't depend
 * on the clock or the machine's time zone. Substitution is a single pass that leaves unknown
 * markers as they are. Path checks belong after substitution, since a variable's value can change
 * where a path leads.
 */
#include "services/scenario/variables.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace corvane {
namespace {

using namespace std::chrono;

// The sum is in nanoseconds, which won't convert implicitly to a coarser clock, hence the cast. It
// cuts digits the clock can't hold, so the fraction tests need ticks of 100 ns or finer.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = nanoseconds{0}) {
  return time_point_cast<system_clock::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} +
                                                 seconds{s} + frac);
}

TEST(Markers, TableOfTexts) {
  const VariableMap vars{{"name", "demo"}, {"day", "20260115"}};
  const std::pair<const char*, const char*> cases[] = {
      {"Hello {{ name }}!", "Hello demo!"},
      {"{{name}}-{{  day  }}", "demo-20260115"},
      {"{{ Name }}", "{{ Name }}"},
      {"{{ first name }}", "{{ first name }}"},
      {"{{}} and {{ }}", "{{}} and {{ }}"},
      {"{{ name }}{{ name }}", "demodemo"},
      {"{{ name }}}", "demo}"},
      {"{{ name }", "{{ name }"},
      {"{{ name }} then {{ day", "demo then {{ day"},
      {"open {{ day and {{ name }}", "open {{ day and {{ name }}"},
      {"{{ {{ name }} }}", "{{ {{ name }} }}"},
      {"}} {{", "}} {{"},
      {"{{\t\xc2\xa0name\n}}", "demo"},
      {"no markers", "no markers"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(substitute_vars_in_text(text, vars), want) << text;
}

TEST(Markers, ValuesAreNotSearchedAgainAndEmptyNameCanExist) {
  // The value of a contains a marker for b, yet it is copied as is. Without a second pass, values
  // that refer to each other can't loop.
  EXPECT_EQ(substitute_vars_in_text("{{ a }}", {{"a", "{{ b }}"}, {"b", "x"}}), "{{ b }}");
  // An empty name is looked up like any other; markers without a name stay only when no such
  // variable exists.
  EXPECT_EQ(substitute_vars_in_text("{{}}-{{ }}", {{"", "E"}}), "E-E");
}

// Both changes happen at 01:00 UTC on the last Sunday of March and October. In spring 00:59:59 UTC
// is 01:59 at +1, and one second later it is 03:00 at +2; in autumn 02:59 is followed by 02:00.
TEST(Builtins, CentralEuropeanTimeAroundTheChanges) {
  struct Case {
    system_clock::time_point at;
    const char* hh_mm;
  } cases[] = {
      {utc(2026, 3, 29, 0, 59, 59), "01:59"},
      {utc(2026, 3, 29, 1, 0, 0), "03:00"},
      {utc(2026, 10, 25, 0, 59, 59), "02:59"},
      {utc(2026, 10, 25, 1, 0, 0), "02:00"},
      {utc(2027, 10, 31, 0, 59, 59), "02:59"},
      {utc(2027, 10, 31, 1, 0, 0), "02:00"},
      {utc(2026, 7, 1, 12, 5, 0), "14:05"},
      {utc(2026, 1, 1, 12, 5, 0), "13:05"},
      {utc(2026, 3, 29, 0, 59, 59, nanoseconds{999999999}), "01:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_scenario_vars_at(c.at).at("NOW_CET_HH:mm"), c.hh_mm);
  EXPECT_EQ(last_sunday_at_one(2027, 10), sys_days{year{2027} / October / 31} + hours{1});
  EXPECT_EQ(last_sunday_at_one(2026, 3), sys_days{year{2026} / March / 29} + hours{1});
}

TEST(Builtins, NewYearInCentralEurope) {
  const auto v = builtin_scenario_vars_at(utc(2026, 12, 31, 23, 30, 0));
  EXPECT_EQ(v.at("NOW_UTC"), "2026-12-31T23:30:00+00:00");
  EXPECT_EQ(v.at("NOW_CET_HHmm"), "0030");
  EXPECT_EQ(v.at("NOW_CET_HH:mm"), "00:30");
  // The date follows Central European time: 23:30 UTC plus one hour is already 1 January, although
  // NOW_UTC still shows 31 December.
  EXPECT_EQ(v.at("TODAY_YYYYMMDD"), "20270101");
  std::vector<std::string> keys;
  for (const auto& [k, _] : v) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"GUID", "NOW_CET_HH:mm", "NOW_CET_HHmm", "NOW_UTC", "TODAY_YYYYMMDD"}));
}

TEST(Builtins, UtcFractions) {
  const std::pair<nanoseconds, const char*> cases[] = {
      {milliseconds{250}, "2026-01-15T08:00:00.250+00:00"},
      {microseconds{123}, "2026-01-15T08:00:00.000123+00:00"},
      {nanoseconds{123456700}, "2026-01-15T08:00:00.123456700+00:00"},
      {nanoseconds{0}, "2026-01-15T08:00:00+00:00"},
  };
  for (const auto& [frac, want] : cases)
    EXPECT_EQ(builtin_scenario_vars_at(utc(2026, 1, 15, 8, 0, 0, frac)).at("NOW_UTC"), want);
}

TEST(Builtins, GuidIsNewVersion4) {
  // The value changes with each call, so steps that must share a GUID need to be given the same
  // map.
  const auto a = builtin_scenario_vars().at("GUID");
  const auto b = builtin_scenario_vars().at("GUID");
  EXPECT_NE(a, b);
  for (const auto& g : {a, b})
    EXPECT_TRUE(RE2::FullMatch(g, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << g;
}

TEST(StepSubstitution, ReachesTextsListsMapValuesAndDocumentStrings) {
  const VariableMap vars{{"day", "20260115"}, {"who", "c-1"}, {"k", "KEY"}, {"n", "7"}};
  // Values are substituted but map keys are not, even when a key contains a marker for a known
  // variable.
  auto settings = substitute_step_vars(SetSettings{{{"Orders-{{ k }}", "Orders-{{ day }}"}}}, vars);
  EXPECT_EQ(settings.value(), Step(SetSettings{{{"Orders-{{ k }}", "Orders-20260115"}}}));

  RunProcess proc{"{{ who }}", {"--day={{ day }}", "plain"}, "dir-{{ n }}", {{"E_{{ k }}", "{{ k }}"}}, 80, 5, false};
  auto p = std::get<RunProcess>(substitute_step_vars(proc, vars).value());
  EXPECT_EQ(p, (RunProcess{"c-1", {"--day=20260115", "plain"}, "dir-7", {{"E_{{ k }}", "KEY"}}, 80, 5, false}));

  // The same rule holds inside documents at any depth: strings change, object keys, numbers and
  // null don't. The replaced n stays the string "7" and doesn't turn into a number.
  UpsertCosmosDocument doc{"db", "c", Json::parse(R"({"{{ k }}": {"list": ["{{ who }}", 1, null], "n": "{{ n }}"}})")};
  auto d = std::get<UpsertCosmosDocument>(substitute_step_vars(doc, vars).value());
  EXPECT_EQ(d.document.dump(), R"({"{{ k }}":{"list":["c-1",1,null],"n":"7"}})");
  auto null_doc =
      std::get<UpsertCosmosDocument>(substitute_step_vars(UpsertCosmosDocument{"db", "c", nullptr}, vars).value());
  EXPECT_TRUE(null_doc.document.is_null());

  auto run = std::get<RunWorkflow>(
      substitute_step_vars(RunWorkflow{"w", "manual", R"({"day": "{{ day }}"})", "cap_{{ n }}", false}, vars).value());
  EXPECT_EQ(run.body, R"({"day": "20260115"})");
  EXPECT_EQ(run.capture, "cap_7");

  const Step original = WaitForMessage{"q-{{ n }}", "{{ k }}", "{{ unknown }}", 3, 100};
  EXPECT_EQ(substitute_step_vars(original, vars).value(), Step(WaitForMessage{"q-7", "KEY", "{{ unknown }}", 3, 100}));
  // With no variables nothing matches, so the step comes back equal to the original.
  EXPECT_EQ(substitute_step_vars(original, {}).value(), original);
}

TEST(StepSubstitution, TheSameGuidTwiceInAStep) {
  const auto vars = builtin_scenario_vars();
  auto s = std::get<UploadInline>(substitute_step_vars(UploadInline{"c", "{{ GUID }}", "{{GUID}}"}, vars).value());
  EXPECT_EQ(s.blob_name, s.content);
  EXPECT_EQ(s.blob_name, vars.at("GUID"));
}

// A relative path is joined to the folder without being tidied, so a/../b.json keeps its dots.
// Absolute paths are returned unchanged and aren't tied to the workspace.
TEST(ScenarioPaths, RelativeJoinAbsoluteKeptEscapesRefused) {
  const std::pair<const char*, const char*> ok[] = {
      {"fixtures/order.json", "/work/demo/fixtures/order.json"},
      {"/in/order.json", "/in/order.json"},
      {"a/../b.json", "/work/demo/a/../b.json"},
      {"./x", "/work/demo/./x"},
  };
  for (const auto& [path, want] : ok) EXPECT_EQ(resolve_scenario_path("/work/demo", path).value(), want) << path;
  EXPECT_EQ(resolve_scenario_path("/work/demo/", "fixtures/order.json").value(), "/work/demo/fixtures/order.json");
  // Depth decides, not the mere presence of dots: a/../../x goes down one level and up two, ending
  // above the workspace.
  for (const char* path : {"../secret.json", "a/../../x", ".."}) {
    auto r = resolve_scenario_path("/work/demo", path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), fmt::format("path '{}' leads outside the workspace folder '/work/demo'", path));
  }
  // The unsubstituted text has no parent segment and would pass; only the substituted
  // ../../etc/passwd shows where it leads.
  const auto dest = substitute_vars_in_text("{{ dir }}/passwd", {{"dir", "../../etc"}});
  EXPECT_FALSE(resolve_scenario_path("/work/demo", dest).has_value());
}

}  // namespace
}  // namespace corvane
