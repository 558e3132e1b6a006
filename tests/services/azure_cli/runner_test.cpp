#include "services/azure_cli/fake_az.h"
#include "platform/process.h"
#include "services/azure_cli/az_cli.h"
#include "services/azure_cli/sign_in.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace corvane::testing;

struct RunCase {
  const char* what;
  std::string out;
  std::string err;
  int exit;
  AzResult<std::string> want;
};

AzResult<std::string> ok(std::string s) { return s; }
AzResult<std::string> fail(AzCliError e) { return std::unexpected(std::move(e)); }

TEST(AzCliRunner, ExitCodeAndSignInMarkersDecideTheResult) {
  const RunCase cases[] = {
      {"empty success", "", "", 0, ok("")},
      {"success is never classified", "AADSTS50076 but fine", "az login", 0, ok("AADSTS50076 but fine")},
      {"AADSTS with a number in stderr", "", "ERROR: AADSTS700082: The refresh token has expired", 1,
       fail(AzCliError::not_logged_in())},
      {"az login in stdout alone", "Please run 'az login' to setup account.", "something else", 1,
       fail(AzCliError::not_logged_in())},
      {"refresh token", "", "could not use the refresh token", 2, fail(AzCliError::not_logged_in())},
      {"markers are case-sensitive", "", "Please run 'AZ LOGIN'", 1, fail(AzCliError::other("Please run 'AZ LOGIN'"))},
      {"empty stderr", "partial output", "", 1, fail(AzCliError::other(""))},
      {"stderr trimmed, exit code dropped", "x", "\n  ERROR: (ResourceGroupNotFound) gone \r\n", 3,
       fail(AzCliError::other("ERROR: (ResourceGroupNotFound) gone"))},
      {"blank lines and carriage returns around", "\r\n\n  line one\r\nline two \r\n\n", "", 0,
       ok("line one\r\nline two")},
  };
  for (const auto& c : cases) {
    FakeAz az;
    az.on({"account", "show"}, c.out, c.exit, c.err);
    EXPECT_EQ(run_az_cli({"account", "show"}), c.want) << c.what;
  }
}

TEST(AzCliRunner, OutputThatIsNotUtf8IsAcceptedWithReplacementCharacters) {
  FakeAz az;
  az.add_rule(Json{{"args", {"x"}}, {"stdout_b64", "/29r"}});  // FF 'o' 'k'
  EXPECT_EQ(run_az_cli({"x"}), ok("\xEF\xBF\xBDok"));
}

TEST(AzCliRunner, EveryArgumentReachesAzWholeAndNothingIsRunByAShell) {
  FakeAz az;
  az.on_prefix({"group"}, "");
  std::string marker = (az.t / "touched").string();
  Args args = {"group",
               "show",
               "--name",
               "rg&touch " + marker,
               "rg|touch " + marker,
               "rg;touch " + marker,
               "$(touch " + marker + ")",
               "`touch " + marker + "`",
               "two words",
               "",
               "say \"hi\" ^ %PATH% \\",
               "line\nbreak"};
  ASSERT_TRUE(run_az_cli(args));
  EXPECT_EQ(az.calls(), Calls{args});
  EXPECT_FALSE(fs::exists(marker));
}

TEST(AzCliRunner, TheChildPathStartsWithTheFolderAzWasFoundIn) {
  FakeAz az;
  az.on({"version"}, "2.0");
  std::string ours = inherited_path();
  ASSERT_TRUE(run_az_cli({"version"}));
  EXPECT_EQ(az.records().at(0)["path"], az.bin.string() + ":" + ours);
  EXPECT_EQ(find_az_cli(), (az.bin / "az").string());
}

TEST(AzCliRunner, AFolderNamedAzIsSkipped) {
  FakeAz az;
  fs::create_directories(az.t / "first/az");
  ScopedEnv path("PATH", (az.t / "first").string() + ":" + inherited_path());
  EXPECT_EQ(find_az_cli(), (az.bin / "az").string());
}

TEST(AzCliRunner, FoundInATool_folderWithoutAnyPathTheChildPathIsThatFolderAndASeparator) {
  FakeAz az;
  fs::path local_bin = az.t / "home/.local/bin";
  fs::create_directories(local_bin);
  fs::copy_file(az.bin / "az", local_bin / "az");
  az.on({"version"}, "2.0");
  ScopedEnv no_path("PATH", std::nullopt);
  ASSERT_EQ(run_az_cli({"version"}), ok("2.0"));
  EXPECT_EQ(az.records().at(0)["path"], local_bin.string() + ":");
}

TEST(AzCliRunner, WithoutAnAzAnywhereTheStartFailsAsAzNotFound) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (fs::exists(fs::path(dir) / "az")) GTEST_SKIP() << "an Azure CLI is installed in " << dir;
  FakeAz az;
  ScopedEnv path("PATH", (az.t / "empty").string());
  EXPECT_EQ(find_az_cli(), "az");
  EXPECT_TRUE(build_az_command({"x"}).env.empty());
  auto r = run_az_cli({"account", "show"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AzCliError::Other);
  EXPECT_EQ(r.error().message, "az not found: No such file or directory");
}

TEST(AzCliRunner, DevopsRunnerFallsBackToStandardOutputWhenStandardErrorIsEmpty) {
  FakeAz az;
  az.on({"a"}, "  TF400813: not authorized \n", 1, "")
      .on({"b"}, "Before you can run Azure DevOps commands, you need to run the login command(az login ...)", 1, "")
      .on({"c"}, "out", 1, "ERROR: bad")
      .on({"d"}, " fine \n", 0, "warning");
  EXPECT_EQ(run_az_devops({"a"}), fail(AzCliError::other("TF400813: not authorized")));
  EXPECT_EQ(run_az_devops({"b"}), fail(AzCliError::not_logged_in()));
  EXPECT_EQ(run_az_devops({"c"}), fail(AzCliError::other("ERROR: bad")));
  EXPECT_EQ(run_az_devops({"d"}), ok("fine"));
}

TEST(AzCliError, DebugTextQuotesTheMessageAsALiteral) {
  EXPECT_EQ(debug_text(AzCliError::not_logged_in()), "NotLoggedIn");
  EXPECT_EQ(debug_text(AzCliError::other("check failed")), "Other(\"check failed\")");
  EXPECT_EQ(debug_text(AzCliError::other("a \"q\" \\ \t\r\n\x01\x7f é ✅")),
            "Other(\"a \\\"q\\\" \\\\ \\t\\r\\n\\u{1}\\u{7f} é ✅\")");
  EXPECT_EQ(debug_text(AzCliError::other("")), "Other(\"\")");
}

// Debian's azure-cli, signed out (an empty configuration folder), prints "Please run
// 'az login' to setup account." for `account show`.
TEST(RealAzCli, SignedOutIsNotLoggedIn) {
  const char* path = std::getenv("PATH");
  if (!path || !platform::find_executable("az", path)) GTEST_SKIP() << "the Azure CLI is not installed";
  TempDir config;
  ScopedEnv dir("AZURE_CONFIG_DIR", config.path().string());
  auto check = check_az_sign_in();
  ASSERT_FALSE(check.user);
  EXPECT_EQ(check.user.error(), AzCliError::not_logged_in());
  EXPECT_FALSE(check.tenant_id);
}

}  // namespace
}  // namespace corvane
