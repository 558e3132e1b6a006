// The host output classifier, its line predicates, the inline-JavaScript listing and the
// extension bundle cache folders.
#include "handlers/funchost/func_output.h"
#include "support/unprivileged.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "funchost_support.h"
#include "runtime/channel.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::TempDir;
using testing::write_file;

const std::string kInstallHint =
    "❌ The Core Tools install is incomplete — `func` is on PATH but the CLI it downloads at install time is missing. "
    "Reinstall with: npm install -g azure-functions-core-tools@4";
const std::string kFcHint =
    "⚠ functionConnections: @{appsetting(...)} interpolation in function.id is not supported locally — triggerUrl is "
    "used for invocation and is unaffected.";
const std::string kJsHint =
    "⚠ That 'actively refused (localhost:PORT)' is the inline-JavaScript (Node language worker) failing to start — not "
    "your workflow. Check Node.js is installed and on PATH, then restart func.";
const std::string kNativeHint =
    "⚠ The extension bundle ships no build of this native module for your platform/Node version — inline-JavaScript "
    "actions will fail. Clearing the bundle cache will NOT help (it re-downloads the same bundle). Workflows without a "
    "JavaScriptCode action are unaffected.";
const std::string kCacheHint =
    "⚠ Extension bundle cache looks corrupt. Click ⟳ Clear bundle cache (next to func), then Start again — func will "
    "re-download it.";

// Feeds the items through one classifier task and returns what it wrote.
Lines classify(const std::vector<OutputLine>& items) {
  boost::asio::io_context ctx;
  ConsoleLog log;
  auto [tx, rx] = rt::unbounded_channel<OutputLine>();
  for (const auto& i : items) EXPECT_TRUE(tx.try_send(i));
  { auto drop = std::move(tx); }
  bool done = false;
  auto task = [&, rx = std::make_shared<OutputReceiver>(std::move(rx))]() -> rt::awaitable<void> {
    co_await classify_func_output(std::move(*rx), log);
    done = true;
  };
  boost::asio::co_spawn(ctx, std::move(task), boost::asio::detached);
  EXPECT_TRUE(testing::run_until(ctx, [&] { return done; }));
  return testing::lines_of(log);
}

OutputLine out(std::string s) { return {std::move(s), false}; }
OutputLine err(std::string s) { return {std::move(s), true}; }

TEST(FuncOutput, EachRuleWithItsLevelAndHint) {
  struct Case {
    OutputLine line;
    Lines want;
  };
  const std::vector<Case> cases = {
      {out("plain line"), {{"plain line", LogLevel::Info}}},
      {err("plain line"), {{"plain line", LogLevel::Error}}},
      {out("Error extracting zip file x"),
       {{"Error extracting zip file x", LogLevel::Error}, {kInstallHint, LogLevel::Error}}},
      {out("Azure.Functions.Cli: no such file or directory"),
       {{"Azure.Functions.Cli: no such file or directory", LogLevel::Error}, {kInstallHint, LogLevel::Error}}},
      // Rule 1 wins over rule 6.
      {out("Error extracting zip file: actively refused"),
       {{"Error extracting zip file: actively refused", LogLevel::Error}, {kInstallHint, LogLevel::Error}}},
      {out("functionConnections value cannot be parsed"), {{kFcHint, LogLevel::Warning}}},
      {out("Workflow processing failed: functionConnections"), {}},
      {out("Workflow processing failed"), {{"Workflow processing failed", LogLevel::Info}}},
      {out("Host unavailable after check"), {}},
      {err("kind cannot be changed from 'Stateless' to 'Stateful'"), {}},
      {out("Connection ACTIVELY REFUSED"),
       {{"Connection ACTIVELY REFUSED", LogLevel::Error}, {kJsHint, LogLevel::Warning}}},
      {out("No connection could be made because the target machine actively refused it (127.0.0.1:5000)"),
       {{"No connection could be made because the target machine actively refused it (127.0.0.1:5000)",
         LogLevel::Error},
        {kJsHint, LogLevel::Warning}}},
      {out("No connection could be made (127.0.0.1:5000)"),
       {{"No connection could be made (127.0.0.1:5000)", LogLevel::Info}}},
      {out("No connection could be made (localhost:5000)"),
       {{"No connection could be made (localhost:5000)", LogLevel::Error}, {kJsHint, LogLevel::Warning}}},
      {out("Error: prebuilds for the extension bundle: Cannot find module"),
       {{"Error: prebuilds for the extension bundle: Cannot find module", LogLevel::Error},
        {kNativeHint, LogLevel::Warning}}},
      {out("Extension bundle download failed"),
       {{"Extension bundle download failed", LogLevel::Error}, {kCacheHint, LogLevel::Warning}}},
      {err("extension bundle loaded"), {{"extension bundle loaded", LogLevel::Error}}},
      {out("extension bundle loaded"), {{"extension bundle loaded", LogLevel::Info}}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify({c.line}), c.want) << c.line.text;
}

TEST(FuncOutput, EachHintOncePerTask) {
  const std::vector<OutputLine> items = {out("functionConnections x cannot be parsed"),
                                         out("functionConnections y cannot be parsed"),
                                         err("Error extracting zip file a"),
                                         out("Error extracting zip file b"),
                                         out("actively refused"),
                                         out("actively refused")};
  const Lines want = {{kFcHint, LogLevel::Warning},          {"Error extracting zip file a", LogLevel::Error},
                      {kInstallHint, LogLevel::Error},       {"Error extracting zip file b", LogLevel::Error},
                      {"actively refused", LogLevel::Error}, {kJsHint, LogLevel::Warning},
                      {"actively refused", LogLevel::Error}};
  EXPECT_EQ(classify(items), want);
  // A new task (the next launch) writes them again.
  EXPECT_EQ(classify({out("Error extracting zip file")}),
            (Lines{{"Error extracting zip file", LogLevel::Error}, {kInstallHint, LogLevel::Error}}));
}

TEST(FuncOutput, Predicates) {
  EXPECT_TRUE(is_js_worker_refused_line("Connection ACTIVELY REFUSED"));
  EXPECT_FALSE(is_js_worker_refused_line("No connection could be made (127.0.0.1:5000)"));
  EXPECT_TRUE(is_native_module_missing_line("PREBUILDS not available"));
  EXPECT_FALSE(is_native_module_missing_line("prebuilds found"));
  EXPECT_FALSE(is_bundle_cache_corrupt_line("Error: prebuilds for the extension bundle: Cannot find module"));
  EXPECT_TRUE(is_bundle_cache_corrupt_line("ExtensionBundle SSL handshake"));
  EXPECT_FALSE(is_bundle_cache_corrupt_line("extension bundle loaded"));
  // Full Unicode lower-casing: "ÉRROR" becomes "érror", which is not "error".
  EXPECT_FALSE(is_bundle_cache_corrupt_line("EXTENSION BUNDLE ÉRROR"));
  EXPECT_TRUE(is_bundle_cache_corrupt_line("EXTENSION BUNDLE ERROR"));
}

TEST(FuncOutput, InlineJavaScriptWorkflows) {
  TempDir ws;
  const fs::path p = ws / "logic_apps";
  write_file(p / "zeta" / "workflow.json", testing::workflow_json("JavaScriptCode"));
  // Nested in a scope still counts.
  write_file(p / "alpha" / "workflow.json",
             R"({"definition":{"actions":{"S":{"type":"Scope","actions":{"J":{"type":"JavaScriptCode"}}}}}})");
  write_file(p / "plain" / "workflow.json", testing::workflow_json("Compose"));
  // Only inside a longer string: no.
  write_file(p / "longer" / "workflow.json", R"({"definition":{"note":"uses \"JavaScriptCodeX\" maybe"}})");
  fs::create_directories(p / "folder" / "workflow.json");
  write_file(p / "binary" / "workflow.json", std::string("\xff\"JavaScriptCode\""));
  EXPECT_EQ(list_inline_javascript_workflows(ws.path()), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(inline_javascript_notice({"alpha", "zeta"}),
            "  ℹ 2 workflow(s) use inline JavaScript (alpha, zeta). These run in the Node language worker — ensure "
            "Node.js is installed. If a run fails with 'actively refused (localhost:PORT)', that's the JS worker not "
            "starting, not your workflow.");
  EXPECT_TRUE(list_inline_javascript_workflows(ws / "missing").empty());
}

class BundleCache : public ::testing::Test {
 protected:
  TempDir dir;
  testing::ScopedEnv home{"HOME", (dir / "home").string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  testing::ScopedEnv temp{"TMPDIR", (dir / "tmp").string()};
};

TEST_F(BundleCache, FoldersInOrder) {
  EXPECT_EQ(extension_bundle_cache_dirs(),
            (std::vector<fs::path>{dir / "home" / ".azure-functions-core-tools" / "Functions" / "ExtensionBundles",
                                   dir / "tmp" / "Functions" / "ExtensionBundles",
                                   dir / "data" / "Temp" / "Functions" / "ExtensionBundles"}));
}

TEST_F(BundleCache, NothingToRemove) {
  auto removed = delete_bundle_cache_dirs();
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->empty());
}

TEST_F(BundleCache, SameFolderTwiceIsReportedOnce) {
  // The temporary folder is the Temp folder under the local data folder.
  ::setenv("TMPDIR", (dir / "data" / "Temp").c_str(), 1);
  const fs::path cache = dir / "data" / "Temp" / "Functions" / "ExtensionBundles";
  write_file(cache / "Microsoft.Azure.Functions.ExtensionBundle.Workflows" / "1.0" / "bundle.json", "{}");
  write_file(dir / "home" / ".azure-functions-core-tools" / "Functions" / "ExtensionBundles" / "x", "x");
  auto removed = delete_bundle_cache_dirs();
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, (std::vector<std::string>{
                          (dir / "home" / ".azure-functions-core-tools" / "Functions" / "ExtensionBundles").string(),
                          cache.string()}));
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(BundleCache, FailuresOnlyWhenNothingWasRemoved) {
  testing::as_unprivileged(
      [&] {
        const fs::path parent = dir / "tmp" / "Functions";
        write_file(parent / "ExtensionBundles" / "f", "x");
        fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
        auto removed = delete_bundle_cache_dirs();
        fs::permissions(parent, fs::perms::owner_all);
        ASSERT_FALSE(removed.has_value());
        EXPECT_THAT(removed.error(), ::testing::StartsWith((parent / "ExtensionBundles").string() + ": "));
      },
      {dir.path()});
}

}  // namespace
}  // namespace corvane
