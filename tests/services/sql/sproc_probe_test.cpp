// Looking a stored procedure up in the local SQL container: the name only inside the
// query's string literal, each answer from its own connection, and the failures told
// apart by their prefixes.
#include "services/sql/sproc_probe.h"

#include <gtest/gtest.h>

#include "services/sql/sql_runner.h"
#include "support/test_support.h"
#include "tds_peer.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

struct SprocProbe : ::testing::Test {
  void TearDown() override { override_local_sql_port(std::nullopt); }
};

// Answers 1 for dbo.uspLoad and etl.uspLoad in the orders database, 0 for every other name.
Json probe_script() {
  auto answer = [](int v) {
    return Json::array(
        {{{"rows",
           {{"columns", Json::array({{{"name", ""}, {"type", "int"}}})}, {"rows", Json::array({Json::array({v})})}}}}});
  };
  return Json{
      {"rules", Json::array({{{"match", R"(N'(dbo|etl)\.uspLoad')"}, {"database", "orders"}, {"reply", answer(1)}},
                             {{"match", "N'dbo.uspBroken'"},
                              {"reply", Json::array({{{"error", {{"number", 208}, {"message", "Invalid object."}}}}})}},
                             {{"match", "OBJECT_ID"}, {"reply", answer(0)}}})}};
}

}  // namespace

TEST(SprocProbeQuery, QualifiesAndEscapesTheName) {
  struct Case {
    const char* name;
    const char* literal;
  } cases[] = {
      {"uspLoad", "dbo.uspLoad"},
      {"etl.uspLoad", "etl.uspLoad"},
      {"o'brien", "dbo.o''brien"},
      {"x'); DROP TABLE t; --", "dbo.x''); DROP TABLE t; --"},
  };
  for (const auto& c : cases) EXPECT_EQ(qualified_procedure_literal(c.name), c.literal) << c.name;
  EXPECT_EQ(procedure_probe_query("o'brien"),
            "SELECT CAST(CASE WHEN OBJECT_ID(N'dbo.o''brien', N'P') IS NULL THEN 0 ELSE 1 END AS INT)");
}

TEST_F(SprocProbe, AClosedPortCannotConnect) {
  override_local_sql_port(free_port());
  auto r = check_local_procedure("orders", "uspLoad");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot connect: ")) << r.error();
}

TEST_F(SprocProbe, FoundMissingAndServerErrorsEachOnTheirOwnConnection) {
  TdsPeer peer(probe_script());
  override_local_sql_port(peer.port());
  using Answer = std::expected<bool, std::string>;
  EXPECT_EQ(check_local_procedure("orders", "uspLoad"), Answer(true));
  EXPECT_EQ(check_local_procedure("orders", "etl.uspLoad"), Answer(true));
  // The same procedure in another database is not the one the workflow calls.
  EXPECT_EQ(check_local_procedure("billing", "uspLoad"), Answer(false));
  EXPECT_EQ(check_local_procedure("orders", "uspMissing"), Answer(false));
  auto broken = check_local_procedure("orders", "uspBroken");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("Invalid object."), std::string::npos) << broken.error();

  int logins = 0;
  for (const auto& entry : peer.log())
    if (entry.contains("login")) ++logins;
  EXPECT_EQ(peer.batches().size(), 5u);
  EXPECT_EQ(logins, 5);
  EXPECT_EQ(peer.batches()[0],
            "SELECT CAST(CASE WHEN OBJECT_ID(N'dbo.uspLoad', N'P') IS NULL THEN 0 ELSE 1 END AS INT)");
}
