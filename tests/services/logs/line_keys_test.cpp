/*
 * Checks that a LineKeyer gives a line the same key from one update to the next as long as the
 * list only grows at its end or loses lines at its front. Each test feeds one keyer successive
 * full snapshots of a list and compares the returned keys by position, so the order of the update
 * calls is part of what is checked. Equal keys mean a line was carried over, unequal keys that it
 * counts as new.
 */
#include "services/logs/line_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvane;

namespace {

using Lines = std::vector<std::string>;

TEST(LineKeyer, AppendKeepsKeysAndAddsFreshOnes) {
  LineKeyer k;
  auto first = k.update(Lines{"a", "b"});
  auto second = k.update(Lines{"a", "b", "c"});
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_NE(second[2], first[0]);
  EXPECT_NE(second[2], first[1]);
}

TEST(LineKeyer, TrimmedFrontKeepsTheRest) {
  LineKeyer k;
  auto first = k.update(Lines{"a", "b", "c"});
  // "b" moves from place 1 to place 0, so its key must move with it: second[0] equals first[1].
  auto second = k.update(Lines{"b", "c", "d"});
  EXPECT_EQ(second[0], first[1]);
  EXPECT_EQ(second[1], first[2]);
  EXPECT_NE(second[2], first[0]);
}

TEST(LineKeyer, RepeatedLinesStayDistinct) {
  LineKeyer k;
  auto first = k.update(Lines{"x", "x"});
  auto second = k.update(Lines{"x", "x", "x"});
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_NE(second[2], first[1]);
  auto third = k.update(Lines{"x", "x", "x"});  // one dropped, one appended looks the same
  EXPECT_EQ(third, second);
}

TEST(LineKeyer, ClearedOrReplacedListGetsFreshKeys) {
  LineKeyer k;
  auto first = k.update(Lines{"a", "b"});
  // The empty list also ends the memory of the old lines, so the same texts afterwards get new
  // keys.
  EXPECT_TRUE(k.update(Lines{}).empty());
  auto again = k.update(Lines{"a", "b"});
  EXPECT_NE(again[0], first[0]);
  auto other = k.update(Lines{"q"});
  EXPECT_NE(other[0], again[0]);
}

// A longer list that does not hold the old one at its start (its line at the old end
// differs) is not an append: no old key is kept.
TEST(LineKeyer, LongerListChangedAtTheOldEndGetsFreshKeys) {
  LineKeyer k;
  auto first = k.update(Lines{"a", "b", "c"});
  auto second = k.update(Lines{"a", "b", "x", "d"});
  ASSERT_EQ(second.size(), 4u);
  for (auto key : second) EXPECT_EQ(std::find(first.begin(), first.end(), key), first.end());
  auto third = k.update(Lines{"a", "b", "x", "d", "e"});
  EXPECT_EQ(std::vector<std::uint64_t>(third.begin(), third.begin() + 4), second);
}

TEST(LineKeyer, EntriesUseTimeTextAndLevel) {
  LineKeyer k;
  auto first = k.update(std::vector<LogEntry>{{"10:00:00", "a", LogLevel::Info}, {"10:00:01", "a", LogLevel::Info}});
  // The entry of 10:00:01 moves to the front and keeps its key; the newcomer shares its text but
  // not its time or level.
  auto second = k.update(std::vector<LogEntry>{{"10:00:01", "a", LogLevel::Info}, {"10:00:02", "a", LogLevel::Error}});
  EXPECT_EQ(second[0], first[1]);
  EXPECT_NE(second[1], first[1]);
}

}  // namespace
