/*
 * Exercises the scenario store against real files in a temporary workspace: listing, loading,
 * saving, renaming, deleting and naming, plus the parser and writer beneath them. The fixture
 * hands out a workspace whose store folder doesn't exist yet, and tests fill it through a helper
 * that writes raw text, so broken input can be planted as easily as good input. Expected error
 * texts are compared in full, line and column included, so a change of wording or position in the
 * parser shows up here. The path inside a scenario value ties the calls together: saving writes to
 * it, and renaming returns a value with the path to use next.
 */
#include "services/scenario/scenario_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/fs.h"
#include "support/test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Doubled braces are fmt escapes for literal ones; only the single pair around name is filled. The
// name goes in unescaped, so it must not hold quotes or backslashes.
std::string scenario_text(std::string_view name) {
  return fmt::format(R"({{"name": "{}", "steps": [{{"action": "create_queue", "queue": "q"}}]}})", name);
}

// GoogleTest builds a new fixture object for every test, so ws_ starts fresh and no test sees
// another's files.
class Store : public ::testing::Test {
 protected:
  fs::path store() const { return scenario_store_dir(ws_.path()); }
  // rel may contain folders, such as a/inbound/deep.json; the parents are made first so that a
  // test can create a group just by naming a file in it.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((store() / rel).parent_path());
    write_file(store() / rel, text);
  }
  std::vector<std::string> names(const ScenarioListing& l) const {
    std::vector<std::string> out;
    for (const auto& s : l.scenarios) out.push_back(s.name);
    return out;
  }
  TempDir ws_;
};

// Nothing calls put here, so the store folder is absent. That has to read as an empty listing, not
// as an error.
TEST_F(Store, MissingStoreListsNothing) {
  const auto l = list_scenarios(ws_.path());
  EXPECT_TRUE(l.scenarios.empty());
  EXPECT_TRUE(l.errors.empty());
}

TEST_F(Store, ListsGroupsInOrderReportsBrokenFilesAndSurvivesLinkCycles) {
  put("beta.json", scenario_text("beta"));
  put("alpha.json", scenario_text("Alpha"));
  // The object is valid JSON but lacks steps. The closing brace is the 18th character, which is
  // where the error asserted below points.
  const std::string broken = "{\"name\": \"broken\"}\n";
  put("broken.json", broken);
  // The extension match is case-sensitive and looks at the last suffix: upper.JSON and
  // old.json.bak are passed over silently, adding neither a scenario nor an error.
  put("upper.JSON", scenario_text("capital extension"));
  put("old.json.bak", scenario_text("backup"));
  put("a/zeta.json", scenario_text("zeta"));
  put("a/inbound/deep.json", scenario_text("deep"));
  put(".hidden/h.json", scenario_text("hidden"));
  // Link targets are relative to the folder holding the link, so this one leads from a back to the
  // store root, and the next leads from inbound to itself. Following either would repeat scenarios
  // or never finish.
  fs::create_directory_symlink("..", store() / "a" / "back-to-top");
  fs::create_directory_symlink(".", store() / "a" / "inbound" / "self");

  const auto l = list_scenarios(ws_.path());
  // Files directly in the store come first, then groups in path order: .hidden, a, a/inbound. A
  // leading dot doesn't hide a folder.
  EXPECT_EQ(names(l), (std::vector<std::string>{"Alpha", "beta", "hidden", "zeta", "deep"}));
  std::vector<std::optional<std::string>> labels;
  for (const auto& s : l.scenarios) labels.push_back(scenario_group_label(ws_.path(), s));
  EXPECT_EQ(labels,
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, ".hidden", "a", "a / inbound"}));
  EXPECT_EQ(l.scenarios[0].source_path, store() / "alpha.json");
  EXPECT_EQ(l.scenarios[4].source_path, store() / "a" / "inbound" / "deep.json");
  ASSERT_EQ(l.errors.size(), 1u);
  EXPECT_EQ(l.errors[0], (store() / "broken.json").string() + ": missing field `steps` at line 1 column 18");
  // The unreadable file is left exactly as it was.
  EXPECT_EQ(testing::read_file(store() / "broken.json"), broken);
}

TEST_F(Store, UnreadableFilesBecomeErrorLines) {
  put("latin1.json", "{\"name\": \"caf\xe9\", \"steps\": []}");
  put("bom.json", "\xef\xbb\xbf" + scenario_text("bom"));
  put("tail.json", scenario_text("tail") + "\n{}");
  put("dangling.json", "");
  // create_symlink fails if the path already exists, so the placeholder file has to go before the
  // dangling link can take its name.
  fs::remove(store() / "dangling.json");
  fs::create_symlink("nowhere.json", store() / "dangling.json");
  auto l = list_scenarios(ws_.path());
  // Sorted here so that the check doesn't depend on the order in which the errors were collected.
  std::sort(l.errors.begin(), l.errors.end());
  const std::string s = store().string() + "/";
  EXPECT_EQ(l.errors, (std::vector<std::string>{s + "bom.json: expected value at line 1 column 1",
                                                s + "dangling.json: No such file or directory",
                                                s + "latin1.json: stream did not contain valid UTF-8",
                                                s + "tail.json: trailing characters at line 2 column 1"}));
  EXPECT_TRUE(l.scenarios.empty());
}

TEST_F(Store, EveryStepFileRoundTripsByteForByte) {
  // Byte equality only works while the fixture is in exactly the writer's layout, so a change to
  // the output format means regenerating it.
  const std::string text = testing::read_file(testing::fixture("scenarios/every-step.json"));
  put("every-step.json", text);
  auto sc = load_scenario(store() / "every-step.json");
  ASSERT_TRUE(sc.has_value()) << sc.error();
  EXPECT_EQ(sc->steps.size(), kStepKindCount);
  EXPECT_EQ(sc->vars.at("day"), "20260115");
  EXPECT_EQ(scenario_to_text(*sc), text);
  // The new path lies in a folder that doesn't exist yet, and the saved bytes still match:
  // source_path decides where the text goes but isn't part of it.
  sc->source_path = ws_ / "copy/again.json";
  ASSERT_TRUE(save_scenario(*sc).has_value());
  EXPECT_EQ(testing::read_file(ws_ / "copy/again.json"), text);
}

TEST_F(Store, ReadingRules) {
  // Field order is free, the unknown extra is dropped on writing, and the absent description and
  // vars come back as empty values that are written out.
  auto sc = parse_scenario_text(R"({"steps": [], "extra": {"x": [1, 2]}, "name": "only two"})");
  ASSERT_TRUE(sc.has_value()) << sc.error();
  EXPECT_EQ(scenario_to_text(*sc),
            "{\n  \"name\": \"only two\",\n  \"description\": \"\",\n  \"vars\": {},\n  \"steps\": []\n}\n");

  // An array is read by position: name, description, vars, steps. A step can be positional too,
  // its tag followed by its fields, so ["sleep", 5] becomes Sleep{5}.
  auto arr = parse_scenario_text(R"(["n", "d", {"b": "2", "a": "1"}, [["sleep", 5]]])");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->description, "d");
  EXPECT_EQ(arr->vars, (TextMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(arr->steps, std::vector<Step>{Sleep{5}});

  // Columns count from 1 but don't always mark the bad value itself: for the numeric name, column
  // 10 is the 5, while for the numeric var, column 30 is the brace after the 1.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"steps": []})", "missing field `name` at line 1 column 13"},
      {R"({"name": "a", "name": "b", "steps": []})", "duplicate field `name` at line 1 column 21"},
      {R"({"name": 5, "steps": []})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"name": "a", "vars": {"x": 1}, "steps": []})",
       "invalid type: integer `1`, expected a string at line 1 column 30"},
      {R"({"name": "a", "steps": {}})", "invalid type: map, expected a sequence at line 1 column 25"},
      {"7", "invalid type: integer `7`, expected struct Scenario at line 1 column 1"},
      {R"(["n", "d", {}])", "invalid length 3, expected struct Scenario with 4 elements at line 1 column 14"},
  };
  for (const auto& [text, error] : bad) {
    auto r = parse_scenario_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

// Runs of other characters collapse into one dash, with none left at either end. Letters outside
// ASCII are dropped rather than transliterated, and a name with nothing usable left falls back to
// scenario.
TEST(ScenarioSlug, Names) {
  const std::pair<const char*, const char*> cases[] = {
      {"Order Flow: Happy path!", "order-flow-happy-path"},
      {"\xc3\x9c"
       "ber-Test 2",
       "ber-test-2"},
      {"a--b", "a-b"},
      {"___", "scenario"},
      {"   ", "scenario"},
      {"", "scenario"},
      {"\xe2\x80\x83 Trim Me\xc2\xa0", "trim-me"},
      {"\xce\xa3\xce\xb1 42", "42"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(scenario_file_slug(name), slug) << name;
}

TEST_F(Store, UniquePathSkipsAnythingThatExists) {
  fs::create_directories(store());
  EXPECT_EQ(unique_scenario_path(store(), "Order Flow"), store() / "order-flow.json");
  write_file(store() / "order-flow.json", "{}");
  write_file(store() / "order-flow-2.json", "{}");
  EXPECT_EQ(unique_scenario_path(store(), "Order Flow"), store() / "order-flow-3.json");
  // A folder and a dangling link both count as taken. fs::exists follows links and would report
  // the link as free, so a plain exists test isn't enough for this search.
  fs::create_directory(store() / "order-flow-3.json");
  fs::create_symlink("missing-target", store() / "order-flow-4.json");
  EXPECT_EQ(unique_scenario_path(store(), "Order Flow"), store() / "order-flow-5.json");
  // The call only proposes a path and reserves nothing; asking again before saving gives the same
  // answer.
  EXPECT_FALSE(fs::exists(store() / "order-flow-5.json"));
}

TEST_F(Store, SaveNeedsASourcePathAndCreatesFolders) {
  Scenario sc{"x", "", {}, {}, {}};
  EXPECT_EQ(save_scenario(sc).error(), "scenario has no source path");
  // The failed save must not leave an empty store folder behind.
  EXPECT_FALSE(fs::exists(store()));
  sc.source_path = store() / "g1" / "g2" / "x.json";
  ASSERT_TRUE(save_scenario(sc).has_value());
  EXPECT_EQ(load_scenario(sc.source_path).value(), sc);
}

TEST_F(Store, RenameKeepsOrMovesTheFile) {
  Scenario sc{"Order flow", "d", {{"k", "v"}}, {Sleep{1}}, store() / "order-flow.json"};
  ASSERT_TRUE(save_scenario(sc).has_value());

  // The trimmed name still gives the slug order-flow, so the file stays put. A search for a free
  // name would find the scenario's own file and move it to order-flow-2.json.
  auto same = rename_scenario(sc, "  ORDER FLOW  ");
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->source_path, sc.source_path);
  EXPECT_EQ(load_scenario(sc.source_path)->name, "ORDER FLOW");

  // Occupies the slug that the next rename wants, so the scenario must land on refund-flow-2.json
  // and leave this file untouched.
  write_file(store() / "refund-flow.json", scenario_text("someone else"));
  auto moved = rename_scenario(*same, "Refund flow");
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->source_path, store() / "refund-flow-2.json");
  EXPECT_FALSE(fs::exists(store() / "order-flow.json"));
  EXPECT_EQ(load_scenario(moved->source_path)->steps, sc.steps);
  EXPECT_EQ(load_scenario(store() / "refund-flow.json")->name, "someone else");

  ASSERT_TRUE(delete_scenario_file(*moved).has_value());
  EXPECT_FALSE(fs::exists(moved->source_path));
  EXPECT_EQ(delete_scenario_file(*moved).error(), "No such file or directory");
}

TEST_F(Store, GroupLabelOutsideTheStoreIsNone) {
  Scenario sc{"x", "", {}, {}, ws_ / "elsewhere" / "x.json"};
  // No label means either outside the store or directly in its root, as the next check shows;
  // callers can't tell the two apart from the result.
  EXPECT_EQ(scenario_group_label(ws_.path(), sc), std::nullopt);
  sc.source_path = store() / "x.json";
  EXPECT_EQ(scenario_group_label(ws_.path(), sc), std::nullopt);
  // The doubled slash and the dot segment are spelling differences only. Comparing raw path
  // strings would miss that this lies inside the store.
  sc.source_path = ws_.path().string() + "//.corvane/./scenarios/orders/inbound/x.json";
  EXPECT_EQ(scenario_group_label(ws_.path(), sc), "orders / inbound");
}

}  // namespace
}  // namespace corvane
