#include "services/sql/sql_batches.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct SplitCase {
  const char* name;
  std::string script;
  std::vector<SqlBatch> want;
};

class SplitSqlBatches : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSqlBatches, Splits) {
  const auto& c = GetParam();
  auto got = split_sql_batches(c.script);
  ASSERT_EQ(got.size(), c.want.size()) << c.name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, c.want[i].text) << c.name << " batch " << i;
    EXPECT_EQ(got[i].start_line, c.want[i].start_line) << c.name << " batch " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SplitSqlBatches,
    ::testing::Values(
        SplitCase{"empty", "", {}}, SplitCase{"whitespace only", " \n\t\r\n \xC2\xA0\n", {}},
        SplitCase{"separators only", "GO\ngo\n  Go 3\n", {}},
        SplitCase{"leading GO", "GO\nSELECT 1", {{"SELECT 1", 2}}},
        SplitCase{"repeated GO and blank line", "SELECT 1\nGO\nGO\n\n  SELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 5}}},
        SplitCase{"byte-order mark", "\xEF\xBB\xBFSELECT 1", {{"SELECT 1", 1}}},
        SplitCase{"GO inside a string", "SELECT 'a\nGO\nb'\nGO\nSELECT 2", {{"SELECT 'a\nGO\nb'", 1}, {"SELECT 2", 5}}},
        SplitCase{"GO inside a quoted identifier", "SELECT \"a\nGO\nb\" FROM t", {{"SELECT \"a\nGO\nb\" FROM t", 1}}},
        SplitCase{"GO inside a bracketed name", "SELECT [a\nGO\n]]b] FROM t\ngo", {{"SELECT [a\nGO\n]]b] FROM t", 1}}},
        SplitCase{"GO inside a block comment",
                  "/* x\nGO\n*/ SELECT 1\nGO\nSELECT 2",
                  {{"/* x\nGO\n*/ SELECT 1", 1}, {"SELECT 2", 5}}},
        SplitCase{"leading line comment", "\n\n-- setup\nSELECT 1", {{"-- setup\nSELECT 1", 3}}},
        SplitCase{"GO in a line comment, then a real GO",
                  "SELECT 1 -- GO\nGO\nSELECT 2",
                  {{"SELECT 1 -- GO", 1}, {"SELECT 2", 3}}},
        SplitCase{"doubled apostrophe", "SELECT 'it''s'\nGO\nSELECT 2", {{"SELECT 'it''s'", 1}, {"SELECT 2", 3}}},
        SplitCase{"block comments do not nest",
                  "/* a /* b */ SELECT 1\nGO\nSELECT 2 */",
                  {{"/* a /* b */ SELECT 1", 1}, {"SELECT 2 */", 3}}},
        SplitCase{"GO with a count separates once",
                  "INSERT t VALUES (1)\nGO 3\nSELECT 2",
                  {{"INSERT t VALUES (1)", 1}, {"SELECT 2", 3}}},
        SplitCase{"separator forms",
                  "A\ngo\nB\n\tGO\t3\t-- again\nC\nGO-- note\nD",
                  {{"A", 1}, {"B", 3}, {"C", 5}, {"D", 7}}},
        SplitCase{"lines that are not separators",
                  "GOTO label\nGO5\nGO;\nGO /* c */\nPRINT 1 GO",
                  {{"GOTO label\nGO5\nGO;\nGO /* c */\nPRINT 1 GO", 1}}},
        SplitCase{
            "CRLF line ends", "SELECT 1\r\nFROM t\r\nGO\r\nSELECT 2\r\n", {{"SELECT 1\r\nFROM t", 1}, {"SELECT 2", 4}}},
        SplitCase{"non-ASCII text",
                  "SELECT N'Ærøskøbing – café' -- naïve — comment\nGO",
                  {{"SELECT N'Ærøskøbing – café' -- naïve — comment", 1}}},
        SplitCase{"open literal runs to the end", "SELECT 'open\nGO\nSELECT 2", {{"SELECT 'open\nGO\nSELECT 2", 1}}}),
    testing::NamedBy<&SplitCase::name>());

// Scripts of the kind that migration tools and hand-written deployment scripts produce.
TEST(SplitSqlBatchesScripts, MigrationScriptWithProceduresAndData) {
  std::string script = "/*\n"
                       " Deployment script for Orders\n"
                       " GO (this line is inside the header comment)\n"
                       "*/\n"
                       "SET ANSI_NULLS ON\n"
                       "GO\n"
                       "IF SCHEMA_ID(N'sales') IS NULL EXEC(N'CREATE SCHEMA [sales]');\n"
                       "GO\n"
                       "CREATE TABLE [sales].[Order Items] (\n"
                       "    [Id] INT NOT NULL PRIMARY KEY,\n"
                       "    [Note] NVARCHAR(200) NULL DEFAULT N'GO'\n"
                       ");\n"
                       "GO\n"
                       "CREATE PROCEDURE [sales].[usp_Load]\n"
                       "AS\n"
                       "BEGIN\n"
                       "    -- statements below must not be cut\n"
                       "    PRINT 'step 1\n"
                       "go\n"
                       "step 2';\n"
                       "END\n"
                       "GO\n"
                       "INSERT INTO [sales].[Order Items] ([Id], [Note]) VALUES (1, N'first'), (2, N'it''s');\n"
                       "GO 2\n";
  auto got = split_sql_batches(script);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].start_line, 1u);
  EXPECT_TRUE(got[0].text.starts_with("/*\n Deployment script")) << got[0].text;
  EXPECT_TRUE(got[0].text.ends_with("SET ANSI_NULLS ON"));
  EXPECT_EQ(got[1].text, "IF SCHEMA_ID(N'sales') IS NULL EXEC(N'CREATE SCHEMA [sales]');");
  EXPECT_EQ(got[1].start_line, 7u);
  EXPECT_EQ(got[2].start_line, 9u);
  EXPECT_TRUE(got[2].text.ends_with("DEFAULT N'GO'\n);"));
  EXPECT_EQ(got[3].start_line, 14u);
  EXPECT_TRUE(got[3].text.find("PRINT 'step 1\ngo\nstep 2';") != std::string::npos);
  EXPECT_TRUE(got[3].text.ends_with("END"));
  EXPECT_EQ(got[4].start_line, 23u);
  EXPECT_TRUE(got[4].text.starts_with("INSERT INTO"));
}

TEST(SplitSqlBatchesScripts, GeneratedScriptWithCrlfAndTrailingComments) {
  std::string script = "USE [master]\r\nGO\r\n"
                       "IF DB_ID(N'shop') IS NULL CREATE DATABASE [shop]\r\nGO  -- create\r\n"
                       "USE [shop]\r\n\r\ngo\r\n"
                       "CREATE VIEW dbo.[v]] go] AS SELECT 1 AS [GO]\r\n";
  auto got = split_sql_batches(script);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (SqlBatch{"USE [master]", 1}));
  EXPECT_EQ(got[1], (SqlBatch{"IF DB_ID(N'shop') IS NULL CREATE DATABASE [shop]", 3}));
  EXPECT_EQ(got[2], (SqlBatch{"USE [shop]", 5}));
  EXPECT_EQ(got[3], (SqlBatch{"CREATE VIEW dbo.[v]] go] AS SELECT 1 AS [GO]", 8}));
}

}  // namespace
}  // namespace corvane
