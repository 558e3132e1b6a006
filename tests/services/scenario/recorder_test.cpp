#include "services/scenario/recorder.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <thread>

#include "support/test_support.h"
#include "ui/testing.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using ui::testing::Mounted;

struct ProbeProps {
  std::shared_ptr<std::optional<RecorderSignal>> out;
  bool operator==(const ProbeProps&) const = default;
};

// Holds the recorder signal in a component, so that it is written on the harness's
// thread and time is the harness's fake clock.
ui::Element Probe(ui::Scope& cx, const ProbeProps& p) {
  auto recorder = cx.use_signal(RecorderState{});
  *p.out = recorder;
  return ui::div()(std::to_string(recorder.get().steps.size()));
}

struct Recorder {
  std::shared_ptr<std::optional<RecorderSignal>> out = std::make_shared<std::optional<RecorderSignal>>();
  std::unique_ptr<Mounted> m = Mounted::mount(Probe, ProbeProps{out});
  const RecorderSignal& sig() { return **out; }
  const std::vector<Step>& steps() { return sig().peek().steps; }
  void step(Step s) {
    record_step(sig(), std::move(s));
    m->settle();
  }
  // Runs record_upload to its end.
  void upload(const std::string& container, const fs::path& file, const std::string& blob) {
    auto done = std::make_shared<bool>(false);
    boost::asio::co_spawn(
        m->io(),
        [s = sig(), container, file, blob, done]() -> boost::asio::awaitable<void> {
          co_await record_upload(s, container, file, blob);
          *done = true;
        },
        boost::asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!*done && std::chrono::steady_clock::now() < deadline) {
      m->settle();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(*done);
  }
};

RunWorkflow run(std::string workflow, std::string body = "") {
  RunWorkflow r;
  r.workflow = std::move(workflow);
  r.body = std::move(body);
  return r;
}

std::vector<std::string> tags(const std::vector<Step>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.emplace_back(step_tag(s));
  return out;
}

TEST(Recorder, PausesBecomeSleepsAndEveryRunIsFollowedByItsWait) {
  Recorder r;
  start_recording(r.sig(), "Smoke", "/w");
  r.step(CreateContainer{"in"});
  r.m->advance(2000ms);
  r.step(run("orders-flow", "{}"));
  r.m->advance(45s);
  r.step(SendMessage{.queue = "orders", .body = "{}", .content_type = "application/json"});

  const std::vector<Step> expected = {
      CreateContainer{"in"},
      Sleep{2000},
      run("orders-flow", "{}"),
      WaitForRun{.workflow = "orders-flow", .timeout_ms = 60000, .expect_status = "Succeeded"},
      SendMessage{.queue = "orders", .body = "{}", .content_type = "application/json"},
  };
  EXPECT_EQ(r.steps(), expected);
  EXPECT_FALSE(r.sig().peek().after_run_workflow);
  EXPECT_EQ(r.sig().peek().last_step_at, ui::Clock::now());
}

TEST(Recorder, OnlyPausesOfOneAndAHalfSecondsOrMoreAddASleepOfAtMostThirtySeconds) {
  const std::vector<std::pair<std::chrono::milliseconds, std::optional<std::uint64_t>>> cases = {
      {0ms, std::nullopt}, {1499ms, std::nullopt}, {1500ms, 1500}, {1501ms, 1501}, {30000ms, 30000}, {45000ms, 30000},
  };
  for (const auto& [pause, sleep] : cases) {
    Recorder r;
    start_recording(r.sig(), "p", "/w");
    r.step(DrainQueue{"a"});
    r.m->advance(pause);
    r.m->advance(std::chrono::microseconds(999));  // fractions of a millisecond are dropped
    r.step(DrainQueue{"b"});
    std::vector<Step> expected = {DrainQueue{"a"}};
    if (sleep) expected.push_back(Sleep{*sleep});
    expected.push_back(DrainQueue{"b"});
    EXPECT_EQ(r.steps(), expected) << pause.count();
  }
}

TEST(Recorder, TheFirstStepAndTheStepAfterARunGetNoSleepAndTheNextPauseCountsFromThere) {
  Recorder r;
  start_recording(r.sig(), "p", "/w");
  r.m->advance(10s);
  r.step(run("a"));
  r.m->advance(20s);
  r.step(run("b"));  // right after a run: no sleep
  r.m->advance(20s);
  r.step(DrainQueue{"q"});  // after b's run: no sleep either
  r.m->advance(3s);
  r.step(DrainQueue{"q"});
  EXPECT_EQ(tags(r.steps()), (std::vector<std::string>{"run_workflow", "wait_for_run", "run_workflow", "wait_for_run",
                                                       "drain_queue", "sleep", "drain_queue"}));
  EXPECT_EQ(std::get<Sleep>(r.steps()[5]).ms, 3000u);
  EXPECT_EQ(std::get<WaitForRun>(r.steps()[3]).workflow, "b");
}

TEST(Recorder, StepsHandedInWhileNotRecordingChangeNothing) {
  Recorder r;
  r.step(CreateContainer{"x"});
  r.upload("in", "/nonexistent/data.csv", "data.csv");
  EXPECT_TRUE(r.steps().empty());
  EXPECT_FALSE(r.sig().peek().last_step_at);
  EXPECT_EQ(r.m->html().find(">0<") != std::string::npos, true);

  start_recording(r.sig(), "p", "/w");
  r.step(CreateContainer{"x"});
  r.sig().update([](RecorderState& s) {  // as the toolbar's stop leaves it
    s.recording = false;
    s.last_step_at.reset();
  });
  r.m->advance(5s);
  r.step(CreateContainer{"y"});
  EXPECT_EQ(r.steps(), (std::vector<Step>{CreateContainer{"x"}}));
  EXPECT_FALSE(r.sig().peek().last_step_at);
}

TEST(Recorder, StartingAgainClearsTheCapturedStepsAndResetGoesBackToTheStart) {
  Recorder r;
  start_recording(r.sig(), "one", "/w1");
  r.step(run("a"));
  start_recording(r.sig(), "two", "/w2");
  EXPECT_EQ(r.sig().peek().name, "two");
  EXPECT_EQ(r.sig().peek().root, fs::path("/w2"));
  EXPECT_TRUE(r.steps().empty());
  EXPECT_FALSE(r.sig().peek().after_run_workflow);
  EXPECT_FALSE(r.sig().peek().last_step_at);
  reset_recorder(r.sig());
  const RecorderState& s = r.sig().peek();
  EXPECT_TRUE(s.name.empty() && s.steps.empty() && s.root.empty() && !s.last_step_at && !s.recording &&
              !s.after_run_workflow);
}

// ---------------------------------------------------------------- fixtures

struct Workspace {
  TempDir dir;
  fs::path root = dir.path() / "ws";
  fs::path fixtures = root / ".corvane" / "fixtures";
  fs::path file(const std::string& rel, const std::string& content) {
    fs::path p = dir.path() / "user" / rel;
    fs::create_directories(p.parent_path());
    testing::write_file(p, content);
    return p;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fixtures, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(RecorderFixtures, AnUploadNamesItsFixtureAndTheSameContentReusesIt) {
  Workspace w;
  Recorder r;
  start_recording(r.sig(), "p", w.root);
  const fs::path a = w.file("a/data.csv", "id,total\n1,10\n");
  const fs::path b = w.file("b/data.csv", "id,total\n1,10\n");
  const fs::path c = w.file("c/data.csv", "id,total\n2,20\n");
  r.upload("in", a, "data.csv");
  r.upload("in", b, "copies/data.csv");
  r.upload("in", c, "other.csv");
  const std::vector<Step> expected = {
      UploadFile{"in", ".corvane/fixtures/data.csv", "data.csv"},
      UploadFile{"in", ".corvane/fixtures/data.csv", "copies/data.csv"},
      UploadFile{"in", ".corvane/fixtures/data-2.csv", "other.csv"},
  };
  EXPECT_EQ(r.steps(), expected);
  EXPECT_EQ(w.names(), (std::vector<std::string>{"data-2.csv", "data.csv"}));
  EXPECT_EQ(testing::read_file(w.fixtures / "data.csv"), "id,total\n1,10\n");
  EXPECT_EQ(testing::read_file(w.fixtures / "data-2.csv"), "id,total\n2,20\n");
}

TEST(RecorderFixtures, NamesThatClashTakeANumberBeforeTheirLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"README", "README-2"},
      {".env", ".env-2"},
      {"archive.tar.gz", "archive.tar-2.gz"},
      {"a.", "a-2."},
  };
  for (const auto& [name, second] : cases) {
    Workspace w;
    ASSERT_EQ(copy_fixture(w.root, w.file("1/" + name, "one")), ".corvane/fixtures/" + name);
    EXPECT_EQ(copy_fixture(w.root, w.file("2/" + name, "two")), ".corvane/fixtures/" + second) << name;
    EXPECT_EQ(copy_fixture(w.root, w.file("3/" + name, "two")), ".corvane/fixtures/" + second) << name;
    auto third = copy_fixture(w.root, w.file("4/" + name, "three"));
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(*third, ".corvane/fixtures/" + second);
    EXPECT_EQ(testing::read_file(w.fixtures / name), "one");
    EXPECT_EQ(testing::read_file(w.fixtures / second), "two");
  }
}

TEST(RecorderFixtures, AFixtureNameTakenByWhatCannotBeReadIsPassedOverAndNothingIsWrittenThroughIt) {
  Workspace w;
  fs::create_directories(w.fixtures / "data.csv");                                // a folder
  fs::create_symlink(w.dir.path() / "elsewhere.csv", w.fixtures / "data-2.csv");  // a link to nothing
  auto copied = copy_fixture(w.root, w.file("data.csv", "x"));
  EXPECT_EQ(copied, ".corvane/fixtures/data-3.csv");
  EXPECT_FALSE(fs::exists(w.dir.path() / "elsewhere.csv"));
  EXPECT_TRUE(fs::is_directory(w.fixtures / "data.csv"));
}

TEST(RecorderFixtures, AFailedCopyRecordsTheUploadedFileItself) {
  Workspace w;
  Recorder r;
  fs::create_directories(w.dir.path() / "blocked");
  testing::write_file(w.dir.path() / "blocked" / ".corvane", "a file where the folder would go");
  start_recording(r.sig(), "p", w.dir.path() / "blocked");
  const fs::path ok = w.file("data.csv", "x");
  r.upload("in", ok, "a");                            // the fixture folder can't be made
  r.upload("in", w.dir.path() / "missing.csv", "b");  // unreadable source
  const std::vector<Step> expected = {
      UploadFile{"in", ok.string(), "a"},
      UploadFile{"in", (w.dir.path() / "missing.csv").string(), "b"},
  };
  EXPECT_EQ(r.steps(), expected);

  for (const char* bad : {"/", "/tmp/..", ""}) EXPECT_FALSE(copy_fixture(w.root, bad)) << bad;
  EXPECT_FALSE(copy_fixture(w.root, w.dir.path() / std::string("bad\xff.csv")));
}

TEST(RecorderPaths, APathBelowTheRootIsMadeRelativeAnyOtherStaysAsItIs) {
  struct Case {
    std::string path, root, want;
  };
  const std::vector<Case> cases = {
      {"/w/shop/out/report.csv", "/w/shop", "out/report.csv"},
      {"/w/shop/out/report.csv", "/w/shop/", "out/report.csv"},
      {"/w/shop", "/w/shop", ""},
      {"/w/shop/", "/w/shop", ""},
      {"/w/shopping/report.csv", "/w/shop", "/w/shopping/report.csv"},
      {"/tmp/report.csv", "/w/shop", "/tmp/report.csv"},
      {"/w", "/w/shop", "/w"},
      {"/w/shop/a.csv", "", "/w/shop/a.csv"},
      {"/w/shop/bad\xff.csv", "/w/shop", "/w/shop/bad\xff.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_relative_to(c.path, c.root), c.want) << c.path << " in " << c.root;
}

TEST(RecorderPaths, ADownloadRecordsItsDestinationRelativeToTheWorkspaceWhenBelowIt) {
  Workspace w;
  Recorder r;
  start_recording(r.sig(), "p", w.root);
  for (const fs::path& dest : {w.root / "out" / "invoice.json", fs::path("/tmp/invoice.json")})
    r.step(DownloadBlob{"in", "invoice.json", path_relative_to(dest, r.sig().peek().root)});
  const std::vector<Step> expected = {
      DownloadBlob{"in", "invoice.json", "out/invoice.json"},
      DownloadBlob{"in", "invoice.json", "/tmp/invoice.json"},
  };
  EXPECT_EQ(r.steps(), expected);
}

}  // namespace
}  // namespace corvane
