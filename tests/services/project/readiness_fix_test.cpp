// The readiness gate's repair of the project files: what is written where, what is
// reported, and how failed steps are told.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/json.h"
#include "services/project/readiness_fix.h"
#include "support/test_support.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

// Both redirects below carry this as their second value. The tests expect the settings file to end
// up with the third value instead.
constexpr const char* kCloudBlob =
    "DefaultEndpointsProtocol=https;AccountName=ordersprod;AccountKey=c2VjcmV0;EndpointSuffix=core.windows.net";

// Lays down the two files that the repair steps start from. The "keep" value lets a test see that
// a rewrite preserves settings it was not asked about.
void project(const fs::path& root, const std::string& settings = R"({"IsEncrypted": false, "Values": {"keep": "1"}})") {
  write_file(root / "local.settings.json", settings);
  write_file(root / "connections.json", R"({"serviceProviderConnections": {}})");
}

// The parse result is dereferenced unchecked, so the settings file must exist and hold valid JSON
// by the time this is called.
Json values_of(const fs::path& root) { return (*parse_json(read_file(root / "local.settings.json")))["Values"]; }

ReadinessReport fills_and_redirects() {
  ReadinessReport r;
  r.workflow = "receive-order";
  // "Both" is in this list and in the redirects with different values, so the value found on disk
  // tells which list won. The names are out of order on purpose, to make the sorting of the
  // outcome visible.
  r.fill_defaults = {
      {"sb", "sb_conn", "Endpoint=sb://localhost"}, {"blob", "Blob_conn", "first"}, {"sb", "Both", "default"}};
  r.cloud_redirects = {{"Both", kCloudBlob, "UseDevelopmentStorage=true"},
                       {"AzureBlob_connectionString", kCloudBlob, "UseDevelopmentStorage=true"}};
  return r;
}

}  // namespace

TEST(ApplyReadinessFixes, WritesOnceWithRedirectsWinningAndListsInByteOrder) {
  TempDir t;
  project(t.path());
  auto o = apply_readiness_fixes(t.path(), fills_and_redirects());
  // In byte order capitals come before small letters, so sb_conn, Blob_conn, Both is reported as
  // Blob_conn, Both, sb_conn. "Both" stays listed as filled even though the redirect supplies its
  // final value.
  EXPECT_EQ(o.filled, (std::vector<std::string>{"Blob_conn", "Both", "sb_conn"}));
  EXPECT_EQ(o.redirected, (std::vector<std::string>{"AzureBlob_connectionString", "Both"}));
  EXPECT_TRUE(o.errors.empty());
  EXPECT_TRUE(o.settings_written);
  Json v = values_of(t.path());
  EXPECT_EQ(v["keep"], "1");
  EXPECT_EQ(v["Both"], "UseDevelopmentStorage=true");
  EXPECT_EQ(v["AzureBlob_connectionString"], "UseDevelopmentStorage=true");
  EXPECT_EQ(v["sb_conn"], "Endpoint=sb://localhost");
  ASSERT_TRUE(o.connections_local_path);
  EXPECT_EQ(*o.connections_local_path, (t.path() / "connections.local.json").string());
  EXPECT_TRUE(fs::exists(t.path() / "connections.local.json"));
  // project() writes no .gitignore, so this entry can only come from the repair.
  EXPECT_NE(read_file(t.path() / ".gitignore").find("connections.local.json"), std::string::npos);
}

TEST(ApplyReadinessFixes, NothingToWriteLeavesTheSettingsFileUnread) {
  TempDir t;
  write_file(t.path() / "connections.json", "{}");
  ReadinessReport r;
  r.workflow = "w";
  // A missing connection concerns only the connections file. With no fills and no redirects, the
  // absent settings file must neither be created nor cause an error.
  r.missing_connections = {"erp"};
  auto o = apply_readiness_fixes(t.path(), r);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(o.errors.empty()) << o.errors.front();
  EXPECT_FALSE(o.settings_written);
  EXPECT_FALSE(fs::exists(t.path() / "local.settings.json"));
  EXPECT_TRUE(o.connections_local_path);
}

TEST(ApplyReadinessFixes, AReadOnlySettingsFileIsLeftAsItIsAndReported) {
  TempDir t;
  project(t.path());
  const std::string before = read_file(t.path() / "local.settings.json");
  fs::permissions(t.path() / "local.settings.json", fs::perms::owner_read | fs::perms::group_read);
  auto o = apply_readiness_fixes(t.path(), fills_and_redirects());
  fs::permissions(t.path() / "local.settings.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(t.path() / "local.settings.json"), before);
  EXPECT_FALSE(o.settings_written);
  EXPECT_EQ(o.errors, (std::vector<std::string>{"local.settings.json: Permission denied"}));
  // The other step still runs.
  EXPECT_TRUE(o.connections_local_path);
}

TEST(ApplyReadinessFixes, BothStepsFailingGiveTwoErrorsInStepOrder) {
  corvane::testing::as_unprivileged([] {
    TempDir t;
    // No settings file (the JSON reader rejects its empty text) in a folder nothing can
    // be created in.
    write_file(t.path() / "connections.json", "{}");
    // Without the write bit the folder can be entered and listed, but nothing can be created in
    // it. Root is not held back by mode bits, hence the unprivileged run.
    fs::permissions(t.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto o = apply_readiness_fixes(t.path(), fills_and_redirects());
    // Restored before the checks, because a failing ASSERT leaves the lambda at once and the
    // folder could then not be emptied.
    fs::permissions(t.path(), fs::perms::owner_all);
    ASSERT_EQ(o.errors.size(), 2u);
    EXPECT_TRUE(o.errors[0].starts_with("local.settings.json: ")) << o.errors[0];
    EXPECT_TRUE(o.errors[1].starts_with("connections.local.json: ")) << o.errors[1];
    EXPECT_FALSE(o.connections_local_path);
  });
}
