#include "services/project/mock_leftovers.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Names = std::vector<std::string>;

TEST(MockLeftovers, SelectsRedirectedAndBackupNamesInOrder) {
  Json values = Json::parse(R"j({
    "Orders_Url": "http://localhost:52817/__mock__/Orders_Url",
    "__mock_original__Orders_Url": "http://localhost:52817/__mock__/Orders_Url",
    "Upper_Url": "http://localhost:52817/__MOCK__/Upper_Url",
    "Count": 5,
    "Nested": {"u": "/__mock__/x"},
    "__mock_original__": "",
    "__mock_origina": "http://h/__mock__/short",
    "Plain": "https://api.example.com/x",
    "__mock_original__Other": 3
  })j");
  EXPECT_EQ(mock_redirected_settings(values), (Names{"Orders_Url", "__mock_origina"}));
  EXPECT_EQ(mock_backup_settings(values),
            (Names{"__mock_original__Orders_Url", "__mock_original__", "__mock_original__Other"}));
}

TEST(MockLeftovers, NothingToSelect) {
  EXPECT_TRUE(mock_redirected_settings(Json::object()).empty());
  EXPECT_TRUE(mock_backup_settings(Json::array({"__mock_original__x"})).empty());
}

}  // namespace
}  // namespace corvane
