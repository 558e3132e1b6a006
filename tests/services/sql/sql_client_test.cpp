#include "services/sql/sql_client.h"
#include "services/app/app_config.h"
#include "services/sql/sql_runner.h"
#include "tds_peer.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::TdsPeer;

SqlLogin login_to(const TdsPeer& peer, std::string db = "master") {
  SqlLogin l = local_sql_config(db);
  l.port = peer.port();
  return l;
}

TEST(SqlClient, LogsInWithoutEncryptionAndReadsTypedRows) {
  Json script = {
      {"password", std::string(kDefaultLocalSqlPassword)},
      {"rules",
       Json::array({{{"match", "SELECT"},
                     {"reply", Json::array({{{"rows",
                                              {{"columns", Json::array({{{"name", "a"}, {"type", "int"}},
                                                                        {{"name", "b"}, {"type", "nvarchar"}},
                                                                        {{"name", "c"}, {"type", "nvarchar"}}})},
                                               {"rows", Json::array({Json::array({1, nullptr, "abc"})})}}}}})}}})}};
  TdsPeer peer(script);
  auto c = SqlConnection::open(login_to(peer, "shop"));
  ASSERT_TRUE(c) << c.error().text;
  std::vector<std::string> lines;
  auto r = c->execute("SELECT 1", [&](const SqlRow& row) { lines.push_back(sql_row_line(row)); });
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1 | NULL | abc\n");
  auto log = peer.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["database"], "shop");
  EXPECT_EQ(log[0]["password_ok"], true);
  std::cerr << log[0].dump() << "\n";
}

}  // namespace
}  // namespace corvane
