#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mgmt_test_support.h"
#include "app/startup.h"
#include "common/utils.h"
#include "services/workflows/latest_runs.h"

namespace corvane {
namespace {

using testing::MgmtHost;
using testing::run_op;
using testing::UseHost;
using namespace std::chrono_literals;

TEST(ConsoleLog, KeepsTheNewest2000) {
  ConsoleLog logs;
  for (int i = 0; i < 2001; ++i) push_log(logs, "line " + std::to_string(i), static_cast<LogLevel>(i % 4));
  const auto& list = logs.peek();
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list.front().text, "line 1");
  EXPECT_EQ(list.back().text, "line 2000");
  EXPECT_EQ(list.back().level, LogLevel::Info);
  EXPECT_EQ(list[2].level, LogLevel::Error);
  // "%H:%M:%S"
  ASSERT_EQ(list.back().time.size(), 8u);
  EXPECT_EQ(list.back().time[2], ':');
  EXPECT_EQ(list.back().time[5], ':');
}

TEST(ConsoleLog, StartupNoticesEnterOnceAsWarnings) {
  ConsoleLog logs;
  (void)take_startup_notices();
  // Notices wait in a queue outside `logs`, so whatever it already held is discarded first;
  // draining the empty queue then adds nothing.
  drain_startup_notices(logs);
  EXPECT_TRUE(logs.peek().empty());
  queue_startup_notice("first");
  queue_startup_notice("second");
  drain_startup_notices(logs);
  // The second drain finds the queue empty, which keeps the count at two.
  drain_startup_notices(logs);
  ASSERT_EQ(logs.peek().size(), 2u);
  EXPECT_EQ(logs.peek()[0].text, "first");
  EXPECT_EQ(logs.peek()[1].text, "second");
  EXPECT_EQ(logs.peek()[0].level, LogLevel::Warning);
  EXPECT_EQ(logs.peek()[1].level, LogLevel::Warning);
}

using Cutoffs = std::unordered_map<std::string, std::string>;
using Names = std::unordered_set<std::string>;

// "flushed" has a run but also a cut-off, so it stays unmarked. A bare array counts as a list of
// runs, while an empty list, a 500 answer, broken JSON and a name the host doesn't list mark
// nothing.
TEST(FetchLatestRun, MarksOnlyWorkflowsWithARunAndNoFlushCutOff) {
  MgmtHost host(Json::parse(R"({
    "workflows": [{"name": "has-runs"}, {"name": "flushed"}, {"name": "empty"}, {"name": "bare-array"},
                  {"name": "error"}, {"name": "not json"}, {"name": "marked"}],
    "runs": {"has-runs": [{"name": "r1", "properties": {"status": "Succeeded"}}],
             "flushed": [{"name": "r1", "properties": {"status": "Succeeded"}}],
             "marked": [{"name": "r1", "properties": {"status": "Succeeded"}}]},
    "routes": [
      {"path": "/workflows/bare-array/runs?$top=1", "body": "[{\"name\": \"r\"}]"},
      {"path": "/workflows/not%20json/runs?$top=1", "body": "{oops", "status": 200},
      {"path": "/workflows/error/runs?$top=1", "status": 500,
       "body": "{\"error\": {\"code\": \"InternalError\", \"message\": \"x\"}, \"value\": 3}"}
    ]})"));
  UseHost use(host);
  ui::Signal<Cutoffs> cutoffs(Cutoffs{{"flushed", "2024-05-01T10:00:00Z"}});
  ui::Signal<Names> with_runs(Names{"marked"});
  run_op(fetch_latest_run({"has-runs", "flushed", "empty", "bare-array", "error", "not json", "marked", "unknown"},
                          cutoffs, with_runs));
  EXPECT_EQ(with_runs.peek(), (Names{"has-runs", "bare-array", "marked"}));
  EXPECT_EQ(cutoffs.peek().size(), 1u);
  // One request per workflow, asking for the newest run only.
  auto reqs = host.requests();
  // Eight names give eight requests: neither a cut-off nor an existing mark saves the call.
  ASSERT_EQ(reqs.size(), 8u);
  EXPECT_EQ(reqs[0]["path"], "/runtime/webhooks/workflow/api/management/workflows/has-runs/runs?$top=1");
}

TEST(FetchLatestRun, HostStoppedChangesNothing) {
  // Port 1 normally has no listener, so the connection is refused and both signals must stay
  // empty.
  UseHost use("http://127.0.0.1:1/runtime/webhooks/workflow/api/management");
  ui::Signal<Cutoffs> cutoffs;
  ui::Signal<Names> with_runs;
  run_op(fetch_latest_run({"a", "b"}, cutoffs, with_runs));
  EXPECT_TRUE(with_runs.peek().empty());
  EXPECT_TRUE(cutoffs.peek().empty());
}

// A fake program that writes its arguments to `out`.
void write_recorder(const std::filesystem::path& file, const std::filesystem::path& out) {
  // Writing to a .tmp name and then renaming keeps wait_for_file from seeing a half-written file.
  // mv needs its full path because the tests cut PATH down to the scripts' own folder.
  testing::write_file(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".tmp' && /bin/mv '" +
                                out.string() + ".tmp' '" + out.string() + "'\n");
  ::chmod(file.c_str(), 0755);
}

// Waits for `file` to appear; false after `limit`.
bool wait_for_file(const std::filesystem::path& file, std::chrono::seconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Existence is tested before the deadline, so a file already there succeeds even with a limit of
  // zero.
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class OpenInEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null when PATH is unset, and a std::string can't be built from null. The text
    // is copied because setenv may invalidate the pointer.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  testing::TempDir dir;
  std::string old_path_;
};

// Both programs are on PATH here and `code` must win. The recorder prints one argument per line,
// so a path split at its blank would show as two lines.
TEST_F(OpenInEditor, StartsCodeWithThePathAsItsOnlyArgument) {
  std::filesystem::create_directories(dir / "bin");
  write_recorder(dir / "bin/code", dir / "code.args");
  write_recorder(dir / "bin/xdg-open", dir / "xdg.args");
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  open_in_editor("/work/some file.json");
  ASSERT_TRUE(wait_for_file(dir / "code.args"));
  EXPECT_EQ(testing::read_file(dir / "code.args"), "/work/some file.json\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "xdg.args"));
}

// Without a `code` program on PATH, xdg-open must receive the same single argument.
TEST_F(OpenInEditor, FallsBackToTheDesktopOpener) {
  std::filesystem::create_directories(dir / "bin");
  write_recorder(dir / "bin/xdg-open", dir / "xdg.args");
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  open_in_editor("/work/a.json");
  ASSERT_TRUE(wait_for_file(dir / "xdg.args"));
  EXPECT_EQ(testing::read_file(dir / "xdg.args"), "/work/a.json\n");
}

}  // namespace
}  // namespace corvane
