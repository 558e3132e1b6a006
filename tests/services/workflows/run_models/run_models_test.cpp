/*
 * Checks the readers that turn JSON lists of runs, actions and repetitions into typed items.
 * Elements are judged one by one: one of the wrong shape is dropped and the others keep their
 * order, so a bad entry does not lose the list. The tests compare the surviving names first, then
 * read single fields by index.
 */
#include "services/workflows/run_models.h"

#include <gtest/gtest.h>

namespace corvane {

namespace {
std::vector<std::string> names(const auto& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}
}  // namespace

// An element needs a text name and a properties object with a text status; key case counts, so
// Status does not do. An error or startTime may be missing or null, but another type, such as a
// text error or startTime 5, drops the whole element.
TEST(RunModels, ActionListKeepsGoodElementsInOrder) {
  auto list = read_action_list(Json::parse(R"([
    {"name": "null_error", "properties": {"status": "Failed", "error": null, "extra": {"deep": [1, 2]}}},
    {"name": "no_error", "properties": {"status": "Succeeded", "startTime": null}},
    {"name": "empty_error", "properties": {"status": "Failed", "error": {}}},
    {"name": "string_error", "properties": {"status": "Failed", "error": "boom"}},
    {"name": "numeric_start", "properties": {"status": "Failed", "startTime": 5}},
    {"name": "no_props"},
    {"name": "null_props", "properties": null},
    {"name": "no_status", "properties": {"Status": "Succeeded"}},
    {"name": 7, "properties": {"status": "Succeeded"}},
    {"name": null, "properties": {"status": "Succeeded"}},
    "a string", 3, true, null,
    {"name": "full", "id": "/x", "properties": {"status": "succeeded", "startTime": "2024-01-01T10:00:00.1234567Z",
      "endTime": "2024-01-01T10:00:01Z", "code": "OK", "type": "Foreach",
      "error": {"code": "E1", "message": "m", "details": []}}}
  ])"));
  EXPECT_EQ(names(list), (std::vector<std::string>{"null_error", "no_error", "empty_error", "full"}));
  EXPECT_FALSE(list[0].properties.error);
  EXPECT_FALSE(list[1].properties.error);
  EXPECT_FALSE(list[1].properties.start_time);
  ASSERT_TRUE(list[2].properties.error);
  // An empty error object still counts as an error, with default fields, unlike the null error in
  // list[0].
  EXPECT_EQ(*list[2].properties.error, ActionError{});
  const auto& full = list[3].properties;
  EXPECT_EQ(full.status, "succeeded");
  EXPECT_EQ(full.start_time, "2024-01-01T10:00:00.1234567Z");
  EXPECT_EQ(full.type, "Foreach");
  EXPECT_EQ(full.code, "OK");
  // The extra details member is ignored and does not drop the element.
  EXPECT_EQ(full.error, (ActionError{"E1", "m"}));
}

TEST(RunModels, RunsAndRepetitions) {
  auto runs = read_run_list(Json::parse(R"([
    {"name": "08585", "properties": {"status": "Succeeded", "startTime": "2024-01-01T10:00:00Z", "endTime": null}},
    {"name": "bad", "properties": {"status": 1}},
    {"name": "running", "properties": {"status": "Running", "trigger": {"name": "manual"}}}])"));
  ASSERT_EQ(names(runs), (std::vector<std::string>{"08585", "running"}));
  EXPECT_EQ(runs[0].properties, (RunProperties{"Succeeded", "2024-01-01T10:00:00Z", std::nullopt}));

  auto reps = read_repetition_list(Json::parse(R"([
    {"name": "000000", "properties": {"status": "Failed", "error": {"code": "ActionFailed"}}},
    {"name": "000001", "properties": {"status": "Succeeded", "error": []}},
    {"name": "000002", "properties": {"status": "Succeeded"}}])"));
  // 000001 goes although it succeeded: an error given as an array is the wrong type.
  ASSERT_EQ(names(reps), (std::vector<std::string>{"000000", "000002"}));
  EXPECT_EQ(reps[0].properties.error->code, "ActionFailed");
}

TEST(RunModels, EmptyAndAllFailingListsAreEmpty) {
  EXPECT_TRUE(read_run_list(Json::array()).empty());
  EXPECT_TRUE(read_action_list(Json::parse(R"([1, "x", {"name": "a"}])")).empty());
  // An object where a list is expected gives an empty result as well.
  EXPECT_TRUE(read_repetition_list(Json::object()).empty());
}

}  // namespace corvane
