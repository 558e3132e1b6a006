#include "services/sql/sql_hint.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(StripSqlBrackets, RemovesEveryBracketAndKeepsTheRest) {
  EXPECT_EQ(strip_sql_brackets("[dbo].[usp_Load]"), "dbo.usp_Load");
  EXPECT_EQ(strip_sql_brackets(" [sales].[Order Items] "), " sales.Order Items ");
  EXPECT_EQ(strip_sql_brackets("]]x[["), "x");
  EXPECT_EQ(strip_sql_brackets(""), "");
}

}  // namespace
}  // namespace corvane
