#include "services/sql/sql_result.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SqlCellText, EveryValueKind) {
  struct Case {
    SqlValue value;
    std::string text;
  };
  std::vector<Case> cases = {
      {std::string("abc"), "abc"},
      {std::int64_t{-9000000000}, "-9000000000"},
      {std::int32_t{-7}, "-7"},
      {std::int16_t{300}, "300"},
      {std::uint8_t{255}, "255"},
      {2.0, "2"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {-12.5, "-12.5"},
      {0.1f, "0.1"},
      {true, "1"},
      {false, "0"},
      {SqlDateTime{2024, 3, 9, 7, 5, 1, 123456700}, "2024-03-09T07:05:01.123"},
      {SqlDateTime{2024, 3, 9, 7, 5, 1, 0}, "2024-03-09T07:05:01.000"},
      {SqlUuid{"6f9619ff-8b86-d011-b42d-00c04fc964ff"}, "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
      {SqlBytes{std::string("\x00\xAB\xFF", 3)}, "00abff"},
      {SqlBytes{""}, ""},
      {std::monostate{}, "NULL"},
      {SqlUnsupported{}, "<unsupported type>"},
  };
  for (const auto& c : cases) {
    SqlRow row{c.value};
    EXPECT_EQ(sql_cell_text(row, 0), c.text);
  }
}

TEST(SqlRowLine, JoinsColumnsAndEndsWithLineFeed) {
  EXPECT_EQ(sql_row_line({std::int32_t{1}, std::monostate{}, std::string("abc")}), "1 | NULL | abc\n");
  EXPECT_EQ(sql_row_line({std::string("a"), SqlBytes{""}, std::string("b")}), "a |  | b\n");
}

TEST(SqlStatusLines, RunnerLinesAreNotDataRows) {
  EXPECT_TRUE(is_sql_status_line(""));
  EXPECT_TRUE(is_sql_status_line("  "));
  EXPECT_TRUE(is_sql_status_line("Command(s) completed successfully."));
  EXPECT_TRUE(is_sql_status_line("(3 row(s) affected)"));
  EXPECT_TRUE(is_sql_status_line("(already exists — skipped)"));
  EXPECT_TRUE(is_sql_status_line("(auto-created schema [sales], then OK)"));
  EXPECT_FALSE(is_sql_status_line("(1 | 2)"));
  EXPECT_FALSE(is_sql_status_line("1 | NULL | abc"));

  EXPECT_EQ(count_sql_data_rows("Command(s) completed successfully."), 0u);
  EXPECT_EQ(
      count_sql_data_rows("(3 row(s) affected)\n(already exists — skipped)\n(auto-created schema [s], then OK)\n"), 0u);
  EXPECT_EQ(count_sql_data_rows("a | 1\nb | 2\n(2 row(s) affected)\n"), 2u);
  EXPECT_EQ(count_sql_data_rows("(x)\r\nrow\r\n"), 2u);
  EXPECT_EQ(count_sql_data_rows(""), 0u);
  EXPECT_EQ(count_sql_data_rows("last line without feed"), 1u);
}

}  // namespace
}  // namespace corvane
