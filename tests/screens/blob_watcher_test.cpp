// The blob watcher's containers and its memory of listings.
#include "screens/blob_watcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "handlers/local_services.h"
#include "screens/azure_block/azure_block.h"
#include "screens/blob_watcher.h"
#include "window_state/main_context.h"
#include "screens/main_screen.h"
#include "screens/main_screen_parts.h"
#include "screens/project_banners/project_banners.h"
#include "screens/screens_support.h"
#include "screens/run_detail/run_detail_inputs.h"
#include "screens/workflows_view/workflows_view.h"
#include "services/workflows/management_base.h"
#include "support/mgmt_host_peer.h"
#include "support/test_support.h"
#include "ui/testing.h"

using namespace corvane;
using namespace corvane::screens;
using namespace corvane::testing;
using corvane::ui::testing::Mounted;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The container is the first part of the path, with a leading slash ignored, and a path that is
// only a slash yields none. Containers keep the order of their first appearance, and a workflow
// that names one twice is listed once: "/inbox" and "inbox/sub/x" give one "inbox" with one
// "b-flow".
TEST(BlobWatcher, ContainersComeFromThePathsAndKeepAllTheirWorkflows) {
  auto got = group_watched_containers({{"orders/{name}.json", "a-flow"},
                                       {"/inbox", "b-flow"},
                                       {"orders", "c-flow"},
                                       {"/", "d-flow"},
                                       {"inbox/sub/x", "b-flow"}});
  EXPECT_EQ(got, (std::vector<WatchedContainer>{{"orders", {"a-flow", "c-flow"}}, {"inbox", {"b-flow"}}}));
}

// The steps share one memory and build on each other, so their order matters. A failed listing
// leaves the memory as it was; that is why the same two names after a restart are not new.
TEST(BlobWatcher, ListingsReportOnlyNamesNotSeenOnALastGoodListing) {
  using Listed = std::expected<std::vector<std::string>, std::string>;
  const Listed down = std::unexpected(std::string("connection refused"));
  struct Step {
    Listed listed;
    bool fresh;
  } steps[] = {
      {down, false},                                      // the storage is away at the start
      {Listed({"a.json", "b.json"}), false},              // the first good listing only sets what was there
      {Listed({"a.json", "b.json", "in/.keep"}), false},  // placeholders are no blobs
      {down, false},                                      // a restart of the storage
      {Listed({"a.json", "b.json"}), false},              // ...gives no event
      {Listed({"a.json"}), false},                        // deletions say nothing
      {Listed({"a.json", "c.json"}), true},               // a new name does
      {Listed({"c.json"}), false},
      {Listed({"b.json"}), true},  // a name seen before but not on the last listing
  };
  RememberedBlobs remembered;
  int i = 0;
  // Each good listing replaces the memory instead of adding to it: after c.json alone was listed,
  // b.json counts as new again.
  for (const auto& s : steps) EXPECT_EQ(take_listing(remembered, s.listed), s.fresh) << "step " << i++;
}

TEST(BlobWatcher, EveryWorkflowOnTheContainerIsFollowedAndAFailedListingIsNoBlob) {
  // The sources are called from the watcher while the test changes their answers, so the state is
  // shared by pointer and is either atomic or guarded by the mutex.
  auto blobs = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"old.json"});
  auto failing = std::make_shared<std::atomic<bool>>(false);
  auto listed = std::make_shared<std::atomic<int>>(0);
  auto lock = std::make_shared<std::mutex>();
  auto flags = std::make_shared<WatchFlags>();
  flags->func_running = true;
  BlobWatchSources sources{
      .watched =
          [](const fs::path&) {
            return std::vector<std::pair<std::string, std::string>>{{"orders/{name}", "a-flow"}, {"orders", "b-flow"}};
          },
      .list = [blobs, lock, failing,
               listed](const std::string& c) -> std::expected<std::vector<std::string>, std::string> {
        // Both watched paths must come down to the container "orders"; a request for any other
        // name would fail and produce no event.
        if (c != "orders") return std::unexpected(std::string("wrong container ") + c);
        // Counted before the failure check, so the counter shows that listing has begun whatever
        // the answer is.
        ++*listed;
        if (*failing) return std::unexpected(std::string("connection refused"));
        std::lock_guard g(*lock);
        return *blobs;
      },
      .period = 10ms};
  auto watcher = start_blob_watcher("/w", flags, sources);
  auto rx = watcher.events()->take();
  ASSERT_TRUE(rx);
  // Polls for up to 30 seconds, 6000 tries of 5 ms, but returns with the first event, so only a
  // missing one costs the full time.
  auto wait_event = [&]() -> std::optional<BlobEvent> {
    for (int i = 0; i < 6000; ++i) {
      if (auto ev = rx->try_recv()) return ev;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  };
  // The storage is up when the watcher starts: its first listing is what was there.
  for (int i = 0; i < 1000 && *listed == 0; ++i) std::this_thread::sleep_for(1ms);
  // Without a first listing that holds old.json, the outage below would not be a return to a known
  // state.
  ASSERT_GT(listed->load(), 0);
  *failing = true;
  // With a period of 10 ms, each pause leaves room for several listings, first failing and then
  // good ones.
  std::this_thread::sleep_for(60ms);
  *failing = false;
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(rx->try_recv()) << "the storage coming back is no new blob";
  {
    std::lock_guard g(*lock);
    blobs->push_back("new.json");
  }
  // One new blob gives one event for each workflow on the container, in the order in which they
  // are watched.
  EXPECT_EQ(wait_event(), (std::optional<BlobEvent>(BlobEvent{"orders", "a-flow"})));
  EXPECT_EQ(wait_event(), (std::optional<BlobEvent>(BlobEvent{"orders", "b-flow"})));
  std::this_thread::sleep_for(60ms);
  // Later listings still contain new.json but must not report it again.
  EXPECT_FALSE(rx->try_recv());
}

// take_listing on its own stays silent on the first good listing, even after a failed one. The
// watcher has to tell this case apart: storage that was down at the start and came up later may
// already hold a blob that a workflow is about to handle.
TEST(BlobWatcher, ABlobWaitingWhenTheStorageComesUpAfterTheStartIsFollowed) {
  auto failing = std::make_shared<std::atomic<bool>>(true);
  auto flags = std::make_shared<WatchFlags>();
  BlobWatchSources sources{
      .watched =
          [](const fs::path&) {
            return std::vector<std::pair<std::string, std::string>>{{"orders", "a-flow"}};
          },
      .list = [failing](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
        if (*failing) return std::unexpected(std::string("connection refused"));
        return std::vector<std::string>{"waiting.json"};
      },
      .period = 10ms};
  auto watcher = start_blob_watcher("/w", flags, sources);
  auto rx = watcher.events()->take();
  ASSERT_TRUE(rx);
  // The storage is down when the window opens, and then the user starts it.
  flags->func_running = true;
  // Gives the watcher time for several failed listings, so that it has seen the storage down
  // before it comes up.
  std::this_thread::sleep_for(60ms);
  *failing = false;
  std::optional<BlobEvent> ev;
  // Waits at most about five seconds and stops at the first event; ev stays empty if none arrives,
  // and the comparison below then fails.
  for (int i = 0; i < 1000 && !ev; ++i) {
    ev = rx->try_recv();
    if (!ev) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ev, (std::optional<BlobEvent>(BlobEvent{"orders", "a-flow"})));
  // The blob stays in every later listing, so a few more periods would show a repeated report.
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(rx->try_recv()) << "reported once";
}
