#include <gtest/gtest.h>

#include "services/storage/azurite_peer.h"
#include "exec_support.h"
#include "services/storage/azurite_client.h"
#include "support/test_support.h"

namespace corvane {
namespace {

using testing::run_step;
using testing::shown;
using testing::TempDir;

TEST(BlobSteps, AgainstAzurite) {
  testing::AzuritePeer azurite;
  ASSERT_EQ(azurite.error(), "");
  TempDir root;
  testing::write_file(root / "fixtures/order.json", R"({"id":42})");
  ScenarioContext env;
  env.root = root.path();
  ScenarioRunState st;
  auto run = [&](const std::string& json) { return shown(run_step(json, env, st)); };

  EXPECT_EQ(run(R"({"action":"create_container","container":"inbox"})"), "ok: container 'inbox' ready");
  EXPECT_EQ(run(R"({"action":"create_container","container":"inbox"})"), "ok: container 'inbox' ready");
  EXPECT_EQ(
      run(R"({"action":"upload_file","container":"inbox","file":"fixtures/order.json","blob_name":"in/Report.json"})"),
      "ok: uploaded 'in/Report.json' to 'inbox'");
  EXPECT_EQ(run(R"({"action":"upload_inline","container":"inbox","blob_name":"empty.txt","content":""})"),
            "ok: wrote 'empty.txt' (0 bytes)");
  EXPECT_EQ(run(R"({"action":"upload_inline","container":"inbox","blob_name":"in/b.txt","content":"é"})"),
            "ok: wrote 'in/b.txt' (2 bytes)");

  // Names match byte for byte, the virtual folder included.
  struct Case {
    std::string blob;
    bool exists;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"in/Report.json", true, "ok: 'in/Report.json' exists in 'inbox'"},
      {"in/report.json", true, "error: expected 'in/report.json' to exist in 'inbox', but it does not"},
      {"Report.json", false, "ok: 'Report.json' is absent from 'inbox', as expected"},
      {"in/Report.json", false, "error: expected 'in/Report.json' to be absent from 'inbox', but it exists"},
  };
  for (const auto& c : cases) {
    Json step = {{"action", "check_blob_exists"}, {"container", "inbox"}, {"blob_name", c.blob}, {"exists", c.exists}};
    EXPECT_EQ(run(step.dump()), c.want) << c.blob;
  }

  EXPECT_EQ(
      run(R"({"action":"download_blob","container":"inbox","blob_name":"in/Report.json","dest":"out/a/b/file.json"})"),
      "ok: downloaded 'in/Report.json' to " + (root.path() / "out/a/b/file.json").string());
  EXPECT_EQ(testing::read_file(root / "out/a/b/file.json"), R"({"id":42})");

  EXPECT_EQ(run(R"({"action":"rename_folder","container":"inbox","from":"in","to":"done"})"),
            "ok: renamed 'in' → 'done' (2 blob(s) moved)");
  EXPECT_EQ(run(R"({"action":"check_blob_exists","container":"inbox","blob_name":"done/Report.json"})"),
            "ok: 'done/Report.json' exists in 'inbox'");
  EXPECT_EQ(run(R"({"action":"clear_container","container":"inbox"})"), "ok: cleared 3 blob(s) from 'inbox'");
  EXPECT_EQ(run(R"({"action":"clear_container","container":"inbox"})"), "ok: cleared 0 blob(s) from 'inbox'");

  // A file that is not there fails with the file system's text.
  auto missing =
      run_step(R"({"action":"upload_file","container":"inbox","file":"fixtures/none.json","blob_name":"x"})", env, st);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST(BlobSteps, BadContainerNameFailsWithoutARequest) {
  // Nothing listens where the client points, so any request would fail with the
  // unreachable text instead of the rule.
  AzuriteClientSettings s;
  s.base_url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/devstoreaccount1";
  set_azurite_client_settings(s);
  ScenarioContext env;
  ScenarioRunState st;
  auto r = run_step(R"({"action":"create_container","container":"Bad_Name"})", env, st);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), validate_container_name("Bad_Name").value_or("no rule broken"));
  set_azurite_client_settings({});
}

TEST(BlobSteps, StoppedEmulatorGivesTheUnreachableText) {
  ScenarioContext env;
  ScenarioRunState st;
  std::optional<testing::AzuritePeer> azurite;
  azurite.emplace();
  ASSERT_EQ(azurite->error(), "");
  AzuriteClientSettings where = azurite_client_settings();
  EXPECT_TRUE(run_step(R"({"action":"create_container","container":"inbox"})", env, st));
  azurite.reset();  // stopped mid-run
  set_azurite_client_settings(where);
  auto r = run_step(R"({"action":"upload_inline","container":"inbox","blob_name":"a","content":"x"})", env, st);
  set_azurite_client_settings({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), azurite_unreachable_error("connection refused"));
}

}  // namespace
}  // namespace corvane
