#include "core/diag.h"

#include <gtest/gtest.h>

namespace corvane {

TEST(Diag, OnlySqlClientErrorsAreWritten) {
  EXPECT_TRUE(diag_admits(DiagLevel::Error, "sql_client"));
  EXPECT_TRUE(diag_admits(DiagLevel::Error, "sql_client::tds"));
  EXPECT_FALSE(diag_admits(DiagLevel::Warn, "sql_client"));
  EXPECT_FALSE(diag_admits(DiagLevel::Error, "sql_clientele"));
  EXPECT_FALSE(diag_admits(DiagLevel::Warn, "corvane::services::notifications"));
  EXPECT_FALSE(diag_admits(DiagLevel::Error, "corvane"));
}

TEST(Diag, RecordOnStandardOutputWithColourUnlessNoColor) {
  ::setenv("NO_COLOR", "", 1);  // the empty text keeps colours on
  ::testing::internal::CaptureStdout();
  diag(DiagLevel::Error, "sql_client", "Login failed");
  diag(DiagLevel::Info, "sql_client", "dropped");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\x1b[31mERROR\x1b[0m sql_client: Login failed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  ::setenv("NO_COLOR", "1", 1);
  ::testing::internal::CaptureStdout();
  diag(DiagLevel::Error, "sql_client", "x");
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" ERROR sql_client: x\n"), std::string::npos) << out;
}

}  // namespace corvane
