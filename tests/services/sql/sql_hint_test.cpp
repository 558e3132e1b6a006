#include "services/sql/sql_hint.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

Json action_with_error(std::string message, Json params = nullptr) {
  Json a = {{"properties",
             {{"status", "Failed"}, {"error", {{"code", "ServiceProviderActionFailed"}, {"message", message}}}}}};
  if (!params.is_null()) a["properties"]["inputs"] = {{"parameters", {{"storedProcedureParameters", params}}}};
  return a;
}

TEST(SqlObjectNames, SplitAndQuote) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_sql_object_name("[sales].[Order Items]"), (P{"sales", "Order Items"}));
  EXPECT_EQ(split_sql_object_name("Orders"), (P{"dbo", "Orders"}));
  EXPECT_EQ(split_sql_object_name("db.sales.T"), (P{"db", "sales.T"}));
  EXPECT_EQ(split_sql_object_name(".T"), (P{"", "T"}));
  EXPECT_EQ(quoted_object_name("Invalid object name '[dbo].[X]'."), "dbo.X");
  EXPECT_EQ(quoted_object_name("name \"Y\" here"), "Y");
  EXPECT_EQ(quoted_object_name("'' then \"Z\""), "Z");
  EXPECT_EQ(quoted_object_name("no quotes"), std::nullopt);
  EXPECT_EQ(procedure_parameter_line("@@OrderId"), "    @OrderId NVARCHAR(MAX) = NULL");
}

TEST(StoredProcedureStub, WithoutAndWithParameters) {
  EXPECT_EQ(stored_procedure_stub("usp_X", {}), "-- Auto-generated stub for missing stored procedure.\n"
                                                "-- Replace the body with your real logic before running for real.\n"
                                                "IF OBJECT_ID(N'[dbo].[usp_X]', N'P') IS NOT NULL\n"
                                                "    DROP PROCEDURE [dbo].[usp_X];\n"
                                                "GO\n"
                                                "CREATE PROCEDURE [dbo].[usp_X]\n"
                                                "AS\n"
                                                "BEGIN\n"
                                                "    SET NOCOUNT ON;\n"
                                                "    -- TODO: implement\n"
                                                "    SELECT 1 AS Stub;\n"
                                                "END\n"
                                                "GO\n");
  std::string with = stored_procedure_stub("[sales].[usp_Y]", {"@OrderId", "Region"});
  EXPECT_NE(with.find("CREATE PROCEDURE [sales].[usp_Y]\n"
                      "    @OrderId NVARCHAR(MAX) = NULL,\n"
                      "    @Region NVARCHAR(MAX) = NULL\n"
                      "\n"
                      "AS\n"),
            std::string::npos)
      << with;
}

TEST(SqlErrorHint, MissingTable) {
  auto hint = sql_error_hint(action_with_error("Invalid object name 'dbo.Orders'."));
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->is_table);
  EXPECT_EQ(hint->object_name, "dbo.Orders");
  // The compact JSON of the error runs on to its closing quote and brace.
  EXPECT_EQ(hint->message, "Invalid object name 'dbo.Orders'.\"}");
  EXPECT_EQ(hint->stub_ddl, "-- Auto-generated stub for missing table — columns are placeholders.\n"
                            "IF OBJECT_ID(N'[dbo].[Orders]', N'U') IS NULL\n"
                            "CREATE TABLE [dbo].[Orders] (\n"
                            "    Id        INT IDENTITY(1,1) PRIMARY KEY,\n"
                            "    Payload   NVARCHAR(MAX) NULL,\n"
                            "    CreatedAt DATETIME2     NOT NULL DEFAULT SYSUTCDATETIME()\n"
                            ");\n"
                            "GO\n");
}

TEST(SqlErrorHint, MessageEndsAtTheMarkerLine) {
  Json a = {{"properties", {{"outputs", "Invalid object name 'dbo.Orders'."}}}};
  auto hint = sql_error_hint(a);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->message, "Invalid object name 'dbo.Orders'");
}

TEST(SqlErrorHint, MissingProcedureWithActionParameters) {
  auto hint = sql_error_hint(action_with_error("Could not find stored procedure 'usp_Load'.", {{"a", 1}, {"b", "x"}}));
  ASSERT_TRUE(hint);
  EXPECT_FALSE(hint->is_table);
  EXPECT_EQ(hint->object_name, "usp_Load");
  EXPECT_EQ(hint->stub_ddl, stored_procedure_stub("usp_Load", {"a", "b"}));
  EXPECT_NE(hint->stub_ddl.find("CREATE PROCEDURE [dbo].[usp_Load]\n    @a NVARCHAR(MAX) = NULL,\n    @b NVARCHAR(MAX) "
                                "= NULL\n\nAS\n"),
            std::string::npos);
}

TEST(SqlErrorHint, ProcedureNamesBehindInvalidObjectName) {
  auto sp = sql_error_hint(action_with_error("Invalid object name 'dbo.GetOrders_SP'."));
  ASSERT_TRUE(sp);
  EXPECT_FALSE(sp->is_table);
  auto usp = sql_error_hint(action_with_error("Invalid object name 'dbo.usp_Load'."));
  ASSERT_TRUE(usp);
  EXPECT_TRUE(usp->is_table);
}

TEST(SqlErrorHint, NoHint) {
  EXPECT_FALSE(sql_error_hint(Json{{"properties", {{"status", "Failed"}}}}));
  EXPECT_FALSE(sql_error_hint(action_with_error("Timeout expired.")));
  EXPECT_FALSE(sql_error_hint(action_with_error("Invalid object name without quotes")));
  // After the procedure marker without a name, the table marker is still tried.
  auto table = sql_error_hint(action_with_error("Invalid object name 'T'. Could not find stored procedure."));
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->is_table);
  EXPECT_EQ(table->object_name, "T");
}

TEST(SqlErrorHint, NamesStayOneIdentifier) {
  std::string stub = stored_procedure_stub("dbo.o'k", {});
  EXPECT_NE(stub.find("IF OBJECT_ID(N'[dbo].[o''k]', N'P') IS NOT NULL\n    DROP PROCEDURE [dbo].[o'k];\n"),
            std::string::npos)
      << stub;
  auto hint = sql_error_hint(action_with_error("Invalid object name 'x]; DROP TABLE t; --'."));
  ASSERT_TRUE(hint);
  EXPECT_NE(hint->stub_ddl.find("CREATE TABLE [dbo].[x; DROP TABLE t; --] (\n"), std::string::npos) << hint->stub_ddl;
}

}  // namespace
}  // namespace corvane
